#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/TempDir.h"

namespace qf::test {

using namespace std::chrono_literals;

// The built game, and the development settings of the source tree as the tests use them: the same
// file, except that the play command's server address on port 8765 names a loopback port that
// refuses connections (a play session or a local cluster may be listening on 8765).
std::filesystem::path QuillfernBinary();
std::filesystem::path RepoSettings();

struct ProgramResult {
  int exitCode = -1;  // 128 + signal when killed by a signal
  bool timedOut = false;
  std::string out, err;
};

// Runs the game with these arguments to its end, `input` on its standard input. A run that outlives
// the timeout is killed and reported as timed out.
ProgramResult RunQuillfern(const std::vector<std::string>& args, const std::string& input = "",
                           std::chrono::milliseconds timeout = 60s);

// `quillfern --headless --drive --data-dir DIR --settings <repo conf>` as a child process (a
// "--settings FILE" among the extra arguments replaces the repository's file): commands
// go in as lines, answers come back line by line, every read bounded by a timeout so a stuck game
// fails the test instead of hanging it. The child is killed when this goes away. A `launcher` (a
// program that ends by running the command line after its own arguments, in the same process)
// starts the game in a setting of its own, such as a private mount.
class DriverProcess {
 public:
  explicit DriverProcess(const std::filesystem::path& dataDir, std::vector<std::string> extraArgs = {},
                         const std::vector<std::string>& launcher = {});
  ~DriverProcess();
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  bool running() const { return pid_ > 0 && !exitCode_; }
  pid_t pid() const { return pid_; }
  bool SendLine(const std::string& line);
  bool Send(const nlohmann::json& command) { return SendLine(command.dump()); }
  // The next answer line, or nothing when none came in time (or the child closed its output).
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = 30s);
  // Sends and reads one answer; a missing or unparsable answer is a test failure and comes back as
  // {"ok":false,"error":"harness: ..."}.
  nlohmann::json Command(const nlohmann::json& command, std::chrono::milliseconds timeout = 30s);
  nlohmann::json CommandLine(const std::string& line, std::chrono::milliseconds timeout = 30s);
  // A command that must answer ok: any other answer is a test failure, shown with the command and
  // the game's log. The answer comes back either way.
  nlohmann::json Ok(const nlohmann::json& command, std::chrono::milliseconds timeout = 30s);
  // A click that must land on the object at `path` (a must-answer-ok command whose "onTarget" is
  // true); the answer comes back either way.
  nlohmann::json Click(const std::string& path);
  // Whether the object at `path` is there and active in the hierarchy (asked with `find`).
  bool Active(const std::string& path);

  void Signal(int sig);
  // Ends the child's input (end of file).
  void CloseInput();
  // The exit code once the child has ended, or nothing after the timeout.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = 30s);
  // What the child wrote to standard error so far (its log).
  std::string Stderr() const;

 private:
  void Kill();
  TempDir scratch_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  std::optional<int> exitCode_;
};

// Runs the game's frames, ten at a time, until the main scene is up with its first waiting ball
// (at most 1,200 frames); false if it did not come up.
bool RunUpToTheBoard(DriverProcess& game);

}  // namespace qf::test
