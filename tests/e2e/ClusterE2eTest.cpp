// The game against the local cluster as scripts/cluster.sh starts it (PostgreSQL, three nodes,
// nginx in front), with the trial data files of server/cluster/trial: it logs in, opens packets
// (the ad network's reward callbacks go through the balancer too) and cashes out, every call
// through the balancer, on nodes that share nothing but the database.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/support/DriverProcess.h"
#include "support/FreePort.h"
#include "engine/platform/Platform.h"

extern char** environ;

using nlohmann::json;
using qf::test::DriverProcess;
using qf::test::FreePort;
using qf::test::TempDir;
using namespace std::chrono_literals;

namespace {

// scripts/cluster.sh in its own process group, stopped with SIGTERM (it stops all it started).
class Cluster {
 public:
  explicit Cluster(const std::filesystem::path& dir) : run_(dir / "run") {
    // PostgreSQL runs as its own user when the tests run as root: it must reach its folder.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                          std::filesystem::perms::others_exec);
    const std::string src = QF_SOURCE_DIR, trial = src + "/server/cluster/trial";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("QF_CLUSTER_RUN=" + run_.string());
    env.push_back(std::string("QF_SERVER_BIN=") + QF_BINARY_DIR + "/quillfern-server");
    env.push_back("QF_SERVER_ARGS=--config " + trial + "/config.json --tables " + trial);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    port_ = FreePort();
    std::string bash = "bash", script = src + "/scripts/cluster.sh", flag = "--port", port = std::to_string(port_);
    char* argv[] = {bash.data(), script.data(), flag.data(), port.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawnp(&pid_, "bash", nullptr, &attr, argv, envp.data()) != 0) pid_ = 0;
    posix_spawnattr_destroy(&attr);
    for (int i = 0; pid_ > 0 && i < 600 && !std::filesystem::exists(run_ / "ready"); ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) != 0) {
        pid_ = 0;
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
  }
  ~Cluster() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, &status, WNOHANG);
  }
  bool up() const { return pid_ > 0 && std::filesystem::exists(run_ / "ready"); }
  const std::filesystem::path& run() const { return run_; }
  // One query's rows through psql, a line each, "|" between columns.
  std::string Query(const std::string& sql) const {
    const std::string db = qf::platform::ReadFile(run_ / "database").value_or("");
    std::string cmd = "psql -X -At -d '" + db.substr(0, db.find('\n')) + "' -c \"" + sql + "\" 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }
  // Request lines of the nodes' logs ("PUT /lw/withdraw/cash 200 ..."), per node.
  std::vector<std::string> NodeLogs() const {
    std::vector<std::string> logs;
    for (int i = 1; std::filesystem::exists(run_ / ("node" + std::to_string(i) + ".log")); ++i)
      logs.push_back(qf::platform::ReadFile(run_ / ("node" + std::to_string(i) + ".log")).value_or(""));
    return logs;
  }

 private:
  std::filesystem::path run_;
  pid_t pid_ = 0;
  int port_ = 0;
};


int Count(const std::string& log, const std::string& start) {
  std::istringstream in(log);
  int n = 0;
  for (std::string l; std::getline(in, l);) n += l.rfind(start, 0) == 0;
  return n;
}

}  // namespace

