#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

#include "game/frame/Singleton.h"

// Files of the app's private data directory (the saved record "Config.txt").
class IOperate : public Singleton<IOperate> {
 public:
  IOperate();

  // The data directory, taken from the platform when the singleton is made.
  std::string path;

  bool isExistsFile(const std::string& name) const;
  // Writes the text as the whole file. The file is replaced atomically before this returns (a
  // crash of the game leaves the old or the new content, never a partial one) and is private to
  // the user; the directory is made if missing. Failures go to the log. The flush to the disk
  // waits for the next checkpoint, as the settings store's does: only a power loss can drop the
  // last seconds.
  // What tells one version of a file from another without reading it: every write here is a
  // rename (a new inode), and an edit in place changes the size or the times (in nanoseconds).
  struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtimeNs = 0, ctimeNs = 0;
    bool operator==(const Stamp&) const = default;
  };
  // Whether the new text is in place. `written`, when given, receives the stamp of the file
  // written (nothing when it is not known): what StampOf gives while nothing else replaces it.
  bool CreateFile(const std::string& text, const std::string& name, std::optional<Stamp>* written = nullptr);
  // The file's stamp, or nothing when it is not a regular file (absent, a symbolic link).
  std::optional<Stamp> StampOf(const std::string& name) const;
  // Flushes the files written since the last checkpoint (pause, quit, a stage passed; also at
  // most kSyncSeconds after a write) on a thread of its own: the frame goes on at once. With
  // `wait` (pause, quit) it returns once they are on the disk.
  void Checkpoint(bool wait = false);
  static constexpr double kSyncSeconds = 2;
  // All lines of the file (UTF-8, byte-order mark dropped, "\r\n" or "\n"), or nothing when it
  // cannot be read (the reason goes to the log and, as an errno value, to `error`: ENOENT when the
  // file is absent, EFBIG beyond kMaxFileBytes, ELOOP for a symbolic link, which is never followed).
  std::optional<std::vector<std::string>> ReadFile(const std::string& name, int* error = nullptr) const;
  // Renames the file to name + ".bad-" + the time, so a damaged file is kept for a look rather than
  // overwritten. The new path, or nothing when it could not be moved (logged).
  std::optional<std::filesystem::path> MoveAside(const std::string& name) const;

  // Told once per run when a save fails (a full disk, a read-only directory).
  // The game's own message, in the game's language (LanguageUtil).
  static std::string SaveFailedTip();

  // Files of the data directory are small; a larger one is damaged or planted.
  static constexpr long kMaxFileBytes = 1 << 20;

  std::filesystem::path FilePath(const std::string& name) const { return std::filesystem::path(path) / name; }

 private:
  std::string prepared_;  // the directory made ready this run
  std::set<std::filesystem::path> unsynced_;
  std::chrono::steady_clock::time_point firstUnsynced_{};
  bool flushing_ = false;  // something was handed to the flushing thread
};
