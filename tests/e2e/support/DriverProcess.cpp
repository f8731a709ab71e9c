/*
 * Runs the game as a child process with its standard streams redirected, either once to its end
 * with all output collected, or as a session that trades one line of JSON for another. Both ways
 * start the child through the same spawn helper and collect its exit status through the same wait
 * and kill helpers. A session keeps unread output in a buffer between reads and remembers the exit
 * code once it has been collected, because the system hands that out only once. Unless the
 * arguments name a settings file, the child gets a copy whose local server address refuses
 * connections.
 */
#include "e2e/support/DriverProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace qf::test {
namespace {

using Clock = std::chrono::steady_clock;

// Follows the shell's convention: a child ended by SIGKILL (9) gives 128 + 9 = 137. A status that
// is neither an exit nor a death by signal gives -1.
int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Writes to a child that has gone must fail with EPIPE, not kill the test program.
void IgnoreSigpipe() {
  // The static initializer runs once however many children are started. The setting covers the
  // whole test process.
  static bool done = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

struct Spawned {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;  // parent's ends; err is -1 when stderr goes to a file
};

// Starts the game with its standard input and output on pipes and its standard error on a pipe or
// into `errFile`; through `launcher` (a program and its arguments, the game's command line after
// them) when one is given.
Spawned Spawn(const std::vector<std::string>& args, const std::filesystem::path* errFile,
              const std::vector<std::string>& launcher = {}) {
  IgnoreSigpipe();
  Spawned s;
  int inPipe[2], outPipe[2], errPipe[2] = {-1, -1};
  // Close-on-exec keeps the parent's ends out of this child and of children started later. A stray
  // copy of the write end would keep a child from seeing end of input after the parent closes it.
  // The dup2 actions below make copies without the flag, so streams 0 to 2 survive the exec.
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0) return s;
  if (!errFile && ::pipe2(errPipe, O_CLOEXEC) != 0) return s;

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  if (errFile) posix_spawn_file_actions_addopen(&fa, 2, errFile->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  else posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);

  std::string binary = QuillfernBinary().string();
  std::vector<std::string> all = launcher;
  all.push_back(binary);
  all.insert(all.end(), args.begin(), args.end());
  const std::string program = launcher.empty() ? binary : launcher.front();
  // argv points into the strings of `all`, so `all` must not change from here until the spawn has
  // returned.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  // The parent must now drop its copies of the child's ends. While it held the write end of the
  // output pipe, reading would never reach end of file, even after the child had gone.
  posix_spawn_file_actions_destroy(&fa);
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  if (errPipe[1] >= 0) ::close(errPipe[1]);
  if (rc != 0) {
    ::close(inPipe[1]);
    ::close(outPipe[0]);
    if (errPipe[0] >= 0) ::close(errPipe[0]);
    // posix_spawnp returns the error number itself, so rc is what gets printed and not errno. The
    // caller sees the failure as a pid of -1.
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
    return s;
  }
  s.pid = pid;
  s.in = inPipe[1];
  s.out = outPipe[0];
  s.err = errPipe[0];
  return s;
}

// Polls every 2 ms, and at least once even when the deadline has passed. Nothing means the child
// is still running; -1 means waitpid failed, for instance because the child was already collected.
std::optional<int> WaitPid(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return ExitCodeOf(status);
    if (r < 0) return -1;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(2ms);
  }
}

// The blocking wait can be relied on to end because SIGKILL cannot be caught. If the child had
// already ended by itself, the signal changes nothing and its own exit code is returned.
int KillAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return ExitCodeOf(status);
}

}  // namespace

std::filesystem::path QuillfernBinary() { return std::filesystem::path(QF_BINARY_DIR) / "quillfern"; }


namespace {

// A loopback port that is bound for the life of the test process and never listened on, so a
// connection to it is refused at once and nothing else can take it.
int RefusingPort() {
  // The socket is left open on purpose: closing it would give the port back. A result of 0 means
  // no port could be bound.
  static const int port = [] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in `a` is still zero, so the system picks a free one, and getsockname reads back
    // which.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ::close(fd);
      return 0;
    }
    return static_cast<int>(ntohs(a.sin_port));
  }();
  return port;
}

