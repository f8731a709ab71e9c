// The server's ledger against a client that claims what it likes: packets are paid by the table
// only with a confirmed video, cash-outs only from the ledger, days only as the server counted them.
#include "ServerFixture.h"
#include "server/Store.h"

namespace {


class LedgerTest : public ServerTest {
 protected:
  Json Balance(const std::string& cookie) { return Call("POST", "/lw/user/info", "{}", cookie).envelope["data"]; }
  Json CashOut(const std::string& cookie, double amount, const std::string& account = "pay-1") {
    Json req{{"wd_type", 1}, {"account", account}, {"amount", amount}, {"coin_wd_cost", 0}, {"coin_wd_type", 0}};
    return Call("PUT", "/lw/withdraw/cash", req.dump(), cookie).envelope;
  }
  int AnomalyLines() {
    int n = 0;
    for (auto& l : Log()) n += l.rfind("ledger: user", 0) == 0;
    return n;
  }
};

TEST_F(LedgerTest, PacketsPayTheTableRowsOnlyWithAConfirmedVideo) {
  int64_t id = 0;
  std::string c = Login("dev-a", &id);
  // The first packet is free: row 1, 28.00, whatever is claimed beside it.
  EXPECT_EQ(Sync(c, 1, "28")["money"], 28);
  // The second has no video yet: the count is kept, the money waits for the callback.
  Json d = Sync(c, 2, "36.44");
  EXPECT_EQ(d["money"], 28);
  EXPECT_EQ(d["coin"], 2);
  EXPECT_EQ(AnomalyLines(), 0) << "a packet waiting for its video is no anomaly";
  EXPECT_EQ(Reward(id, "tx-late"), 200);
  EXPECT_EQ(Balance(c)["money"], 36.44);
  // A video ahead of its packet pays the packet when it is claimed.
  EXPECT_EQ(Reward(id, "tx-early"), 200);
  EXPECT_EQ(Sync(c, 3, "43.43")["money"], 43.43);
  // No further video: more packets only wait, and a count past what may wait moves nothing.
  EXPECT_EQ(Sync(c, 3 + options.unverifiedPacketsMax, "0")["coin"], 3 + options.unverifiedPacketsMax);
  d = Sync(c, 4 + options.unverifiedPacketsMax, "0");
  EXPECT_EQ(d["coin"], 3 + options.unverifiedPacketsMax);
  EXPECT_EQ(d["money"], 43.43);
  // A count that goes down pays nothing.
  EXPECT_EQ(Sync(c, 1, "0")["money"], 43.43);
}

TEST_F(LedgerTest, AClaimAboveTheLedgerIsAnsweredWithTheLedgerCountedAndLoggedOncePerDay) {
  int64_t id = 0;
  std::string c = Login("dev-a", &id);
  Sync(c, 1, "28");
  for (const char* claim : {"1000000", "500", "28.03"}) EXPECT_EQ(Sync(c, 1, claim)["money"], 28) << claim;
  EXPECT_EQ(Sync(c, 1, "28.01")["money"], 28) << "a cent of rounding is no anomaly";
  EXPECT_EQ(AnomalyLines(), 1);
  clockNow += 86400;
  Sync(c, 1, "99");
  EXPECT_EQ(AnomalyLines(), 2);
  const std::string line = Log().back();
  EXPECT_NE(line.find("user " + std::to_string(id)), std::string::npos) << line;
  EXPECT_NE(line.find("99.00"), std::string::npos) << line;
  // The count of anomalies is kept with the user.
  server.reset();
  auto store = qfserver::Store::Open(dir / "server.db", nullptr);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->User(id)->anomalies, 4);
}

TEST_F(LedgerTest, RewardCallbacksNeedTheSignatureAFreshTimeAndCountOnce) {
  int64_t id = 0;
  std::string c = Login("dev-a", &id);
  Sync(c, 1, "28");
  Sync(c, 2, "36.44");  // waits for a video
  EXPECT_EQ(Reward(id, "tx-1", -1, "00000000000000000000000000000000"), 403);
  EXPECT_EQ(Reward(id, "tx-2", Now() - options.rewardCallbackMaxAgeSeconds - 1), 403);
  EXPECT_EQ(Reward(id, "tx-3", Now() + options.rewardCallbackMaxAgeSeconds + 1), 403);
  EXPECT_EQ(Reward(999999, "tx-4"), 404);
  EXPECT_EQ(Balance(c)["money"], 28);
  EXPECT_EQ(Reward(id, "tx-5"), 200);
  EXPECT_EQ(Reward(id, "tx-5"), 409);  // replayed
  Sync(c, 3, "43.43");                 // the replay paid nothing toward this one
  EXPECT_EQ(Balance(c)["money"], 36.44);
  int refused = 0;
  for (auto& l : Log()) refused += l.rfind("reward callback refused", 0) == 0;
  EXPECT_EQ(refused, 5);
  for (const char* body : {"not json", "{}", R"({"user_id":"1","ad_unit":"u","trans_id":"t","time":1,"sign":"ab"})"}) {
    auto r = Server().Handle("POST", "/lw/ad/reward", [](const std::string&) { return std::string(); }, body, "");
    EXPECT_EQ(r.status, 400) << body;
  }
}

