// The cluster as scripts/cluster.sh starts it (PostgreSQL, three nodes, nginx in front), under
// concurrent cash-outs and syncs of ten accounts while one node is killed: no account is paid
// beyond its ledger, balance plus payouts stay what was earned, and every cash-out that was
// answered is in the history. All on loopback; every loop is bounded.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "ServerFixture.h"
#include "support/FreePort.h"

extern char** environ;

namespace {

class ClusterTest : public ServerTest {
 protected:
  void TearDown() override {
    if (script_ > 0) {
      ::kill(-script_, SIGTERM);  // the script stops nginx, the nodes and PostgreSQL
      int status = 0;
      for (int i = 0; i < 300 && ::waitpid(script_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::kill(-script_, SIGKILL);
      ::waitpid(script_, &status, WNOHANG);
    }
    ServerTest::TearDown();
  }

  // Starts the cluster with packets of 100.00 and no task days, and waits until it serves.
  void StartCluster() {
    // PostgreSQL runs as its own user when the tests run as root: it must reach its folder.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_exec);
    auto files = dir / "files";
    std::filesystem::create_directories(files);
    Json table = Json::array();
    for (int i = 0; i < 8; ++i) table.push_back({{"id", i + 1}, {"index", i}, {"reward", 100}, {"money", 0}, {"time", 0}, {"withdraw", 100}});
    std::ofstream(files / "number1.json") << table.dump();
    std::ofstream(files / "number2.json") << table.dump();
    Json config = Json::parse(std::ifstream(std::string(QF_SOURCE_DIR) + "/server/data/config.json"));
    for (const char* k : {"tixian_everyday_time_100", "tixian_everyday_time_200", "tixian_ad_time_100", "tixian_ad_time_200"})
      config[k] = 0;
    config["numerical_model"] = 1;
    std::ofstream(files / "config.json") << config.dump();

    port_ = qf::test::FreePort();
    const std::string script = std::string(QF_SOURCE_DIR) + "/scripts/cluster.sh", portText = std::to_string(port_);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("QF_CLUSTER_RUN=" + (dir / "run").string());
    env.push_back(std::string("QF_SERVER_BIN=") + QF_BINARY_DIR + "/quillfern-server");
    env.push_back("QF_SERVER_ARGS=--quiet --config " + (files / "config.json").string() + " --tables " + files.string());
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bash = "bash", flag = "--port";
    argv = {bash.data(), const_cast<char*>(script.c_str()), flag.data(), const_cast<char*>(portText.c_str()), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    ASSERT_EQ(posix_spawnp(&script_, "bash", nullptr, &attr, argv.data(), envp.data()), 0);
    posix_spawnattr_destroy(&attr);
    for (int i = 0; i < 600 && !std::filesystem::exists(dir / "run" / "ready"); ++i) {
      int status = 0;
      ASSERT_EQ(::waitpid(script_, &status, WNOHANG), 0) << "the cluster script ended before it was up";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(std::filesystem::exists(dir / "run" / "ready")) << "the cluster did not come up in 60 s";
  }
  std::vector<pid_t> NodePids() {
    std::vector<pid_t> pids;
    std::ifstream in(dir / "run" / "nodes");
    pid_t pid = 0;
    int p = 0;
    while (in >> pid >> p) pids.push_back(pid);
    return pids;
  }
  std::unique_ptr<httplib::Client> Client() {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
    c->set_connection_timeout(5);
    c->set_read_timeout(30);
    return c;
  }
  // An encrypted call through the balancer; the envelope, or null when no answer came.
  Json Send(httplib::Client& c, const std::string& method, const std::string& path, const std::string& json,
            const std::string& cookie, std::string* setCookie = nullptr) {
    httplib::Headers h{{"Pkg-Name", "com.quillfern.puzzle"}};
    if (!cookie.empty()) h.emplace("Set-Cookie", cookie);
    auto res = method == "PUT" ? c.Put(path, h, Seal(json), "application/json;charset=utf-8")
                               : c.Post(path, h, Seal(json), "application/json;charset=utf-8");
    if (!res || res->status != 200) return nullptr;
    if (setCookie) *setCookie = res->get_header_value("Set-Cookie");
    auto bytes = qf::crypto::Base64Decode(res->body);
    auto text = bytes ? qf::crypto::Aes128CbcDecrypt(options.aesKey, options.aesIv, *bytes) : std::nullopt;
    return text ? Json::parse(*text, nullptr, false) : Json(nullptr);
  }
  // The ad network's signed callback for a rewarded video, through the balancer.
  bool Confirm(httplib::Client& c, int64_t userId, const std::string& txid) {
    const int64_t t = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::string user = std::to_string(userId), unit = "a5fb609f29cd87";
    Json body{{"user_id", user}, {"ad_unit", unit}, {"trans_id", txid}, {"time", t},
              {"sign", qf::crypto::HmacSha256Hex(options.rewardCallbackSecret, user + ":" + unit + ":" + txid + ":" + std::to_string(t))}};
    auto res = c.Post("/lw/ad/reward", body.dump(), "application/json");
    return res && res->status == 200;
  }

  pid_t script_ = 0;
  int port_ = 0;
};

TEST_F(ClusterTest, CashOutsAndSyncsOverThreeNodesHoldTheLedgerWhenANodeDies) {
  StartCluster();
  ASSERT_EQ(NodePids().size(), 3u);
  constexpr int kAccounts = 10, kPackets = 6;  // 600.00 each
  struct Account {
    std::string cookie;
    int64_t id = 0;
  };
  std::vector<Account> accounts(kAccounts);
  auto c = Client();
  for (int a = 0; a < kAccounts; ++a) {
    const std::string dev = "cluster-dev-" + std::to_string(a);
    Json r = Send(*c, "POST", "/lw/auth", R"({"platform":0,"openid":")" + dev + R"(","device_id":")" + dev + R"("})", "",
                  &accounts[a].cookie);
    ASSERT_EQ(r["code"], 200) << r.dump();
    accounts[a].id = r["data"]["user_id"].get<int64_t>();
    for (int v = 1; v < kPackets; ++v) ASSERT_TRUE(Confirm(*c, accounts[a].id, "cl-" + std::to_string(a) + "-" + std::to_string(v)));
    Json s = Send(*c, "PUT", "/lw/user/info", R"({"coin":")" + std::to_string(kPackets) + R"(","coin_today":"0","money":"600","money_today":"0"})",
                  accounts[a].cookie);
    ASSERT_EQ(s["data"]["money"], 600) << s.dump();
  }

  // 200 clients, 20 for each account, each sending three calls: cash-outs of 100.00 or 200.00 to
  // accounts of their own, and syncs of what the game holds. A node is killed on the way.
  std::mutex mu;
  std::map<int, std::set<std::pair<std::string, int>>> answered;  // account -> (payee, amount)
  std::atomic<int> calls{0}, unanswered{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> clients;
  for (int t = 0; t < 200; ++t) {
    clients.emplace_back([&, t] {
      const int a = t % kAccounts;
      auto cli = Client();
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 3; ++i) {
        ++calls;
        if ((t + i) % 2 == 0) {
          const int amount = (t / kAccounts + i) % 3 == 0 ? 100 : 200;
          const std::string payee = "payee-" + std::to_string(t) + "-" + std::to_string(i);
          Json req{{"wd_type", 1}, {"account", payee}, {"amount", amount}, {"coin_wd_cost", 0}, {"coin_wd_type", 0}};
          Json r = Send(*cli, "PUT", "/lw/withdraw/cash", req.dump(), accounts[a].cookie);
          if (r.is_null()) ++unanswered;
          else if (r["code"] == 200) {
            std::lock_guard lock(mu);
            answered[a].insert({payee, amount});
          }
        } else {
          Json r = Send(*cli, "PUT", "/lw/user/info", R"({"coin":"6","coin_today":"0","money":"600","money_today":"0"})",
                        accounts[a].cookie);
          if (r.is_null()) ++unanswered;
        }
      }
    });
  }
  go = true;
  while (calls < 150) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const pid_t victim = NodePids()[1];
  ASSERT_EQ(::kill(victim, SIGKILL), 0);
  for (auto& th : clients) th.join();
  EXPECT_EQ(::kill(victim, 0), -1) << "the node still runs";
  // A call that was on the dead node when it died may go unanswered; the balancer sends the rest on.
  EXPECT_LE(unanswered.load(), 20);

  // The other nodes serve every account, and each ledger adds up.
  for (int a = 0; a < kAccounts; ++a) {
    SCOPED_TRACE("account " + std::to_string(a));
    Json bal = Send(*c, "POST", "/lw/user/info", "{}", accounts[a].cookie);
    ASSERT_EQ(bal["code"], 200) << bal.dump();
    Json hist = Send(*c, "POST", "/lw/withdraw/cash", "{}", accounts[a].cookie);
    ASSERT_EQ(hist["code"], 200) << hist.dump();
    double paid = 0;
    std::map<int, int> rows;
    for (auto& h : hist["data"]) {
      paid += h["amount"].get<double>();
      ++rows[static_cast<int>(h["amount"].get<double>())];
    }
    const double money = bal["data"]["money"].get<double>();
    EXPECT_GE(money, 0);
    EXPECT_LE(paid, 600);
    EXPECT_DOUBLE_EQ(money + paid, 600);
    std::map<int, int> acked;
    for (auto& [payee, amount] : answered[a]) ++acked[amount];
    for (auto& [amount, n] : acked) EXPECT_LE(n, rows[amount]) << n << " answered cash-outs of " << amount;
  }
}

// A node whose database goes away mid-run answers 503 envelopes and serves again once it is back.
TEST_F(ServerTest, ALostDatabaseIsA503AndTheNodeReconnects) {
  const char* pg = std::getenv("QF_TEST_PG");
  ASSERT_TRUE(pg && *pg) << "QF_TEST_PG is not set: run the tests through scripts/test.sh, which starts PostgreSQL";
  const std::string name = "qf_lost_" + std::to_string(::getpid());
  auto exec = [](const std::string& conninfo, const std::string& sql) {
    PGconn* c = PQconnectdb(conninfo.c_str());
    PGresult* r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    PQfinish(c);
    return ok;
  };
  ASSERT_TRUE(exec(pg, "CREATE DATABASE " + name));
  options.database = std::string(pg) + " dbname=" + name;
  options.threads = 2;
  const std::string cookie = Login("dev-lost");
  ASSERT_TRUE(exec(pg, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + name + "'"));
  Result r = Call("POST", "/lw/user/info", "{}", cookie);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.envelope["code"], 503) << r.envelope.dump();
  r = Call("POST", "/lw/user/info", "{}", cookie);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.envelope["code"], 200) << r.envelope.dump();
  server.reset();
  exec(pg, "DROP DATABASE " + name + " WITH (FORCE)");
}

}  // namespace
