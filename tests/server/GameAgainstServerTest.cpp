// The game's server client against the reference server on loopback, in this process: the login
// flow with what follows it, the sync and the cash-out as the dialogs use it.
#include <algorithm>

#include "support/BuildSettingsDefaults.h"
#include "engine/net/LoopbackPeer.h"
#include "support/BuildSettingsDefaults.h"
#include "game/data/DataFixture.h"
#include "game/data/Withdraw_task.h"
#include "game/net/HttpClient.h"
#include "server/GameServer.h"
#include "support/BuildSettingsDefaults.h"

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
    auto o = qfserver::LoadServerFiles(base, std::string(QF_SOURCE_DIR) + "/config/quillfern.conf",
                                       std::string(QF_SOURCE_DIR) + "/server/data/config.json",
                                       std::string(QF_SOURCE_DIR) + "/assets/Resources/File", &err);
    ASSERT_TRUE(o) << err;
    server_ = std::make_unique<qfserver::GameServer>(*o);
    ASSERT_TRUE(server_->Start(&err)) << err;
    ASSERT_TRUE(BuildSettings::Override("server_base_url", "http://127.0.0.1:" + std::to_string(server_->port()), &err));
    ServerSync::SynData = nullptr;  // the client installs the real calls
    ServerSync::PutDays = nullptr;
  }
  void TearDown() override {
    qf::Engine::Reset();  // the client's kept-alive connections close first, so the server stops at once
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
  // A server balance of 0 leaves the local one, and nothing is synced because of the login.
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 3.5f);
  EXPECT_EQ(Count("PUT /lw/user/info"), 0);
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

TEST_F(GameAgainstServer, AServerBalanceReplacesTheLocalOneAndIsSyncedBack) {
  HttpClient* http = Client();
  http->login();
  Drain(http);
  DataManager::addMoney(12.3f);  // synced: the server now holds 12.3
  Drain(http);
  EXPECT_EQ(Count("PUT /lw/user/info 200"), 1);

  Relaunch();
  qf::Prefs::DeleteKey("key_current_money");  // the local balance is gone (a reinstall on the device)
  http = Client();
  http->login();
  Drain(http);
  EXPECT_FLOAT_EQ(DataManager::getCurrentMoney(), 12.3f);
  EXPECT_EQ(Count("PUT /lw/user/info 200"), 2);
  // Once when the money came in, once more after the login took the server's balance.
  EXPECT_EQ(CountLog(R"(put http>>>>request>>>params>>>{"coin":"0","coin_today":"0","money":"12.3","money_today":"0"})"), 2);
}

TEST_F(GameAgainstServer, CashOutFromTheDialogsCallThenTheHistoryMarksTheFirstOne) {
  HttpClient* http = Client();
  http->login();
  Drain(http);
  Withdraw_task::setDays(3);
  http->PutDays();
  DataManager::addMoney(150.f);
  Drain(http);
  std::vector<bool> results;
  http->putWithDraw("pay-1", 200, [&](bool ok) { results.push_back(ok); });  // not the first tier
  Drain(http);
  http->putWithDraw("pay-1", 100, [&](bool ok) { results.push_back(ok); });
  Drain(http);
  EXPECT_EQ(results, (std::vector<bool>{false, true}));

  Relaunch();
  http = Client();
  http->login();
  Drain(http);
  EXPECT_TRUE(config_->isFirstWithdraw);
  EXPECT_EQ(CountLog("cash-->True"), 1);
  EXPECT_EQ(Withdraw_task::getDays(), 3);  // the active days came back from the server
  EXPECT_EQ(HttpDataManager::getLuckey(), 0);
}

}  // namespace
