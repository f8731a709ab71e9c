#pragma once
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

// Records mapped to and from JSON by field name, members written in declaration order (ordered_json,
// so the text keeps the order of the fields). Reading takes the members present and leaves every
// other field at its initial value; a null member counts as absent. A member of the wrong kind, or a
// text that is not an object, throws (callers treat the whole text as unusable).
namespace qf_json {

using Json = nlohmann::ordered_json;

inline void TakeValue(const Json& v, std::string& out) {
  if (v.is_string()) out = v.get<std::string>();
  else if (v.is_number() || v.is_boolean()) out = v.dump();  // a number sent for a text field
  else throw std::invalid_argument("expected a text, got " + std::string(v.type_name()));
}

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
void TakeValue(const Json& v, T& out) {
  if (v.is_string()) {  // a number sent as text
    const std::string s = v.get<std::string>();
    size_t used = 0;
    long long n = std::stoll(s, &used);
    if (used != s.size()) throw std::invalid_argument("'" + s + "' is not a whole number");
    out = static_cast<T>(n);
    return;
  }
  v.get_to(out);
}

template <class T>
  requires(!std::is_integral_v<T> || std::is_same_v<T, bool>)
void TakeValue(const Json& v, T& out) {
  v.get_to(out);
}

inline void TakeValue(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) throw std::invalid_argument("expected a list, got " + std::string(v.type_name()));
  std::vector<std::string> list;
  for (const auto& e : v) {
    std::string s;
    if (!e.is_null()) TakeValue(e, s);
    list.push_back(std::move(s));
  }
  out = std::move(list);
}

template <class T>
void Take(const Json& j, const char* key, T& field) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  try {
    TakeValue(*it, field);
  } catch (const std::exception& e) {
    throw std::invalid_argument(std::string("member '") + key + "': " + e.what());
  }
}

inline void RequireObject(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("expected a JSON object, got " + std::string(j.type_name()));
}

}  // namespace qf_json

#define QF_JSON_TO_MEMBER(v1) nlohmann_j[#v1] = nlohmann_t.v1;
#define QF_JSON_FROM_MEMBER(v1) ::qf_json::Take(nlohmann_j, #v1, nlohmann_t.v1);

// Defines to_json / from_json for ordered_json over the listed fields, in that order.
#define QF_JSON_RECORD(Type, ...)                                                           \
  inline void to_json(nlohmann::ordered_json& nlohmann_j, const Type& nlohmann_t) {         \
    nlohmann_j = nlohmann::ordered_json::object();                                          \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(QF_JSON_TO_MEMBER, __VA_ARGS__))               \
  }                                                                                         \
  inline void from_json(const nlohmann::ordered_json& nlohmann_j, Type& nlohmann_t) {       \
    ::qf_json::RequireObject(nlohmann_j);                                                   \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(QF_JSON_FROM_MEMBER, __VA_ARGS__))             \
  }
