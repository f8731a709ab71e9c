#pragma once
// quillfern-server as a child process on a free loopback port, its log in a file, and a settings
// file that points the game at it. Stopped (SIGTERM, then SIGKILL) when this goes away or on Stop.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/DriverProcess.h"

namespace qf::test {

class ReferenceServer {
 public:
  // `extra`: more options for the server (its tables, its configuration).
  explicit ReferenceServer(const std::filesystem::path& dir, std::vector<std::string> extra = {}) : log_(dir / "server.log") {
    using namespace std::chrono_literals;
    const std::string bin = (std::filesystem::path(QF_BINARY_DIR) / "quillfern-server").string();
    const std::string db = (dir / "server.db").string(), portFile = (dir / "port").string();
    const std::string log = (dir / "server.log").string();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test program that crashed
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 2);
      std::vector<std::string> args = {bin, "--port", "0", "--db", db, "--port-file", portFile};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      _exit(127);
    }
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      std::this_thread::sleep_for(10ms);
      std::ifstream in(portFile);
      in >> port_;
    }
  }
  ~ReferenceServer() { Stop(); }

  void Stop() {
    using namespace std::chrono_literals;
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string Log() const {
    std::ifstream in(log_);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // The repository's settings with the game server, the day clock and the ad platform here, and
  // `extra` keys replaced.
  std::filesystem::path Settings(const std::filesystem::path& file, const std::map<std::string, std::string>& extra = {}) const {
    std::map<std::string, std::string> set = extra;
    set["server_base_url"] = url();
    set["day_clock_sites"] = url() + "/, " + url() + "/";
    set["adplatform_endpoint"] = url() + "/adplatform";
    return SettingsWith(file, set);
  }

  // The repository's settings with these keys replaced.
  static std::filesystem::path SettingsWith(const std::filesystem::path& file, const std::map<std::string, std::string>& set) {
    std::ifstream in(RepoSettings());
    std::ostringstream out;
    for (std::string line; std::getline(in, line);) {
      for (const auto& [k, v] : set)
        if (line.rfind(k + " ", 0) == 0 || line.rfind(k + "=", 0) == 0) line = k + " = " + v;
      out << line << "\n";
    }
    std::ofstream(file) << out.str();
    return file;
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace qf::test
