#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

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
  // Parse + Install; on failure the settings in force stay as they were.
  static bool Load(const std::filesystem::path& file, std::string* error);
  static bool IsLoaded();
  // Replaces one value after the same checks as the file's (tests and the driver steer the stand-ins).
  static bool Override(const std::string& key, const std::string& text, std::string* error);

  static std::string Str(const std::string& key);
  static int Int(const std::string& key);
  static float Float(const std::string& key);
  static bool Bool(const std::string& key);
  static std::vector<std::string> List(const std::string& key);
};