// The repository's settings name the play command's server on port 8765, where a play session or
// a local cluster may be listening. A game started without a server of its own must not meet one:
// its copy of the settings names the refusing port instead.
std::filesystem::path SettingsWithoutServer() {
  const std::filesystem::path source = std::filesystem::path(QF_SOURCE_DIR) / "config" / "quillfern.conf";
  // Static, because the path returned below is used for the rest of the process and the directory
  // object has to last as long.
  static TempDir dir;
  int port = RefusingPort();
  if (port == 0) return source;
  std::ifstream in(source);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  const std::string to = ":" + std::to_string(port);
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    const std::string from = host + ":8765";
    size_t at = 0;
    while ((at = s.find(from, at)) != std::string::npos) {
      s.replace(at, from.size(), host + to);
      at += host.size() + to.size();
    }
  }
  std::filesystem::path file = dir / "quillfern.conf";
  std::ofstream(file) << s;
  return file;
}

}  // namespace

std::filesystem::path RepoSettings() {
  static const std::filesystem::path file = SettingsWithoutServer();
  return file;
}

ProgramResult RunQuillfern(const std::vector<std::string>& args, const std::string& input,
                           std::chrono::milliseconds timeout) {
  ProgramResult r;
  // Without a settings file of its own the game would read the source tree's, which names port 8765.
  std::vector<std::string> all = args;
  if (std::find(all.begin(), all.end(), "--settings") == all.end())
    all.insert(all.end(), {"--settings", RepoSettings().string()});
  Spawned s = Spawn(all, nullptr);
  if (s.pid < 0) return r;
  auto deadline = Clock::now() + timeout;
  size_t written = 0;
  // With no input the pipe is closed at once, so the child reads end of file. Otherwise writes
  // must not block: a child stuck on a full output pipe would stop reading, and both sides would
  // wait for each other.
  if (input.empty()) {
    ::close(s.in);
    s.in = -1;
  } else {
    ::fcntl(s.in, F_SETFL, O_NONBLOCK);
  }
  // Runs until both outputs reach end of file. Input still unwritten does not keep the loop going.
  while (s.out >= 0 || s.err >= 0) {
    pollfd fds[3];
    int n = 0;
    if (s.out >= 0) fds[n++] = {s.out, POLLIN, 0};
    if (s.err >= 0) fds[n++] = {s.err, POLLIN, 0};
    if (s.in >= 0) fds[n++] = {s.in, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      r.timedOut = true;
      break;
    }
    if (::poll(fds, n, static_cast<int>(left)) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      // Tests for any event, not just POLLIN, because a closed pipe may report only a hang-up, and
      // the read below must run to see the end of file.
      if (!fds[i].revents) continue;
      if (fds[i].fd == s.in) {
        ssize_t w = ::write(s.in, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // An error such as EPIPE means the child takes no more input. Counting everything as
        // written closes the pipe, while the output is still read to its end.
        if (w < 0 && errno != EAGAIN) written = input.size();
        if (written >= input.size()) {
          ::close(s.in);
          s.in = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (fds[i].fd == s.out ? r.out : r.err).append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        int& fd = fds[i].fd == s.out ? s.out : s.err;
        ::close(fd);
        fd = -1;
      }
    }
  }
  for (int fd : {s.in, s.out, s.err})
    if (fd >= 0) ::close(fd);
  // Closed outputs do not prove that the child has exited, so without a timeout so far it still
  // gets the rest of the same deadline to end.
  if (r.timedOut) {
    r.exitCode = KillAndReap(s.pid);
  } else if (auto code = WaitPid(s.pid, deadline)) {
    r.exitCode = *code;
  } else {
    r.timedOut = true;
    r.exitCode = KillAndReap(s.pid);
  }
  return r;
}

DriverProcess::DriverProcess(const std::filesystem::path& dataDir, std::vector<std::string> extraArgs,
                             const std::vector<std::string>& launcher) {
  std::vector<std::string> args{"--headless", "--drive", "--data-dir", dataDir.string()};
  // A settings file among the extra arguments takes the place of the repository's.
  if (std::find(extraArgs.begin(), extraArgs.end(), "--settings") == extraArgs.end())
    args.insert(args.end(), {"--settings", RepoSettings().string()});
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // Standard error goes to a file because nobody reads it during a session: a pipe would fill up
  // and block the game. Stderr() can also read the file at any time.
  std::filesystem::path errFile = scratch_ / "stderr.txt";
  Spawned s = Spawn(args, &errFile, launcher);
  pid_ = s.pid;
  in_ = s.in;
  out_ = s.out;
}

// Closing the input has to come first, since it is what tells the child to stop; the five-second
// wait would otherwise run out on a healthy one.
DriverProcess::~DriverProcess() {
  CloseInput();
  if (pid_ > 0 && !exitCode_) {
    // End of input ends a healthy driver; one that does not stop soon is killed.
    if (auto code = WaitPid(pid_, Clock::now() + 5s)) exitCode_ = code;
    else Kill();
  }
  if (out_ >= 0) ::close(out_);
}

// Once the exit code is known the pid has been given back to the system and may belong to another
// process, so it must not be signalled again.
void DriverProcess::Kill() {
  if (pid_ > 0 && !exitCode_) exitCode_ = KillAndReap(pid_);
}

bool DriverProcess::SendLine(const std::string& line) {
  if (in_ < 0) return false;
  std::string data = line + "\n";
  size_t done = 0;
  // A pipe may take only part of a long line, so the rest is written in further rounds.
  while (done < data.size()) {
    ssize_t w = ::write(in_, data.data() + done, data.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

// One read may bring several lines or part of one. After reading "a\nb" this returns "a" and
// leaves "b" in buffer_ until its newline arrives. When the child closes its output, complete
// lines already buffered are still handed out, but an unfinished last one is not.
std::optional<std::string> DriverProcess::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[65536];
    ssize_t got = ::read(out_, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ::close(out_);
      out_ = -1;
      continue;
    }
    buffer_.append(buf, static_cast<size_t>(got));
  }
}

// Answers are matched to commands by order alone. One that arrives after its timeout, or that
// belongs to an earlier Send, would be taken as the answer to the next command.
nlohmann::json DriverProcess::CommandLine(const std::string& line, std::chrono::milliseconds timeout) {
  auto harnessError = [&](const std::string& why) {
    ADD_FAILURE() << why << "\ncommand: " << line << "\nstderr of the game:\n" << Stderr();
    return nlohmann::json{{"ok", false}, {"error", "harness: " + why}};
  };
  if (!SendLine(line)) return harnessError("cannot write to the game (it has ended?)");
  auto answer = ReadLine(timeout);
  if (!answer) return harnessError("no answer in time");
  try {
    return nlohmann::json::parse(*answer);
  } catch (const std::exception& e) {
    return harnessError("answer is not JSON: " + *answer);
  }
}

nlohmann::json DriverProcess::Command(const nlohmann::json& command, std::chrono::milliseconds timeout) {
  return CommandLine(command.dump(), timeout);
}

nlohmann::json DriverProcess::Ok(const nlohmann::json& command, std::chrono::milliseconds timeout) {
  nlohmann::json a = Command(command, timeout);
  if (!(a.is_object() && a.contains("ok") && a["ok"] == true))
    ADD_FAILURE() << command << " -> " << a << "\nstderr of the game:\n" << Stderr();
  return a;
}

nlohmann::json DriverProcess::Click(const std::string& path) {
  nlohmann::json a = Ok({{"cmd", "click"}, {"path", path}});
  EXPECT_EQ(a["onTarget"], true) << path << " -> " << a;
  return a;
}

// An object that is not found gives false without a test failure, so this also serves to check
// that something is absent.
bool DriverProcess::Active(const std::string& path) {
  nlohmann::json a = Command({{"cmd", "find"}, {"path", path}});
  return a["ok"] == true && a["object"]["activeInHierarchy"] == true;
}

void DriverProcess::Signal(int sig) {
  if (pid_ > 0 && !exitCode_) ::kill(pid_, sig);
}

void DriverProcess::CloseInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

// After a timeout exitCode_ stays empty, so the call can be repeated. Once set, it is returned
// without asking the system again.
std::optional<int> DriverProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (exitCode_) return exitCode_;
  if (pid_ <= 0) return std::nullopt;
  exitCode_ = WaitPid(pid_, Clock::now() + timeout);
  return exitCode_;
}

std::string DriverProcess::Stderr() const {
  std::ifstream f(scratch_ / "stderr.txt");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool RunUpToTheBoard(DriverProcess& game) {
  for (int i = 0; i < 120; ++i) {
    nlohmann::json b = game.Command({{"cmd", "board"}});
    // `waiting` is null while no ball is ready, so an ok answer alone is not enough.
    if (b["ok"] == true && !b["waiting"].is_null()) return true;
    game.Command({{"cmd", "frames"}, {"n", 10}});
  }
  return false;
}

}  // namespace qf::test
