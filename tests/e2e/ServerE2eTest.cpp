// The game against the reference server, both started as a user would: the server on a free
// loopback port, the game pointed at it by a settings file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/support/DriverProcess.h"
#include "engine/platform/JsonLines.h"
#include "engine/platform/Platform.h"

using nlohmann::json;
using qf::test::DriverProcess;
using qf::test::TempDir;
using namespace std::chrono_literals;

namespace {

// quillfern-server as a child process, its log in a file; stopped (SIGTERM, then SIGKILL) at the end.
class ServerProcess {
 public:
  explicit ServerProcess(const std::filesystem::path& dir) : dir_(dir) {
    const std::string bin = (std::filesystem::path(QF_BINARY_DIR) / "quillfern-server").string();
    const std::string db = (dir / "server.db").string(), portFile = (dir / "port").string();
    log_ = dir / "server.log";
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test program that crashed
      int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 2);
      execl(bin.c_str(), bin.c_str(), "--port", "0", "--db", db.c_str(), "--port-file", portFile.c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      std::this_thread::sleep_for(10ms);
      std::ifstream in(portFile);
      in >> port_;
    }
  }
  ~ServerProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(10ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string Log() const { return qf::platform::ReadFile(log_).value_or(""); }
  int Count(const std::string& line) const {
    std::istringstream in(Log());
    int n = 0;
    for (std::string l; std::getline(in, l);) n += l.rfind(line, 0) == 0;
    return n;
  }
  // Changes the server's data the way an operator would, beside the running server (WAL).
  void Sql(const std::string& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "server.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 2000);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
  }

 private:
  std::filesystem::path dir_, log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The development settings with the game server, the day clock and the ad platform at `base`.
std::filesystem::path SettingsFor(const std::filesystem::path& dir, const std::string& base) {
  std::ifstream in(qf::test::RepoSettings());
  std::ostringstream out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("server_base_url", 0) == 0) line = "server_base_url = " + base;
    else if (line.rfind("day_clock_sites", 0) == 0) line = "day_clock_sites = " + base + "/, " + base + "/";
    else if (line.rfind("adplatform_endpoint", 0) == 0) line = "adplatform_endpoint = " + base + "/adplatform";
    else if (line.rfind("request_timeout_seconds", 0) == 0) line = "request_timeout_seconds = 3";
    out << line << "\n";
  }
  auto file = dir / "settings.conf";
  std::ofstream(file) << out.str();
  return file;
}

json Prefs(DriverProcess& game) { return game.Command({{"cmd", "prefs"}})["prefs"]; }

// Lets the game run (0.25 s of its clock a step, real time passing for the network) until the
// store shows `key`, at most ~8 s.
json WaitForPref(DriverProcess& game, const std::string& key) {
  json prefs;
  for (int i = 0; i < 80; ++i) {
    game.Command({{"cmd", "wait"}, {"seconds", 0.25}});
    prefs = Prefs(game);
    if (prefs.contains(key)) return prefs;
    std::this_thread::sleep_for(100ms);
  }
  ADD_FAILURE() << "no " << key << " in " << prefs.dump();
  return prefs;
}

int LogCount(DriverProcess& game, const std::string& part) {
  int n = 0;
  json answer = game.Command({{"cmd", "log"}});
  for (auto& l : answer["lines"]) n += l["text"].get<std::string>().find(part) != std::string::npos;
  return n;
}

int Events(const std::filesystem::path& data, const std::string& name) {
  int n = 0;
  for (auto& l : qf::platform::ReadJsonLines(data / "analytics.jsonl")) n += l.value("event", "") == name;
  return n;
}

// Lets the game run until the server has logged `line` (at most ~8 s); true when it has.
bool WaitForServer(DriverProcess& game, const ServerProcess& server, const std::string& line) {
  for (int i = 0; i < 80; ++i) {
    if (server.Count(line) > 0) return true;
    game.Command({{"cmd", "wait"}, {"seconds", 0.25}});
    std::this_thread::sleep_for(100ms);
  }
  return server.Count(line) > 0;
}

void Quit(DriverProcess& game) {
  game.Command({{"cmd", "quit"}});
  EXPECT_EQ(game.WaitExit(), 0);
}

}  // namespace

