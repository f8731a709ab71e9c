#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qf {

// A human-edited settings file:
//   # comment
//   key = value
//   other = "quoted value, spaces kept"   # comment after a quoted value
// Keys are letters, digits, '_', '.' and '-'. Values are trimmed; inside double quotes a backslash
// escapes '"' and itself. A '#' in an unquoted value is part of the value (URLs have fragments).
class SettingsFile {
 public:
  // Errors read "FILE:LINE: what is wrong".
  static std::optional<SettingsFile> Load(const std::filesystem::path& file, std::string* error);
  static std::optional<SettingsFile> Parse(const std::string& text, const std::string& name,
                                           std::string* error);

  bool Has(const std::string& key) const;
  // The value, or def when the key is absent.
  std::string Get(const std::string& key, const std::string& def = "") const;
  // 1-based line of the key, 0 when absent.
  int Line(const std::string& key) const;
  const std::vector<std::string>& Keys() const { return keys_; }
  const std::string& Name() const { return name_; }

 private:
  struct Entry {
    std::string value;
    int line = 0;
  };
  std::string name_;
  std::vector<std::string> keys_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace qf
