#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Event.h"

namespace qf {

enum class LogType { Error, Assert, Warning, Log, Exception };
const char* LogTypeName(LogType t);

// How much of the log is echoed to standard error; each level includes the ones before it. The ring
// and the message event always get every line.
enum class LogLevel { Error, Warning, Info, Debug };
const char* LogLevelName(LogLevel l);
bool ParseLogLevel(std::string_view name, LogLevel* out);

// The engine's log: plain, warning and error kinds, a message event for listeners (the on-screen
// console), an echo to standard error, and a numbered ring of recent lines for the test driver.
class Log {
 public:
  struct Line {
    uint64_t seq;
    LogType type;
    std::string text;
    bool debug = false;  // a developer's detail: echoed only at LogLevel::Debug
  };
  using MessageEvent = Event<const std::string& /*message*/, const std::string& /*stack*/, LogType>;

  static void Info(std::string_view msg);
  static void Warning(std::string_view msg);
  static void Error(std::string_view msg);
  static void Exception(std::string_view msg);
  // A plain line meant for developers (the game's tagged logger): echoed only at LogLevel::Debug.
  static void Debug(std::string_view msg);
  static void Write(LogType type, std::string_view msg, bool debug = false);

  // Raised on the main thread for every message; messages from other threads are delivered at the
  // next frame's end.
  static MessageEvent& messageReceived();
  static void DeliverPending();

  static std::vector<Line> Since(uint64_t seq, size_t max = 10000);
  static uint64_t LastSeq();
  static void SetEcho(bool on);
  static void SetEchoLevel(LogLevel level);
  static LogLevel echoLevel();
  static void SetMainThread();
};

}  // namespace qf
