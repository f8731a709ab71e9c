// The game's server client against the reference server on loopback, in this process: the login
// flow with what follows it, the sync and the cash-out as the dialogs use it.
#include <algorithm>
#include <ctime>

#include "engine/net/Crypto.h"
#include "support/LossyProxy.h"
#include <sqlite3.h>

#include "support/BuildSettingsDefaults.h"
#include "engine/net/LoopbackPeer.h"
#include "game/data/DataFixture.h"
#include "game/data/Withdraw_task.h"
#include "game/net/HttpClient.h"
#include "server/GameServer.h"
#include "ServerFixture.h"

namespace {

class GameAgainstServer : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    std::string err;
    qfserver::ServerOptions base;
    base.port = 0;
    base.database = serverDir_ / "server.db";
    base.threads = 8;
    base.log = [this](const std::string& line) {
      std::lock_guard lock(mu_);
      serverLog_.push_back(line);
    };
    auto o = DevelopmentServerOptions(base, &err);
    ASSERT_TRUE(o) << err;
    options_ = *o;
    StartServer();
    ServerSync::SynData = nullptr;  // the client installs the real calls
    ServerSync::PutDays = nullptr;
  }
  void StartServer() {
    std::string err;
    if (server_) server_->Stop();
    server_ = std::make_unique<qfserver::GameServer>(options_);
    ASSERT_TRUE(server_->Start(&err)) << err;
    ASSERT_TRUE(BuildSettings::Override("server_base_url", "http://127.0.0.1:" + std::to_string(server_->port()), &err));
  }
  // A rewarded video of this user as the ad network confirms it to the server.
  void ConfirmVideo(int userId, const std::string& txid) {
    const int64_t t = std::time(nullptr);
    const std::string user = std::to_string(userId), unit = "a5fb609f29cd87";
    nlohmann::json body{{"user_id", user}, {"ad_unit", unit}, {"trans_id", txid}, {"time", t},
                        {"sign", qf::crypto::HmacSha256Hex(options_.rewardCallbackSecret,
                                                           user + ":" + unit + ":" + txid + ":" + std::to_string(t))}};
    auto r = server_->Handle("POST", "/lw/ad/reward", [](const std::string&) { return std::string(); }, body.dump(), "");
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // What the server holds for the game's user: its ledger and the cash-outs it recorded.
  double Ledger() {
    auto r = server_->Handle("POST", "/lw/user/info", [](const std::string& h) {
      return h == "Set-Cookie" ? HttpDataManager::getCookie() : std::string();
    }, "", "");
    auto text = qf::crypto::Aes128CbcDecrypt(options_.aesKey, options_.aesIv, *qf::crypto::Base64Decode(r.body));
    return nlohmann::json::parse(*text)["data"]["money"].get<double>();
  }
  size_t Payouts() {
    auto r = server_->Handle("POST", "/lw/withdraw/cash", [](const std::string& h) {
      return h == "Set-Cookie" ? HttpDataManager::getCookie() : std::string();
    }, "", "");
    auto text = qf::crypto::Aes128CbcDecrypt(options_.aesKey, options_.aesIv, *qf::crypto::Base64Decode(r.body));
    return nlohmann::json::parse(*text)["data"].size();
  }
  // The game behind a proxy that can lose answers; the server's table pays 60, 40, 50, 5, 5 ...
  void BehindProxy() {
    options_.tableA = nlohmann::ordered_json::parse(
        R"([{"id":1,"reward":60},{"id":2,"reward":40},{"id":3,"reward":50},{"id":4,"reward":5},{"id":5,"reward":5}])");
    options_.tableAText.clear();
    options_.config["tixian_everyday_time_100"] = 0;
    StartServer();
    proxy_ = std::make_unique<LossyProxy>(server_->port(), 1.6);
    std::string err;
    ASSERT_TRUE(BuildSettings::Override("server_base_url", proxy_->url(), &err)) << err;
    ASSERT_TRUE(BuildSettings::Override("request_timeout_seconds", "1", &err)) << err;
  }
  // Packets with their videos confirmed, as the dialog and the ad network make them.
  void Earn(HttpClient* http, std::initializer_list<float> rewards) {
    const int id = qf::Prefs::GetInt("HttpBack", 0);
    for (float r : rewards) {
      if (Withdraw_task::getRedNum() > 0) ConfirmVideo(id, "v-" + std::to_string(++videos_));
      OpenPacket(r);
      Drain(http);
    }
  }
  // Frames (virtual time) until the kept cash-out is settled.
  void Settle(HttpClient* http) {
    ASSERT_TRUE(qf::test::PumpUntil([&] { return !HttpClient::CashOutUnresolved() && http->pendingCount() == 0; }, 30));
    Drain(http);
  }
  std::unique_ptr<LossyProxy> proxy_;
  int videos_ = 0;
  // A red packet as the dialog opens it: the count, then the money.
  void OpenPacket(float reward) {
    Withdraw_task::setRedNum(Withdraw_task::getRedNum() + 1);
    DataManager::addMoney(reward);
  }
  void TearDown() override {
    qf::Engine::Reset();
    proxy_.reset();  // the client's kept-alive connections close first, so the server stops at once
    server_->Stop();
    qf::test::LoadDefaultBuildSettings();
    DataTest::TearDown();
  }
  HttpClient* Client() {
    config_ = MakeConfig();
    return qf::GameObject::Create("Http")->AddComponent<HttpClient>();
  }
  // Frames until the client has nothing in flight for a few frames running.
  void Drain(HttpClient* http) {
    int quiet = 0;
    ASSERT_TRUE(qf::test::PumpUntil([&] { return (quiet = http->pendingCount() == 0 ? quiet + 1 : 0) > 3; }));
  }
  // Server log lines starting so; the server writes a line just after its answer, so a short wait
  // lets the last one land.
  int Count(const std::string& prefix) {
    int n = 0;
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::lock_guard lock(mu_);
      n = 0;
      for (auto& l : serverLog_) n += l.rfind(prefix, 0) == 0;
    }
    return n;
  }
  int Registrations() {
    auto events = TrackedEvents();
    return static_cast<int>(std::count(events.begin(), events.end(), "server_reg"));
  }
  // A new start of the game on this device: the store and the scene again, the server as it is.
  void Relaunch() {
    Restart();
    qf::Engine::Reset();
    qf::Engine::Get().SetClock(std::make_unique<qf::VirtualClock>());
  }

  qf::test::TempDir serverDir_;
  qfserver::ServerOptions options_;
  std::unique_ptr<qfserver::GameServer> server_;
  std::mutex mu_;
  std::vector<std::string> serverLog_;
  Config* config_ = nullptr;
};