TEST_F(LedgerTest, SyncThenCashOutLoopsNeverPayMoreThanWasEarned) {
  UseTable(&options.tableA, &options.tableAText);  // 28, 40, 40, 60, ...
  options.config["tixian_everyday_time_100"] = 0;
  options.config["tixian_everyday_time_200"] = 0;
  options.cashOutDailyCapCents = 0;
  int64_t id = 0, coin = 0;
  std::string c = Login("dev-a", &id);
  Earn(c, id, 3, &coin);  // 108 earned
  int paid = 0;
  for (int i = 0; i < 50; ++i) {
    Sync(c, coin, i % 2 ? "200" : "1000000");
    for (double amount : {100.0, 200.0})
      if (CashOut(c, amount, "pay-" + std::to_string(i))["code"] == 200) paid += static_cast<int>(amount);
  }
  EXPECT_EQ(paid, 100);
  EXPECT_EQ(Balance(c)["money"], 8);
  EXPECT_EQ(Call("POST", "/lw/withdraw/cash", "{}", c).envelope["data"].size(), 1u);
}

TEST_F(LedgerTest, TaskDaysAreCountedFromConfirmedVideosAndCheckedAtCashOut) {
  UseTable(&options.tableA, &options.tableAText);
  options.config["tixian_ad_time_100"] = 2;
  options.config["tixian_everyday_time_100"] = 2;
  int64_t id = 0, coin = 0;
  std::string c = Login("dev-a", &id);
  Earn(c, id, 3, &coin);  // two videos today: one active day
  EXPECT_EQ(Call("GET", "/lw/user/active/days", "", c).envelope["data"]["days"], 1);
  Reward(id, "more-today");
  // The client's own count is answered with the server's.
  EXPECT_EQ(Call("PUT", "/lw/user/active/days", R"({"days":30})", c).envelope["data"]["days"], 1);
  EXPECT_EQ(CashOut(c, 100)["code"], 412);
  clockNow += 86400;
  Reward(id, "next-day-1");
  EXPECT_EQ(CashOut(c, 100)["code"], 412);
  Reward(id, "next-day-2");
  EXPECT_EQ(Call("GET", "/lw/user/active/days", "", c).envelope["data"]["days"], 2);
  EXPECT_EQ(CashOut(c, 100)["code"], 200);
}

TEST_F(LedgerTest, CashOutsAreCappedPerDay) {
  UseTable(&options.tableA, &options.tableAText);
  options.config["tixian_everyday_time_100"] = 0;
  options.config["tixian_everyday_time_200"] = 0;
  options.cashOutDailyCapCents = 25000;
  int64_t id = 0, coin = 0;
  std::string c = Login("dev-a", &id);
  Earn(c, id, 7, &coin);  // 408
  EXPECT_EQ(CashOut(c, 100)["code"], 200);
  EXPECT_EQ(CashOut(c, 200, "pay-2")["code"], 429);
  EXPECT_EQ(CashOut(c, 100)["code"], 200) << "the repeat of a recorded request is still answered";
  clockNow += 86400;
  EXPECT_EQ(CashOut(c, 200, "pay-2")["code"], 200);
}

TEST_F(LedgerTest, SessionsOnePerDeviceAccountsCappedLoginsLimited) {
  options.accountsPerDevice = 2;
  options.loginsPerMinutePerOpenid = 3;
  auto login = [&](const std::string& openid, const std::string& device) {
    return Call("POST", "/lw/auth", R"({"openid":")" + openid + R"(","device_id":")" + device + R"("})");
  };
  Result a = login("acct-1", "dev-x");
  Result b = login("acct-2", "dev-x");
  ASSERT_EQ(b.envelope["code"], 200);
  EXPECT_EQ(Call("POST", "/lw/user/info", "{}", a.cookie).envelope["code"], 401) << "the device's older session ended";
  EXPECT_EQ(Call("POST", "/lw/user/info", "{}", b.cookie).envelope["code"], 200);
  EXPECT_EQ(login("acct-3", "dev-x").envelope["code"], 403);  // a third account on the device
  EXPECT_EQ(login("acct-1", "dev-x").envelope["code"], 200);  // an existing one still signs in
  login("acct-1", "dev-x");
  Result limited = login("acct-1", "dev-x");
  EXPECT_EQ(limited.envelope["code"], 429);
  EXPECT_TRUE(limited.cookie.empty());
  clockNow += 61;
  EXPECT_EQ(login("acct-1", "dev-x").envelope["code"], 200);
}

}  // namespace
