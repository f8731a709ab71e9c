#pragma once
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/Log.h"

// Records mapped to and from JSON by field name, members written in declaration order (ordered_json,
// so the text keeps the order of the fields). Reading takes the members present and leaves every
// other field at its initial value; a null member counts as absent; a number beyond its field's
// range is clamped to it. A member of the wrong kind, or a
// text that is not an object, throws (callers treat the whole text as unusable).
namespace qf_json {

using Json = nlohmann::ordered_json;

inline void TakeValue(const Json& v, std::string& out, const char* = nullptr) {
  if (v.is_string()) out = v.get<std::string>();
  else if (v.is_number() || v.is_boolean()) out = v.dump();  // a number sent for a text field
  else throw std::invalid_argument("expected a text, got " + std::string(v.type_name()));
}

// A number out of the field's range is clamped to it (said once per member): converting it as it
// stands is undefined and wraps silently in practice (1e10 read as -2147483648).
inline void NoteClamped(const char* key, const Json& v, const std::string& to) {
  static std::mutex mu;
  static std::set<std::string> told;
  {
    std::lock_guard lock(mu);
    if (!told.insert(key ? key : "").second) return;
  }
  qf::Log::Warning(std::string("member '") + (key ? key : "?") + "': " + v.dump() + " is out of range, read as " + to);
}

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
void TakeValue(const Json& v, T& out, const char* key = nullptr) {
  using Lim = std::numeric_limits<T>;
  // The value as a long double (exact for every 64-bit whole number and wide enough for any double).
  long double value = 0;
  if (v.is_string()) {  // a number sent as text
    const std::string s = v.get<std::string>();
    const char* b = s.data();
    const char* e = b + s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(*b))) ++b;
    if (b < e && *b == '+') ++b;
    long long n = 0;
    auto [p, ec] = std::from_chars(b, e, n);
    if (ec == std::errc::result_out_of_range && p == e)
      value = *b == '-' ? -HUGE_VALL : HUGE_VALL;
    else if (ec != std::errc() || p != e || b == e)
      throw std::invalid_argument("'" + s + "' is not a whole number");
    else
      value = static_cast<long double>(n);
  } else if (v.is_number_unsigned()) {
    value = static_cast<long double>(v.get<uint64_t>());
  } else if (v.is_number_integer()) {
    value = static_cast<long double>(v.get<int64_t>());
  } else if (v.is_number_float()) {
    value = std::trunc(static_cast<long double>(v.get<double>()));
  } else if (v.is_boolean()) {
    value = v.get<bool>() ? 1 : 0;
  } else {
    throw std::invalid_argument("expected a number, got " + std::string(v.type_name()));
  }
  if (value > static_cast<long double>(Lim::max())) {
    out = Lim::max();
    NoteClamped(key, v, std::to_string(out));
  } else if (value < static_cast<long double>(Lim::min())) {
    out = Lim::min();
    NoteClamped(key, v, std::to_string(out));
  } else {
    out = static_cast<T>(value);
  }
}

template <class T>
  requires std::is_floating_point_v<T>
void TakeValue(const Json& v, T& out, const char* key = nullptr) {
  if (!v.is_number() && !v.is_boolean())
    throw std::invalid_argument("expected a number, got " + std::string(v.type_name()));
  double d = v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>();
  if (d > static_cast<double>(std::numeric_limits<T>::max()) || d < -static_cast<double>(std::numeric_limits<T>::max())) {
    out = d > 0 ? std::numeric_limits<T>::max() : -std::numeric_limits<T>::max();
    NoteClamped(key, v, Json(out).dump());
    return;
  }
  out = static_cast<T>(d);
}

template <class T>
  requires(!std::is_arithmetic_v<T> || std::is_same_v<T, bool>)
void TakeValue(const Json& v, T& out, const char* = nullptr) {
  v.get_to(out);
}

inline void TakeValue(const Json& v, std::vector<std::string>& out, const char* = nullptr) {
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
    TakeValue(*it, field, key);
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