TEST_F(GameAgainstServer, LoginRegistersOncePerServerIdAndFetchesWhatFollows) {
  DataManager::addMoney(3.5f);
  HttpClient* http = Client();
  http->login();
  Drain(http);
  const int id = qf::Prefs::GetInt("HttpBack", 0);
  EXPECT_GT(id, 100000);
  EXPECT_EQ(Registrations(), 1);
  ASSERT_EQ(Analytics("login").size(), 1u);
  EXPECT_EQ(Analytics("login")[0]["account_id"], std::to_string(id));
  ASSERT_TRUE(HttpDataManager::getUser());
  EXPECT_EQ(HttpDataManager::getUser()->user_id, id);
  EXPECT_EQ(DataManager::ABStrategy(), id % 2 == 1 ? 1 : 2);
  // The server's balance is the balance, 0 too; the sync after it tells the server the game took it.
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 0.f);
  EXPECT_EQ(Count("PUT /lw/user/info 200"), 1);
  // Then the lucky flag, the active days and the history, in that order, over the session.
  EXPECT_EQ(HttpDataManager::getLuckey(), 1);
  EXPECT_EQ(Count("POST /lw/withdraw/lucky 200"), 1);
  EXPECT_EQ(Count("GET /lw/user/active/days 200"), 1);
  EXPECT_EQ(Count("POST /lw/withdraw/cash 200"), 1);
  EXPECT_FALSE(config_->isFirstWithdraw);

  Relaunch();
  http = Client();
  http->login();
  Drain(http);
  EXPECT_EQ(qf::Prefs::GetInt("HttpBack", 0), id);
  EXPECT_EQ(Registrations(), 1);  // same server id: still the one registration of the first start
}

TEST_F(GameAgainstServer, TheGameTakesTheLedgerAfterReportingWhatItHadNotReported) {
  HttpClient* http = Client();
  http->login();
  Drain(http);
  const int id = qf::Prefs::GetInt("HttpBack", 0);
  OpenPacket(28.f);  // the free first packet: credited
  Drain(http);
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 28.f);

  // A claim the ledger cannot account for is answered with the ledger, which the game takes.
  DataManager::addMoney(500.f);
  Drain(http);
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 28.f);

  // Packets opened while the server could not be reached (no client to sync them), with their videos
  // confirmed: the next start reports them before it takes the ledger, so nothing earned is lost.
  Relaunch();
  OpenPacket(8.44f);
  OpenPacket(6.99f);
  ConfirmVideo(id, "offline-1");
  ConfirmVideo(id, "offline-2");
  http = Client();
  http->login();
  Drain(http);
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 43.43f);
  EXPECT_EQ(Withdraw_task::getRedNum(), 3);

  // A reinstall takes the server's balance and count.
  Relaunch();
  qf::Prefs::DeleteKey("key_current_money");
  qf::Prefs::DeleteKey("key_rednum");
  http = Client();
  http->login();
  Drain(http);
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 43.43f);
  EXPECT_EQ(Withdraw_task::getRedNum(), 3);
}