TEST(ClusterE2e, TheGameLogsInOpensPacketsAndCashesOutThroughTheBalancer) {
  TempDir dir;
  Cluster cluster(dir.path());
  ASSERT_TRUE(cluster.up()) << "the cluster did not come up";
  // The settings the script wrote for the game (every address at the balancer), with a quick
  // non-organic install and short videos.
  std::ifstream in(cluster.run() / "game.conf");
  std::ostringstream conf;
  for (std::string line; std::getline(in, line);) {
    for (const char* key : {"attribution_status", "attribution_delay_seconds", "ad_load_delay_seconds", "ad_video_seconds",
                            "request_timeout_seconds"})
      if (line.rfind(std::string(key) + " ", 0) == 0 || line.rfind(std::string(key) + "=", 0) == 0) line.clear();
    conf << line << "\n";
  }
  conf << "attribution_status = Non-organic\nattribution_delay_seconds = 0\nad_load_delay_seconds = 0.2\n"
          "ad_video_seconds = 1\nrequest_timeout_seconds = 5\n";
  const auto settings = dir / "game.conf";
  std::ofstream(settings) << conf.str();

  DriverProcess game(dir / "data", {"--settings", settings.string(), "--seed", "5"});
  ASSERT_TRUE(qf::test::RunUpToTheBoard(game)) << game.Stderr().substr(0, 3000);
  auto prefs = [&] { return game.Command({{"cmd", "prefs"}})["prefs"]; };
  auto money = [&] {
    json p = prefs();
    return p.contains("key_current_money") ? p["key_current_money"]["value"].get<double>() : 0.0;
  };
  ASSERT_TRUE(prefs().contains("HttpBack")) << "no login answer";
  const int64_t userId = prefs()["HttpBack"]["value"];
  auto ledger = [&] {
    std::string cents = cluster.Query("SELECT money_cents FROM users WHERE id = " + std::to_string(userId));
    return cents.empty() ? -1 : std::atoll(cents.c_str());
  };

  // The bot plays until the server's ledger holds 100.00: the first packet (60.00) is free, the
  // second (40.00) is paid once its video's callback reached a node through the balancer.
  game.Command({{"cmd", "autoplay"}, {"seconds", 100000}});
  for (int i = 0; i < 400 && ledger() < 10000; ++i) {
    game.Command({{"cmd", "wait"}, {"seconds", 0.25}});
    std::this_thread::sleep_for(20ms);
  }
  game.Command({{"cmd", "autoplay"}, {"seconds", 0}});

  auto active = [&](const std::string& path) {
    json f = game.Command({{"cmd", "find"}, {"path", path}});
    return f["ok"] == true && f["object"].is_object() && f["object"]["activeInHierarchy"] == true;
  };
  auto click = [&](const std::string& path) {
    game.Ok({{"cmd", "click"}, {"path", path}});
    game.Command({{"cmd", "wait"}, {"seconds", 0.5}});
  };
  // The balls come to rest and the bot's last dialog closes; then the player's cash-out button.
  for (int i = 0; i < 20; ++i) {
    game.Command({{"cmd", "wait"}, {"seconds", 0.25}});
    std::this_thread::sleep_for(30ms);
  }
  for (int i = 0; i < 20 && !active("Scene_Main/Btn_with_draw"); ++i) game.Command({{"cmd", "wait"}, {"seconds", 0.5}});
  click("Scene_Main/Btn_with_draw");
  ASSERT_TRUE(active("Panel_Withdraw")) << game.Stderr().substr(0, 3000);
  // The board stands still under the dialog: the last sync and reward callback land.
  for (int i = 0; i < 40 && std::llround(money() * 100) != ledger(); ++i) {
    game.Command({{"cmd", "wait"}, {"seconds", 0.25}});
    std::this_thread::sleep_for(30ms);
  }
  const int64_t before = ledger();
  ASSERT_GE(before, 10000) << "ledger " << before << ", balance " << money() << "\n" << game.Stderr().substr(0, 3000);
  EXPECT_EQ(std::llround(money() * 100), before) << "the game's balance is the ledger";
  click("Btn_WithdrawMax");
  ASSERT_TRUE(active("account"));
  game.Ok({{"cmd", "type"}, {"path", "input_acount"}, {"text", "player@example.com"}});
  click("Btn_Account");
  for (int i = 0; i < 100 && !active("CashOut"); ++i) {
    std::this_thread::sleep_for(30ms);
    game.Command({{"cmd", "wait"}, {"seconds", 0.1}});
  }
  EXPECT_TRUE(active("CashOut")) << "the cash-out was not accepted\n" << game.Stderr().substr(0, 3000);
  // The request is in the database once, the ledger is debited, and the game shows the same.
  EXPECT_EQ(cluster.Query("SELECT account, amount_cents, status FROM cashouts WHERE user_id = " + std::to_string(userId)),
            "player@example.com|10000|0\n");
  EXPECT_EQ(ledger(), before - 10000);
  for (int i = 0; i < 20 && std::llround(money() * 100) != before - 10000; ++i)
    game.Command({{"cmd", "wait"}, {"seconds", 0.25}});
  EXPECT_EQ(std::llround(money() * 100), before - 10000);
  game.Command({{"cmd", "quit"}});
  EXPECT_EQ(game.WaitExit(), 0);

  // Every call went to the balancer, which spread them over the nodes.
  int cashOuts = 0, logins = 0, rewards = 0, nodesServing = 0;
  for (const auto& log : cluster.NodeLogs()) {
    cashOuts += Count(log, "PUT /lw/withdraw/cash 200");
    logins += Count(log, "POST /lw/auth 200");
    rewards += Count(log, "POST /lw/ad/reward 200");
    nodesServing += Count(log, "PUT /lw/user/info 200") + Count(log, "GET /api/quillfern/") > 0;
  }
  EXPECT_EQ(cashOuts, 1);
  EXPECT_EQ(logins, 1);
  EXPECT_GE(rewards, 1) << "the ad network's callbacks reached a node";
  EXPECT_GE(nodesServing, 2) << "the game's calls were served by more than one node";
  std::printf("through the balancer: ledger %.2f before the cash-out, %d reward callbacks, %d nodes serving\n",
              static_cast<double>(before) / 100, rewards, nodesServing);
}
