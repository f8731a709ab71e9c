#pragma once
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace qf {

// The key-value settings store: ints, floats and strings by key, on SQLite in WAL mode. Every Set is
// one committed statement, so the value is in the operating system when the call returns and survives
// a crash or kill of the game; the flushes to the disk run on the flushing thread, never in a call. A key holds one type; reading it as another type gives the default.
// The store is the one writer of its file: reads are answered from memory, loaded at Open.
class Prefs {
 public:
  // Longest a store call waits for another process's lock before it fails.
  static constexpr int kBusyWaitMs = 10;
  // Opens (creating with mode 0600) the store file; closes a store opened before.
  static bool Open(const std::filesystem::path& dbFile, std::string* error);
  static void Close();
  static bool IsOpen();

  static int GetInt(const std::string& key, int def = 0);
  static float GetFloat(const std::string& key, float def = 0.f);
  static std::string GetString(const std::string& key, const std::string& def = "");
  static void SetInt(const std::string& key, int v);
  static void SetFloat(const std::string& key, float v);
  static void SetString(const std::string& key, const std::string& v);
  static bool HasKey(const std::string& key);
  static void DeleteKey(const std::string& key);
  static void DeleteAll();
  // Writes are durable already; kept as the flush point callers expect.
  static void Save();
  // Queues a flush of what was written to the disk on the flushing thread; returns at once
  // (platform::WaitForBackgroundSyncs waits for it).
  static void Flush();

  // {key: {"type": "int"|"float"|"string", "value": ...}}, keys sorted. Strings that are not valid
  // UTF-8 have the bad bytes replaced by U+FFFD so the result can always be serialised.
  static nlohmann::json Dump();
};

}  // namespace qf