TEST_F(GameAgainstServer, CashOutFromTheDialogsCallThenTheHistoryMarksTheFirstOne) {
  options_.tableA = nlohmann::ordered_json::parse(R"([{"id":1,"reward":60},{"id":2,"reward":90},{"id":3,"reward":5}])");
  options_.tableAText.clear();
  options_.config["tixian_everyday_time_100"] = 0;
  StartServer();
  HttpClient* http = Client();
  http->login();
  Drain(http);
  const int id = qf::Prefs::GetInt("HttpBack", 0);
  OpenPacket(60.f);
  ConfirmVideo(id, "v-1");
  OpenPacket(90.f);
  Drain(http);
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 150.f);
  std::vector<HttpClient::CashOutOutcome> results;
  http->CashOut("pay-1", 200, [&](HttpClient::CashOutOutcome o) { results.push_back(o); });  // not the first tier
  Drain(http);
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 150.f) << "refused: given back";
  http->CashOut("pay-1", 100, [&](HttpClient::CashOutOutcome o) { results.push_back(o); });
  Drain(http);
  EXPECT_EQ(results, (std::vector<HttpClient::CashOutOutcome>{HttpClient::CashOutOutcome::Refused,
                                                              HttpClient::CashOutOutcome::Accepted}));
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 50.f);

  Relaunch();
  http = Client();
  http->login();
  Drain(http);
  EXPECT_TRUE(config_->isFirstWithdraw);
  EXPECT_EQ(CountLog("cash-->True"), 1);
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 50.f);
  EXPECT_EQ(HttpDataManager::getLuckey(), 0);
}

// The player cases where an answer is lost: after each, the game's balance, the ledger and the
// payouts agree, nothing is paid twice and nothing earned is lost.
TEST_F(GameAgainstServer, ALostCashOutAnswerIsNoFailureAndPaysOnce) {
  BehindProxy();
  HttpClient* http = Client();
  http->login();
  Drain(http);
  Earn(http, {60.f, 40.f, 50.f});  // 150
  proxy_->Fail("PUT /lw/withdraw/cash", LossyProxy::Fault::LoseAnswer);
  std::vector<HttpClient::CashOutOutcome> seen;
  http->CashOut("pay-1", 100, [&](HttpClient::CashOutOutcome o) { seen.push_back(o); });
  ASSERT_TRUE(qf::test::PumpUntil([&] { return !seen.empty(); }));
  EXPECT_EQ(seen[0], HttpClient::CashOutOutcome::Unsure);
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 50.f) << "the amount stays taken off";
  // The next packet's sync claims 55, not 178; its answer waits until the cash-out is settled.
  Earn(http, {5.f});
  Settle(http);
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 55.f);
  EXPECT_DOUBLE_EQ(Ledger(), 55);
  EXPECT_EQ(Payouts(), 1u);
}

TEST_F(GameAgainstServer, AKillBeforeTheCashOutAnswerPaysOnce) {
  BehindProxy();
  HttpClient* http = Client();
  http->login();
  Drain(http);
  Earn(http, {60.f, 40.f});  // 100
  proxy_->Fail("PUT /lw/withdraw/cash", LossyProxy::Fault::LoseAnswer);
  http->CashOut("pay-1", 100, nullptr);
  ASSERT_TRUE(qf::test::PumpUntil([&] { return proxy_->passed() > 0 && Payouts() == 1; }));
  Relaunch();  // killed before the answer: the kept request is in the store
  http = Client();
  http->login();
  Settle(http);
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 0.f) << "a ledger of 0 is the balance";
  Earn(http, {50.f});
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 50.f);
  EXPECT_DOUBLE_EQ(Ledger(), 50);
  EXPECT_EQ(Payouts(), 1u);
}

TEST_F(GameAgainstServer, AStoreThatCannotWriteKeepsTheBalanceInMemoryAndSyncsIt) {
  BehindProxy();
  HttpClient* http = Client();
  http->login();
  Drain(http);
  Earn(http, {60.f, 40.f, 50.f});  // 150
  // Another holder of the settings file: every write fails, as on a full disk.
  sqlite3* lock = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "prefs.sqlite3").c_str(), &lock), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(lock, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<HttpClient::CashOutOutcome> seen;
  http->CashOut("pay-1", 100, [&](HttpClient::CashOutOutcome o) { seen.push_back(o); });
  ASSERT_TRUE(qf::test::PumpUntil([&] { return !seen.empty(); }));
  Drain(http);
  EXPECT_EQ(seen[0], HttpClient::CashOutOutcome::Accepted) << "no Fail";
  EXPECT_TRUE(DataManager::MoneyUnsaved());
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 50.f);
  EXPECT_DOUBLE_EQ(Ledger(), 50) << "the sync told the server 50, not 150";
  EXPECT_EQ(Payouts(), 1u);
  sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(lock);
  Earn(http, {5.f});
  EXPECT_FALSE(HttpClient::CashOutUnresolved());
  EXPECT_FALSE(qf::Prefs::HasKey(HttpClient::KEY_CASHOUT_PENDING)) << "removed once the store could write";
  EXPECT_FALSE(DataManager::MoneyUnsaved());
  EXPECT_FLOAT_EQ(qf::Prefs::GetFloat("key_current_money"), 55.f);
  EXPECT_DOUBLE_EQ(Ledger(), 55);
}

}  // namespace
