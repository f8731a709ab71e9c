#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/core/Math.h"

namespace qf {

class GameObject;

// A command that cannot be carried out. `extra` members go into the answer beside the error.
class DriverError : public std::runtime_error {
 public:
  explicit DriverError(const std::string& what, nlohmann::json extra = nlohmann::json::object())
      : std::runtime_error(what), extra_(std::move(extra)) {}
  const nlohmann::json& extra() const { return extra_; }

 private:
  nlohmann::json extra_;
};

// Checked access to the members of one command. A member the command does not know is refused, so a
// typo in an optional argument is an error rather than a silent default.
class CommandArgs {
 public:
  // `allowed` lists the members besides "cmd" and "id".
  CommandArgs(const nlohmann::json& command, std::initializer_list<std::string_view> allowed);

  const nlohmann::json& command() const { return cmd_; }
  bool Has(const char* name) const;
  std::string String(const char* name) const;
  std::optional<std::string> OptString(const char* name) const;
  // A finite number in [min, max].
  double Number(const char* name, double min, double max) const;
  std::optional<double> OptNumber(const char* name, double min, double max) const;
  // A whole number in [min, max] (2.0 counts as whole).
  int64_t Integer(const char* name, int64_t min, int64_t max) const;
  std::optional<int64_t> OptInteger(const char* name, int64_t min, int64_t max) const;
  bool Bool(const char* name) const;
  std::optional<bool> OptBool(const char* name) const;
  // [x, y] in canvas units.
  Vector2 Point(const char* name) const;
  // An object by path (see Driver::FindObject); refused when there is none.
  GameObject* Object(const char* name) const;

 private:
  const nlohmann::json& Require(const char* name) const;
  const nlohmann::json& cmd_;
};

// The headless driver: one JSON command a line in, one JSON answer a line out
// ({"ok":true,...} or {"ok":false,"error":"..."}). Bad input is answered, never fatal.
class Driver {
 public:
  // A command's handler gets the whole command (read it through CommandArgs) and returns the members
  // of its answer besides "ok" (an object), or throws DriverError. Commands live for the process, so
  // modules register theirs once at start-up.
  using Handler = std::function<nlohmann::json(const nlohmann::json& command)>;
  // False (and nothing changed) for a built-in command's name; a module's command may be replaced.
  static bool RegisterCommand(const std::string& name, Handler handler);
  static void UnregisterCommand(const std::string& name);
  static bool HasCommand(const std::string& name);

  // Path rule: names separated by "/"; the first matches anywhere in the tree (depth first,
  // inactive objects included), each further name a descendant of the previous match.
  static GameObject* FindObject(std::string_view path);
  // The names from the root down to the object, "/"-separated.
  static std::string PathOf(const GameObject* go);
  // Name, path, active flags, tag, canvas position and size, components with their state; children
  // in full when `recursive`, else their names.
  static nlohmann::json DescribeObject(const GameObject* go, bool recursive);

  // Carries out one command line and gives its answer line (without the newline).
  std::string ExecuteLine(std::string_view line);
  nlohmann::json Execute(const nlohmann::json& command);

  // Reads commands until the end of the input or a quit (the command or platform::Quit()), writing
  // one answer per command and flushing after each. Blank lines and lines starting with '#' are
  // skipped. The quit hook is not run here: the caller ends the app.
  void Run(std::istream& in, std::ostream& out);
  // The same over a file descriptor (standard input): a quit asked for while waiting for a line,
  // from a signal handler for instance, ends the run at once.
  void Run(int fd, std::ostream& out);

  // Runs the app's quit hook (Engine::SendApplicationQuit) unless it already ran since the last
  // engine reset, and asks the platform to quit. The quit command and the program's end share it.
  static void QuitApp();
  static bool appQuitSent();

  // How the commands that move the clock run one frame. Headless: a tick of the engine. The window
  // sets its own (events, the tick, pacing to 60 frames a second), so a wait there is real time and
  // every frame is drawn.
  static void SetFrameRunner(std::function<void()> runFrame);
  static void RunFrame();
  // Commands that would write files or steer the run from outside (screenshot, report) answer
  // without acting while a recording is replayed.
  static bool replayQuiet();
  static void SetReplayQuiet(bool on);
  // A replay's wait ends at the frame the recorded one ended at (on a real clock that is not a
  // number of seconds); nothing: waits run by their seconds.
  static void SetStopFrame(std::optional<int64_t> frame);
  static std::optional<int64_t> stopFrame();

  int commandsRun() const { return commands_; }
  int commandsFailed() const { return failed_; }

 private:
  void RunLines(const std::function<bool(std::string&)>& next, std::ostream& out);
  int commands_ = 0;
  int failed_ = 0;
};

}  // namespace qf
