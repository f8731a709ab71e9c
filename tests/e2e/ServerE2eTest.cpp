// The game against the reference server, both started as a user would: the server on a free
// loopback port, the game pointed at it by a settings file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <map>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "e2e/support/DriverProcess.h"
#include "e2e/support/ReferenceServer.h"
#include "engine/net/Crypto.h"
#include "engine/platform/SettingsFile.h"
#include "engine/platform/JsonLines.h"
#include "engine/platform/Platform.h"

using nlohmann::json;
using qf::test::DriverProcess;
using qf::test::TempDir;
using namespace std::chrono_literals;

namespace {

// The reference server, with what these tests read beside it: log lines and its database.
class ServerProcess : public qf::test::ReferenceServer {
 public:
  explicit ServerProcess(const std::filesystem::path& dir, std::vector<std::string> extra = {})
      : ReferenceServer(dir, std::move(extra)), dir_(dir) {}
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
  std::filesystem::path dir_;
};

// The development settings with the game server, the day clock and the ad platform at `base`.
std::filesystem::path SettingsFor(const std::filesystem::path& dir, const std::string& base,
                                  const std::map<std::string, std::string>& extra = {}) {
  std::ifstream in(qf::test::RepoSettings());
  std::ostringstream out;
  for (std::string line; std::getline(in, line);) {
    for (auto& [k, v] : extra)
      if (line.rfind(k + " ", 0) == 0) line = k + " = " + v;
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

  // Second start, the server's balance still 0: the server's balance is the balance, 0 too (a
  // local 3.5 the server never credited is not money), and the sync after it says so.
  {
    DriverProcess game(data, {"--settings", settings.string()});
    json prefs = WaitForPref(game, "key_luckey");
    EXPECT_TRUE(WaitForServer(game, server, "PUT /lw/user/info 200"));
    EXPECT_FLOAT_EQ(Prefs(game)["key_current_money"]["value"].get<float>(), 0.f);
    Quit(game);
  }
  EXPECT_EQ(server.Count("PUT /lw/user/info"), 1);
  EXPECT_EQ(Events(data, "server_reg"), 1) << "the same server id registers once";

  // The server now holds 12.3, two active days and a paid cash-out.
  server.Sql("UPDATE users SET money_cents = 1230, paid_coin = 1, coin = 1, days = 2 WHERE id = " + std::to_string(userId) +
             "; INSERT INTO cashouts(user_id, account, amount_cents, status, created) VALUES(" +
             std::to_string(userId) + ", 'pay', 100, 1, 0);");
  {
    DriverProcess game(data, {"--settings", settings.string()});
    json prefs;
    for (int i = 0; i < 80 && server.Count("PUT /lw/user/info 200") < 2; ++i) {
      game.Command({{"cmd", "wait"}, {"seconds", 0.25}});
      std::this_thread::sleep_for(100ms);
    }
    game.Command({{"cmd", "wait"}, {"seconds", 0.5}});
    prefs = Prefs(game);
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
  EXPECT_EQ(server.Count("PUT /lw/user/info 200"), 2);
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

namespace {

// A client that says what it likes, over HTTP in the game's wire format.
class CheatingClient {
 public:
  explicit CheatingClient(int port) : cli_("127.0.0.1", port) {
    auto sf = qf::SettingsFile::Load(qf::test::RepoSettings(), nullptr);
    key_ = sf->Get("aes_key");
    iv_ = sf->Get("aes_iv");
    secret_ = sf->Get("ad_reward_callback_secret");
    cli_.set_read_timeout(5);
  }
  json Call(const std::string& method, const std::string& path, const json& body, const std::string& cookie) {
    const std::string sealed = qf::crypto::Base64Encode(*qf::crypto::Aes128CbcEncrypt(key_, iv_, body.dump()));
    httplib::Headers h{{"Pkg-Name", "com.quillfern.puzzle"}};
    if (!cookie.empty()) h.emplace("Set-Cookie", cookie);
    auto res = method == "PUT" ? cli_.Put(path, h, sealed, "application/json;charset=utf-8")
                               : cli_.Post(path, h, sealed, "application/json;charset=utf-8");
    if (!res) return nullptr;
    lastCookie_ = res->get_header_value("Set-Cookie");
    auto text = qf::crypto::Aes128CbcDecrypt(key_, iv_, qf::crypto::Base64Decode(res->body).value_or(""));
    return text ? json::parse(*text, nullptr, false) : json(nullptr);
  }
  std::string Login(const std::string& device, int64_t* id) {
    json r = Call("POST", "/lw/auth", {{"openid", device}, {"device_id", device}}, "");
    *id = r["data"]["user_id"].get<int64_t>();
    return lastCookie_;
  }
  json Sync(const std::string& c, int coin, const std::string& money) {
    return Call("PUT", "/lw/user/info", {{"coin", std::to_string(coin)}, {"coin_today", "0"}, {"money", money}, {"money_today", "0"}}, c)["data"];
  }
  int CashOut(const std::string& c, double amount, const std::string& account = "pay-1") {
    return Call("PUT", "/lw/withdraw/cash", {{"wd_type", 1}, {"account", account}, {"amount", amount}, {"coin_wd_cost", 0}, {"coin_wd_type", 0}}, c)["code"];
  }
  int Reward(int64_t id, const std::string& txid, const std::string& secret = "", int64_t at = 0) {
    const int64_t t = at ? at : std::time(nullptr);
    const std::string user = std::to_string(id), unit = "a5fb609f29cd87";
    json body{{"user_id", user}, {"ad_unit", unit}, {"trans_id", txid}, {"time", t},
              {"sign", qf::crypto::HmacSha256Hex(secret.empty() ? secret_ : secret, user + ":" + unit + ":" + txid + ":" + std::to_string(t))}};
    auto res = cli_.Post("/lw/ad/reward", body.dump(), "application/json");
    return res ? res->status : 0;
  }

 private:
  httplib::Client cli_;
  std::string key_, iv_, secret_, lastCookie_;
};

}  // namespace

// The cheating client against the real server binary: nothing beyond the ledger is ever paid.
TEST(ServerE2e, ACheatingClientIsPaidNothingBeyondTheLedger) {
  TempDir dir;
  // A table that reaches the cash-out amount in a few packets, and a configuration without days.
  std::filesystem::create_directories(dir / "tables");
  std::ofstream(dir / "tables" / "number1.json")
      << R"([{"id":1,"reward":60},{"id":2,"reward":45},{"id":3,"reward":5},{"id":4,"reward":5}])";
  std::ofstream(dir / "tables" / "number2.json") << R"([{"id":1,"reward":1}])";
  std::ifstream cfgIn(std::string(QF_SOURCE_DIR) + "/server/data/config.json");
  json cfg = json::parse(cfgIn);
  cfg["tixian_everyday_time_100"] = 0;
  cfg["tixian_everyday_time_200"] = 0;
  std::ofstream(dir / "config.json") << cfg.dump();
  ServerProcess server(dir.path(), {"--tables", (dir / "tables").string(), "--config", (dir / "config.json").string()});
  ASSERT_GT(server.port(), 0) << server.Log();
  CheatingClient cheat(server.port());
  int64_t id = 0;
  std::string c = cheat.Login("cheater", &id);

  // It sets its own balance: the answer is the ledger (the free first packet), each time.
  EXPECT_EQ(cheat.Sync(c, 1, "1000000")["money"], 60);
  // A packet without a confirmed video is not credited.
  EXPECT_EQ(cheat.Sync(c, 2, "105")["money"], 60);
  // A bad signature, an old time and a replayed transaction are refused.
  EXPECT_EQ(cheat.Reward(id, "tx-a", "00000000000000000000000000000000"), 403);
  EXPECT_EQ(cheat.Reward(id, "tx-a", "", std::time(nullptr) - 3600), 403);
  EXPECT_EQ(cheat.Reward(id, "tx-a"), 200);  // pays the waiting packet: 105
  EXPECT_EQ(cheat.Reward(id, "tx-a"), 409);
  EXPECT_EQ(cheat.Sync(c, 3, "1000")["money"], 105) << "the replay paid no packet";
  // Sync 200, cash out 200 (and 100), fifty times interleaved: one cash-out of 100 in all.
  int paid = 0;
  for (int i = 0; i < 50; ++i) {
    cheat.Sync(c, 3, "200");
    if (cheat.CashOut(c, 200, "pay-" + std::to_string(i)) == 200) paid += 200;
    if (cheat.CashOut(c, 100, "pay-" + std::to_string(i)) == 200) paid += 100;
  }
  EXPECT_EQ(paid, 100);
  EXPECT_EQ(cheat.Sync(c, 3, "0")["money"], 5);
  // An old session no longer works after a new login.
  int64_t again = 0;
  std::string c2 = cheat.Login("cheater", &again);
  EXPECT_EQ(cheat.Call("POST", "/lw/user/info", json::object(), c)["code"], 401);
  EXPECT_EQ(cheat.Call("POST", "/lw/user/info", json::object(), c2)["code"], 200);
  EXPECT_NE(server.Log().find("ledger: user " + std::to_string(id)), std::string::npos) << server.Log();
  EXPECT_NE(server.Log().find("reward callback refused"), std::string::npos);
}

// With the served configuration (3 task days first), a user with too few server-counted days is
// refused whatever it says its days are.
TEST(ServerE2e, TooFewServerCountedDaysAreRefused) {
  TempDir dir;
  std::filesystem::create_directories(dir / "tables");
  std::ofstream(dir / "tables" / "number1.json") << R"([{"id":1,"reward":150}])";
  std::ofstream(dir / "tables" / "number2.json") << R"([{"id":1,"reward":1}])";
  ServerProcess server(dir.path(), {"--tables", (dir / "tables").string()});
  ASSERT_GT(server.port(), 0) << server.Log();
  CheatingClient cheat(server.port());
  int64_t id = 0;
  std::string c = cheat.Login("player", &id);
  EXPECT_EQ(cheat.Sync(c, 1, "150")["money"], 150);
  EXPECT_EQ(cheat.Call("PUT", "/lw/user/active/days", {{"days", 9}}, c)["data"]["days"], 0);
  EXPECT_EQ(cheat.CashOut(c, 100), 412);
  EXPECT_EQ(cheat.Sync(c, 1, "150")["money"], 150) << "nothing was taken";
}

// The honest bot, non-organic, its videos confirmed by the ad stand-in: at the end the ledger is the
// game's balance and count, to the cent. (The long run is tools/ledger_bot_run, by hand.)
TEST(ServerE2e, TheHonestBotEndsWithTheLedgerAsItsBalance) {
  TempDir dir;
  ServerProcess server(dir.path());
  ASSERT_GT(server.port(), 0) << server.Log();
  auto settings = SettingsFor(dir.path(), server.url(),
                              {{"ad_reward_callback_url", server.url() + "/lw/ad/reward"},
                               {"attribution_status", "Non-organic"},
                               {"attribution_delay_seconds", "0"},
                               {"ad_load_delay_seconds", "0.2"},
                               {"ad_video_seconds", "1"}});
  auto data = dir / "data";
  DriverProcess game(data, {"--settings", settings.string(), "--seed", "5"});
  ASSERT_TRUE(qf::test::RunUpToTheBoard(game)) << game.Stderr().substr(0, 3000);
  game.Command({{"cmd", "autoplay"}, {"seconds", 100000}});
  for (int i = 0; i < 160; ++i) {
    game.Command({{"cmd", "wait"}, {"seconds", 0.25}});
    std::this_thread::sleep_for(15ms);
  }
  game.Command({{"cmd", "autoplay"}, {"seconds", 0}});
  // The server's numbers, read from its database.
  int64_t cents = -1, coin = -1;
  auto readLedger = [&] {
    sqlite3* db = nullptr;
    const bool opened = sqlite3_open((dir / "server.db").c_str(), &db) == SQLITE_OK;
    if (opened) {
      sqlite3_busy_timeout(db, 2000);
      std::pair<int64_t*, int64_t*> into(&cents, &coin);
      sqlite3_exec(
          db, "SELECT money_cents, coin FROM users",
          [](void* p, int, char** v, char**) {
            auto* out = static_cast<std::pair<int64_t*, int64_t*>*>(p);
            *out->first = std::stoll(v[0]);
            *out->second = std::stoll(v[1]);
            return 0;
          },
          &into, nullptr);
    }
    sqlite3_close(db);
    return opened;
  };
  // Callbacks and the last answers land on the real clock; the game asks the ledger again when it
  // was behind. Waited for until the numbers agree (at most ~30 s), then checked.
  json prefs;
  auto agreed = [&] {
    prefs = Prefs(game);
    readLedger();
    const int packets = prefs.contains("key_rednum") ? prefs["key_rednum"]["value"].get<int>() : 0;
    return prefs.contains("key_current_money") && coin == packets &&
           std::llround(prefs["key_current_money"]["value"].get<double>() * 100) == cents;
  };
  for (int i = 0; i < 300 && !agreed(); ++i) {
    game.Command({{"cmd", "wait"}, {"seconds", 0.25}});
    std::this_thread::sleep_for(50ms);
  }
  Quit(game);
  ASSERT_TRUE(readLedger()) << "the server's database does not open";
  const int packets = prefs.contains("key_rednum") ? prefs["key_rednum"]["value"].get<int>() : 0;
  ASSERT_GE(packets, 2) << "the bot opened red packets";
  EXPECT_EQ(coin, packets);
  EXPECT_EQ(std::llround(prefs["key_current_money"]["value"].get<double>() * 100), cents);
  EXPECT_EQ(server.Count("reward callback refused"), 0) << server.Log();
  std::printf("honest bot: %d packets, ledger %.2f\n", packets, static_cast<double>(cents) / 100);
}
