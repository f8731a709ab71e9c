// The server program itself: a stop signal ends it cleanly, right after a served call too.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;

// Starts quillfern-server on a free loopback port; returns its pid and port (0: it never listened).
std::pair<pid_t, int> StartProgram(const qf::test::TempDir& dir) {
  const std::string bin = std::string(QF_BINARY_DIR) + "/quillfern-server";
  const std::string db = (dir / "server.db").string(), portFile = (dir / "port").string();
  const std::string log = (dir / "server.log").string();
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(log.c_str(), "a", stderr)) _exit(126);
    execl(bin.c_str(), bin.c_str(), "--port", "0", "--db", db.c_str(), "--port-file", portFile.c_str(), "--quiet",
          nullptr);
    _exit(127);
  }
  int port = 0;
  for (int i = 0; i < 1000 && port == 0; ++i) {
    std::this_thread::sleep_for(10ms);
    std::ifstream in(portFile);
    in >> port;
  }
  return {pid, port};
}

// Waits up to `limit` for the child; -1 when it is still running.
int WaitStatus(pid_t pid, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(5ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

std::string LogOf(const qf::test::TempDir& dir) {
  std::ifstream in(dir / "server.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The signal is taken on a thread of its own while the main thread serves: the process must end
// with status 0 and no sanitizer report, however the two threads' last steps interleave (a few
// rounds, since a race shows only now and then).
TEST(ServerProgram, AStopSignalEndsItCleanlyEvenRightAfterACall) {
  for (int sig : {SIGTERM, SIGINT}) {
    for (int round = 0; round < 4; ++round) {
      qf::test::TempDir dir;
      auto [pid, port] = StartProgram(dir);
      ASSERT_GT(pid, 0);
      ASSERT_NE(port, 0) << "it never listened:\n" << LogOf(dir);
      if (round % 2 == 1) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10);
        auto res = client.Get("/");
        ASSERT_TRUE(res);
      }
      ASSERT_EQ(kill(pid, sig), 0);
      int status = WaitStatus(pid, 20s);
      ASSERT_NE(status, -1) << "still running 20 s after signal " << sig << ":\n" << LogOf(dir);
      ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig << " round " << round << ":\n" << LogOf(dir);
      EXPECT_EQ(WEXITSTATUS(status), 0) << LogOf(dir);
    }
  }
}

}  // namespace
