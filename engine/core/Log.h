#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Event.h"

namespace qf {

enum class LogType { Error, Assert, Warning, Log, Exception };
const char* LogTypeName(LogType t);

// The engine's log: plain, warning and error kinds, a message event for listeners (the on-screen
// console), an echo to standard error, and a numbered ring of recent lines for the test driver.
class Log {
 public:
  struct Line {
    uint64_t seq;
    LogType type;
    std::string text;
  };
  using MessageEvent = Event<const std::string& /*message*/, const std::string& /*stack*/, LogType>;

  static void Info(std::string_view msg);
  static void Warning(std::string_view msg);
  static void Error(std::string_view msg);
  static void Exception(std::string_view msg);
  static void Write(LogType type, std::string_view msg);

  // Raised on the main thread for every message; messages from other threads are delivered at the
  // next frame's end.
  static MessageEvent& messageReceived();
  static void DeliverPending();

  static std::vector<Line> Since(uint64_t seq, size_t max = 10000);
  static uint64_t LastSeq();
  static void SetEcho(bool on);
  static void SetMainThread();
};

}  // namespace qf
