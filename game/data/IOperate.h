#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "game/frame/Singleton.h"

// Files of the app's private data directory (the saved record "Config.txt").
class IOperate : public Singleton<IOperate> {
 public:
  IOperate();

  // The data directory, taken from the platform when the singleton is made.
  std::string path;

  bool isExistsFile(const std::string& name) const;
  // Writes the text as the whole file. The file is replaced atomically (a crash leaves the old or
  // the new content, never a partial one) and is private to the user; the directory is made if
  // missing. Failures go to the log.
  void CreateFile(const std::string& text, const std::string& name);
  // All lines of the file (UTF-8, byte-order mark dropped, "\r\n" or "\n"), or nothing when it
  // cannot be read (the reason goes to the log).
  std::optional<std::vector<std::string>> ReadFile(const std::string& name) const;

  std::filesystem::path FilePath(const std::string& name) const { return std::filesystem::path(path) / name; }
};
