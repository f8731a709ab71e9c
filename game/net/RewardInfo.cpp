/*
 * Turns reward-table text into typed rows in two steps: a SAX handler builds a JSON tree that
 * keeps fractional amounts as text, then each element of the root array is converted to a row. The
 * handler remembers the open containers and the latest member name, which tell it where the next
 * value belongs. The first failure ends the work with null and a message, so a caller never gets a
 * partial table.
 */
#include "game/net/RewardInfo.h"

#include <vector>

#include "engine/core/JsonGuard.h"

namespace {

using Json = nlohmann::ordered_json;

// Builds the JSON tree like the library's reader, except that a fractional number under one of the
// amount members of a row is kept as its text, so no digit is lost to binary floating point.
class ExactAmounts {
 public:
  explicit ExactAmounts(Json& root) : root_(root) {}

  bool null() { return Put(Json(nullptr)); }
  bool boolean(bool v) { return Put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return Put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return Put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string& text) {
    // Depth 2 with an object on top is a row directly inside the outer container: a "reward" of
    // 0.10 there is stored as the text "0.10", while one nested deeper stays a double.
    bool amount = stack_.size() == 2 && stack_.back()->is_object() &&
                  (key_ == "reward" || key_ == "money" || key_ == "withdraw");
    return amount ? Put(Json(text)) : Put(Json(v));
  }
  bool string(std::string& v) { return Put(Json(v)); }
  bool binary(Json::binary_t& v) { return Put(Json::binary(v)); }
  bool start_object(std::size_t) {
    Json* o = Insert(Json::object());
    stack_.push_back(o);
    return true;
  }
  bool key(std::string& k) {
    key_ = k;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json* a = Insert(Json::array());
    stack_.push_back(a);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  // The returned pointer may go on the stack: the parent gets no further element until this child
  // is closed and popped, so the child is not moved while in use.
  Json* Insert(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    // A repeated member name reuses its slot, so the last value wins.
    Json& slot = top[key_];
    slot = std::move(v);
    return &slot;
  }
  bool Put(Json v) { return Insert(std::move(v)) != nullptr; }

  Json& root_;
  std::vector<Json*> stack_;
  std::string key_;
  std::string error_;
};

}  // namespace

std::shared_ptr<RewardTable> ParseRewardTable(std::string_view text, std::string* error) {
  if (qf::JsonTooDeep(text)) {
    if (error) *error = "nested too deep";
    return nullptr;
  }
  Json root;
  ExactAmounts sax(root);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &sax);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return nullptr;
  }
  if (!ok) {
    if (error) *error = sax.error().empty() ? "not valid JSON" : sax.error();
    return nullptr;
  }
  if (!root.is_array()) {
    if (error) *error = std::string("expected a JSON array of rows, got ") + root.type_name();
    return nullptr;
  }
  auto table = std::make_shared<RewardTable>();
  for (size_t i = 0; i < root.size(); ++i) {
    try {
      table->push_back(root[i].get<RewardInfo>());
    } catch (const std::exception& e) {
      // Rows are counted from 1 here: index 0 is reported as "row 1".
      if (error) *error = "row " + std::to_string(i + 1) + ": " + e.what();
      return nullptr;
    }
  }
  return table;
}