TEST(ServerE2e, LoginSyncDayClockAndCashOutHistoryAgainstTheReferenceServer) {
  TempDir dir;
  ServerProcess server(dir.path());
  ASSERT_GT(server.port(), 0) << server.Log();
  auto settings = SettingsFor(dir.path(), server.url());
  auto data = dir / "data";

  int userId = 0;
  {
    DriverProcess game(data, {"--settings", settings.string()});
    json prefs = WaitForPref(game, "key_luckey");
    ASSERT_TRUE(prefs.contains("HttpBack")) << prefs.dump();
    userId = prefs["HttpBack"]["value"];
    EXPECT_GT(userId, 100000);
    EXPECT_EQ(prefs["key_luckey"]["value"], 1);
    EXPECT_TRUE(prefs.contains("Time"));  // the day clock asked the server for its date
    EXPECT_FALSE(prefs["key_config"]["value"].get<std::string>().empty());
    for (const char* line : {"GET /api/quillfern/config 200", "GET /api/quillfern/numerical 200",
                             "GET /api/quillfern/numericaltext 200", "GET / 200"})
      EXPECT_TRUE(WaitForServer(game, server, line)) << line << "\n" << server.Log();
    game.Command({{"cmd", "set_pref"}, {"key", "key_current_money"}, {"type", "float"}, {"value", 3.5}});
    Quit(game);
  }
  EXPECT_EQ(Events(data, "server_reg"), 1);
  EXPECT_EQ(server.Count("POST /lw/auth 200"), 1);
  EXPECT_EQ(server.Count("GET /api/quillfern/config 200"), 1);
  EXPECT_EQ(server.Count("GET /api/quillfern/numerical 200"), 1);
  EXPECT_EQ(server.Count("GET /api/quillfern/numericaltext 200"), 1);
  EXPECT_EQ(server.Count("GET / 200"), 1);

  // Second start, the server's balance still 0: the local 3.5 stays and no sync goes out.
  {
    DriverProcess game(data, {"--settings", settings.string()});
    json prefs = WaitForPref(game, "key_luckey");
    game.Command({{"cmd", "wait"}, {"seconds", 1}});
    EXPECT_FLOAT_EQ(Prefs(game)["key_current_money"]["value"].get<float>(), 3.5f);
    Quit(game);
  }
  EXPECT_EQ(server.Count("PUT /lw/user/info"), 0);
  EXPECT_EQ(Events(data, "server_reg"), 1) << "the same server id registers once";

  // The server now holds 12.3, two active days and a paid cash-out.
  server.Sql("UPDATE users SET money_cents = 1230, days = 2 WHERE id = " + std::to_string(userId) +
             "; INSERT INTO cashouts(user_id, account, amount_cents, status, created) VALUES(" +
             std::to_string(userId) + ", 'pay', 100, 1, 0);");
  {
    DriverProcess game(data, {"--settings", settings.string()});
    EXPECT_TRUE(WaitForServer(game, server, "PUT /lw/user/info 200"));
    game.Command({{"cmd", "wait"}, {"seconds", 0.5}});
    json prefs = Prefs(game);
    EXPECT_FLOAT_EQ(prefs["key_current_money"]["value"].get<float>(), 12.3f);
    EXPECT_EQ(prefs["key_days"]["value"], 2);
    EXPECT_EQ(prefs["key_luckey"]["value"], 0);
    EXPECT_EQ(LogCount(game, R"("money":"12.3")"), 1);
    EXPECT_EQ(LogCount(game, "cash-->True"), 1);
    // On to the main scene, which asks for the cash-out tips as it is set up.
    game.Command({{"cmd", "click"}, {"path", "Scene_Load/Btn_Play"}});
    EXPECT_TRUE(WaitForServer(game, server, "POST /lw/withdraw/cash/ts 200"));
    Quit(game);
  }
  EXPECT_EQ(server.Count("PUT /lw/user/info 200"), 1);
  EXPECT_EQ(Events(data, "server_reg"), 1);
  EXPECT_GE(server.Count("POST /lw/withdraw/cash/ts 200"), 1);  // the main scene asked for its tips
  // No secret in the server's log: no cookie, no token.
  EXPECT_EQ(server.Log().find("qfsid"), std::string::npos);
  EXPECT_EQ(server.Log().find("access_token"), std::string::npos);
}

TEST(ServerE2e, TheGamePlaysOnWithTheServerDown) {
  TempDir dir;
  auto settings = SettingsFor(dir.path(), "http://127.0.0.1:1");  // nothing listens on port 1
  DriverProcess game(dir / "data", {"--settings", settings.string()});
  game.Command({{"cmd", "frames"}, {"n", 10}});
  game.Ok({{"cmd", "click"}, {"path", "Scene_Load/Btn_Play"}});
  game.Ok({{"cmd", "wait"}, {"seconds", 4}});
  json scene = game.Command({{"cmd", "find"}, {"path", "Scene_Main"}});
  EXPECT_TRUE(scene["object"].is_object()) << scene;
  json prefs = Prefs(game);
  EXPECT_FALSE(prefs.contains("HttpBack"));
  EXPECT_FALSE(prefs.contains("Time"));
  EXPECT_GE(LogCount(game, "http>>>res>>>error"), 1);
  Quit(game);
}

TEST(ServerE2e, ServerHelpListsItsOptions) {
  auto out = qf::test::RunQuillfern({}, "", 1s);  // warms nothing; the server is its own program
  (void)out;
  std::string bin = (std::filesystem::path(QF_BINARY_DIR) / "quillfern-server").string();
  FILE* p = popen((bin + " --help").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  for (const char* opt : {"--address", "--port", "--db", "--settings", "--config", "--tables", "--help"})
    EXPECT_NE(text.find(opt), std::string::npos) << opt;
}
