/*
 * Numbers each message, stores it in a bounded ring, echoes it to standard error if its level
 * allows, and passes it to listeners. Write does the first three under one mutex on the calling
 * thread. Listeners are called directly when that is the main thread; otherwise the line waits in
 * pending until DeliverPending runs.
 */
#include "engine/core/Log.h"
#include "engine/core/Service.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace qf {
namespace {
constexpr size_t kRingSize = 20000;

// Kept across resets, and never destroyed: logging may happen during static teardown.
struct LogState : Service<LogState, ServiceReset::Keep> {
  // Guards the other fields except event, which is used without the lock.
  std::mutex mu;
  std::deque<Log::Line> ring;
  std::vector<Log::Line> pending;  // from other threads
  uint64_t seq = 0;
  bool echo = true;
  LogLevel level = LogLevel::Debug;
  // Starts as the thread that creates this state; SetMainThread moves it to the caller.
  std::thread::id mainThread = std::this_thread::get_id();
  Log::MessageEvent event;
};

LogState& S() { return LogState::Get(); }
}  // namespace

const char* LogTypeName(LogType t) {
  switch (t) {
    case LogType::Error: return "error";
    case LogType::Assert: return "assert";
    case LogType::Warning: return "warning";
    case LogType::Log: return "log";
    case LogType::Exception: return "exception";
  }
  return "log";
}

const char* LogLevelName(LogLevel l) {
  switch (l) {
    case LogLevel::Error: return "error";
    case LogLevel::Warning: return "warning";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
  }
  return "debug";
}

// Leaves *out untouched when the name is unknown.
bool ParseLogLevel(std::string_view name, LogLevel* out) {
  for (LogLevel l : {LogLevel::Error, LogLevel::Warning, LogLevel::Info, LogLevel::Debug})
    if (name == LogLevelName(l)) {
      *out = l;
      return true;
    }
  return false;
}

namespace {
LogLevel LevelOf(LogType type, bool debug) {
  switch (type) {
    case LogType::Error:
    case LogType::Assert:
    case LogType::Exception: return LogLevel::Error;
    case LogType::Warning: return LogLevel::Warning;
    case LogType::Log: return debug ? LogLevel::Debug : LogLevel::Info;
  }
  return LogLevel::Info;
}
}  // namespace

void Log::Debug(std::string_view m) { Write(LogType::Log, m, true); }
void Log::Info(std::string_view m) { Write(LogType::Log, m); }
void Log::Warning(std::string_view m) { Write(LogType::Warning, m); }
void Log::Error(std::string_view m) { Write(LogType::Error, m); }
void Log::Exception(std::string_view m) { Write(LogType::Exception, m); }

void Log::Write(LogType type, std::string_view msg, bool debug) {
  auto& s = S();
  Line line;
  bool onMain;
  {
    std::lock_guard lock(s.mu);
    // The number is raised first, so lines start at 1 and Since(0) returns from the oldest line
    // still held.
    line = Line{++s.seq, type, std::string(msg), debug};
    s.ring.push_back(line);
    if (s.ring.size() > kRingSize) s.ring.pop_front();
    onMain = std::this_thread::get_id() == s.mainThread;
    if (!onMain) s.pending.push_back(line);
    // Lower values are more severe: with the level at Warning (1), an Error (0) is echoed and an
    // Info (2) is not.
    if (s.echo && LevelOf(type, debug) <= s.level) {
      const char* prefix = type == LogType::Log ? "" : type == LogType::Warning ? "[warning] " : "[error] ";
      // A string_view need not end in a null character, so the length is passed along.
      std::fprintf(stderr, "%s%.*s\n", prefix, static_cast<int>(msg.size()), msg.data());
    }
  }
  // Invoked after the lock is released: a listener that logs would otherwise lock the same
  // non-recursive mutex again.
  if (onMain) s.event.Invoke(line.text, std::string(), type);
}

Log::MessageEvent& Log::messageReceived() { return S().event; }

void Log::DeliverPending() {
  auto& s = S();
  std::vector<Line> lines;
  {
    std::lock_guard lock(s.mu);
    // The swap keeps the lock short and empties the queue; lines queued by other threads during
    // delivery wait for the next call.
    lines.swap(s.pending);
  }
  for (auto& l : lines) s.event.Invoke(l.text, std::string(), l.type);
}

// Returns lines oldest first, so a reader can pass the last number it saw: Since(5) starts at 6,
// or later if the ring has already dropped that line.
std::vector<Log::Line> Log::Since(uint64_t seq, size_t max) {
  auto& s = S();
  std::lock_guard lock(s.mu);
  std::vector<Line> out;
  for (auto& l : s.ring) {
    if (l.seq > seq) {
      out.push_back(l);
      if (out.size() >= max) break;
    }
  }
  return out;
}

uint64_t Log::LastSeq() {
  std::lock_guard lock(S().mu);
  return S().seq;
}

void Log::SetEcho(bool on) {
  std::lock_guard lock(S().mu);
  S().echo = on;
}

void Log::SetEchoLevel(LogLevel level) {
  std::lock_guard lock(S().mu);
  S().level = level;
}

LogLevel Log::echoLevel() {
  std::lock_guard lock(S().mu);
  return S().level;
}

void Log::SetMainThread() {
  std::lock_guard lock(S().mu);
  S().mainThread = std::this_thread::get_id();
}

}  // namespace qf
