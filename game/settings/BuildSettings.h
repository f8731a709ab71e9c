#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "game/settings/SettingsTable.h"

namespace qf {
class SettingsFile;
}

// The build settings: addresses, keys and ids of the server and the SDKs, and the steering of the
// SDK stand-ins. One table lists every setting; a file is checked against it as a whole (unknown
// keys, types, formats, missing required keys) before any of it is used.
class BuildSettings {
 public:
  enum class Type { String, Int, Float, Bool, List };
  struct Entry {
    const char* key;
    Type type;
    const char* def;  // nullptr: required, the file must give it
    const char* help;
    // Extra format rule on the (typed-valid) text; returns what is wrong, or "".
    std::string (*check)(const std::string& text);
  };
  using Values = std::map<std::string, std::string>;  // key -> canonical text

  static const std::vector<Entry>& Schema();
  static const Entry* Find(const std::string& key);
  static const char* TypeName(Type t);

  // Checks a file against the table without installing it.
  static std::optional<Values> Parse(const std::filesystem::path& file, std::string* error);
  static std::optional<Values> Parse(const qf::SettingsFile& file, std::string* error);
  static void Install(Values values);
  // The values in force, as canonical texts (a recording keeps them).
  static Values Current();
  // Parse + Install; on failure the settings in force stay as they were.
  static bool Load(const std::filesystem::path& file, std::string* error);
  static bool IsLoaded();
  // Replaces one value after the same checks as the file's (tests and the driver steer the stand-ins).
  static bool Override(const std::string& key, const std::string& text, std::string* error);

  // By key text, for the driver and the checks of the table itself; the game reads through the
  // typed accessors below. A key not in the table, or read as another type, logs once and gives "".
  static std::string Str(const std::string& key);
  static int Int(const std::string& key);
  static float Float(const std::string& key);
  static bool Bool(const std::string& key);
  static std::vector<std::string> List(const std::string& key);
};

// One typed accessor per setting of the table (setting::request_timeout_seconds() is an int), so a
// mistyped key does not compile, and the key's text as setting::key::<key>.
namespace setting {
namespace detail {
template <BuildSettings::Type>
struct Value;
template <>
struct Value<BuildSettings::Type::String> {
  using type = std::string;
  static type Read(const std::string& key) { return BuildSettings::Str(key); }
};
template <>
struct Value<BuildSettings::Type::Int> {
  using type = int;
  static type Read(const std::string& key) { return BuildSettings::Int(key); }
};
template <>
struct Value<BuildSettings::Type::Float> {
  using type = float;
  static type Read(const std::string& key) { return BuildSettings::Float(key); }
};
template <>
struct Value<BuildSettings::Type::Bool> {
  using type = bool;
  static type Read(const std::string& key) { return BuildSettings::Bool(key); }
};
template <>
struct Value<BuildSettings::Type::List> {
  using type = std::vector<std::string>;
  static type Read(const std::string& key) { return BuildSettings::List(key); }
};
}  // namespace detail

namespace key {
#define QF_SETTING_KEY(name, kind, def, check, help) inline constexpr const char name[] = #name;
QF_BUILD_SETTINGS(QF_SETTING_KEY)
#undef QF_SETTING_KEY
}  // namespace key

#define QF_SETTING_ACCESSOR(name, kind, def, check, help)      \
  inline detail::Value<BuildSettings::Type::kind>::type name() { \
    return detail::Value<BuildSettings::Type::kind>::Read(key::name); \
  }
QF_BUILD_SETTINGS(QF_SETTING_ACCESSOR)
#undef QF_SETTING_ACCESSOR
}  // namespace setting
