/*
 * Runs the game calls in process, passing sealed or raw bodies to the server's Handle and checking
 * the decrypted envelope, whose code carries most refusals while the HTTP status stays 200. The
 * fixture builds the server on the first call, so a test changes options before that, or resets
 * the server and lets the next call build another over the same database file. Balances are made
 * with Earn, which confirms videos and then syncs, and each login replaces the device's earlier
 * session, so a test must go on with the newest cookie.
 */
#include "ServerFixture.h"

#include <fstream>

namespace {

TEST_F(ServerTest, LoginMakesOneUserPerDeviceAndASessionEachTime) {
  int64_t id1 = 0, id2 = 0, other = 0;
  std::string c1 = Login("dev-a", &id1);
  std::string c2 = Login("dev-a", &id2);
  Login("dev-b", &other);
  EXPECT_GT(id1, 100000);
  EXPECT_EQ(id1, id2);
  EXPECT_NE(other, id1);
  EXPECT_NE(c1, c2);
  // rfind from position 0 matches only at the start, so this is a prefix test.
  EXPECT_EQ(c1.rfind("qfsid=", 0), 0u) << c1;
  EXPECT_NE(c1.find("HttpOnly"), std::string::npos);
  // One live session per device: the newer login ended the older one.
  EXPECT_EQ(Call("POST", "/lw/user/info", "{}", c1).envelope["code"], 401);
  EXPECT_EQ(Call("POST", "/lw/user/info", "{}", c2).envelope["code"], 200);

  // Call seals these bodies properly, so each refusal concerns the fields and not the decryption.
  struct Bad {
    const char* why;
    std::string body;
  } bad[] = {{"no openid", R"({"device_id":"x"})"},
             {"openid not an id", R"({"openid":"a b;DROP"})"},
             {"openid too long", R"({"openid":")" + std::string(200, 'a') + R"("})"},
             {"other package", R"({"openid":"dev-c","master_pk_name":"com.other.app"})"}};
  for (auto& b : bad) {
    Result r = Call("POST", "/lw/auth", b.body);
    EXPECT_NE(r.envelope["code"], 200) << b.why;
    EXPECT_TRUE(r.cookie.empty()) << b.why;
  }
}

TEST_F(ServerTest, EveryUserCallNeedsALiveSession) {
  std::string good = Login("dev-a");
  // Skips the six characters of "qfsid=" and takes the 32-character token after it.
  const std::string token = good.substr(6, 32);
  struct Route {
    const char* method;
    const char* path;
  } routes[] = {{"PUT", "/lw/user/info"},        {"POST", "/lw/user/info"},         {"GET", "/lw/user/active/days"},
                {"PUT", "/lw/user/active/days"}, {"POST", "/lw/withdraw/cash/ts"}, {"PUT", "/lw/withdraw/cash"},
                {"POST", "/lw/withdraw/cash"},   {"POST", "/lw/withdraw/lucky"}};
  for (auto& r : routes) {
    // No cookie, a well-formed but unknown token, a malformed one, then the real token twice:
    // under a name that merely ends in "qfsid", and cut to 31 characters. A loose name search or a
    // prefix match on the token would let the last two in.
    for (const std::string& cookie :
         {std::string(""), std::string("qfsid=0123456789abcdef0123456789abcdef"), std::string("qfsid=zz"),
          "xqfsid=" + token, "qfsid=" + token.substr(0, 31)}) {
      Result res = Call(r.method, r.path, "{}", cookie);
      EXPECT_EQ(res.envelope["code"], 401) << r.method << " " << r.path << " " << cookie;
      EXPECT_TRUE(res.cookie.empty());
    }
  }
  // The session is also read from a plain "Cookie" header.
  auto reply = Server().Handle(
      "POST", "/lw/withdraw/lucky", [&](const std::string& h) { return h == "Cookie" ? "a=b; " + good : ""; }, "", "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_FALSE(reply.headers.empty());

  // Sessions end after their age.
  server.reset();
  // The fixture's clock stands still, so the session is zero seconds old; a limit of -1 makes even
  // that too old.
  options.sessionMaxAgeSeconds = -1;
  EXPECT_EQ(Call("POST", "/lw/user/info", "{}", good).envelope["code"], 401);
}

TEST_F(ServerTest, SyncRefusesNonsenseAndKeepsNothingOfIt) {
  int64_t id = 0;
  std::string c = Login("dev-a", &id);
  int64_t coin = 0;
  // Earn claims money "0" in its syncs, so the 36.44 expected below is the server's own sum from
  // confirmed packets.
  Earn(c, id, 2, &coin);  // 28.00 + 8.44
  // The shortest form of a float balance may carry an exponent; it is a claim like any other.
  EXPECT_EQ(Call("PUT", "/lw/user/info", R"({"coin":"2","money":"1e+01"})", c).envelope["code"], 200);
  // Negative, unparsable, oversized, missing and wrongly typed values, each refused as a whole.
  for (const char* body : {R"({"coin":"1","money":"-1"})", R"({"coin":"1","money":"abc"})", R"({"coin":"1","money":"1e99"})",
                           R"({"coin":"1","money":"1e"})", R"({"coin":"1","money":"nan"})",
                           R"({"coin":"-2","money":"1"})", R"({"coin":"x","money":"1"})", R"({"money":"1"})",
                           R"({"coin":"1","money":"99999999999"})", R"({"coin":"1","money":{}})"}) {
    EXPECT_EQ(Call("PUT", "/lw/user/info", body, c).envelope["code"], 400) << body;
  }
  // A new login reads the stored ledger back: neither the accepted claim of 10 nor a refused one
  // has changed it. It also ends session c, hence again.cookie below.
  Result again = Call("POST", "/lw/auth", R"({"openid":"dev-a","device_id":"dev-a"})");
  EXPECT_EQ(again.envelope["data"]["money"], 36.44);
  EXPECT_EQ(again.envelope["data"]["coin"], 2);
  EXPECT_EQ(Call("POST", "/lw/user/info", "{}", again.cookie).envelope["data"]["money"], 36.44);
}

// Group 1 (the served configuration says numerical_model 1): 100 first, then 200.
TEST_F(ServerTest, CashOutsCheckBalanceAndTierAndAreRecordedOnce) {
  // Must precede Login, whose call builds the server from these options.
  UseTable(&options.tableA, &options.tableAText);
  options.config["tixian_everyday_time_100"] = 0;
  options.config["tixian_everyday_time_200"] = 0;
  int64_t id = 0, coin = 0;
  std::string c = Login("dev-a", &id);
  auto cashOut = [&](const std::string& account, double amount) {
    Json req{{"wd_type", 1}, {"account", account}, {"amount", amount}, {"coin_wd_cost", 0}, {"coin_wd_type", 0}};
    return Call("PUT", "/lw/withdraw/cash", req.dump(), c).envelope;
  };
  auto balance = [&] { return Call("POST", "/lw/user/info", "{}", c).envelope["data"]["money"].get<double>(); };
  auto history = [&] { return Call("POST", "/lw/withdraw/cash", "{}", c).envelope; };

  // True until a cash-out is recorded; the same call is expected to say false after the first one.
  EXPECT_EQ(Call("POST", "/lw/withdraw/lucky", "{}", c).envelope["data"]["is_lucky_dog"], true);
  EXPECT_EQ(history()["data"].size(), 0u);
  Earn(c, id, 2, &coin);
  EXPECT_DOUBLE_EQ(balance(), 68);
  EXPECT_EQ(cashOut("pay-1", 100)["code"], 402);  // below the amount
  // coin is already 2, so this third packet needs a confirmed video; it pays 40 and takes 68 to
  // 108.
  Earn(c, id, 1, &coin);
  const double before = balance();
  EXPECT_DOUBLE_EQ(before, 108);
  // 200 is also more than the 108 held, yet the answer is 422 and not 402: the tier is checked
  // before the balance.
  EXPECT_EQ(cashOut("pay-1", 200)["code"], 422);  // not the first tier
  for (const char* account : {"", "   ", "line\nbreak"}) EXPECT_EQ(cashOut(account, 100)["code"], 400) << account;
  // Written by hand because these bytes are not valid UTF-8 and dump() would throw on them.
  EXPECT_EQ(Call("PUT", "/lw/withdraw/cash", "{\"wd_type\":1,\"account\":\"\x80\x81\",\"amount\":100}", c).envelope["code"], 400);
  EXPECT_EQ(cashOut(std::string(65, 'a'), 100)["code"], 400);
  EXPECT_EQ(Call("PUT", "/lw/withdraw/cash", R"({"wd_type":2,"account":"pay-1","amount":100})", c).envelope["code"], 400);

  Json first = cashOut("pay-1", 100);
  ASSERT_EQ(first["code"], 200) << first.dump();
  EXPECT_EQ(first["data"]["amount"], 100);
  // before was read ahead of the refused attempts, so 108 - 100 = 8 also shows that none of them
  // took anything.
  EXPECT_NEAR(balance(), before - 100, 1e-9);
  // The answer was lost and the game asks again: still one request, taken from the balance once.
  EXPECT_EQ(cashOut("pay-1", 100)["code"], 200);
  EXPECT_NEAR(balance(), before - 100, 1e-9);
  Json h = history();
  EXPECT_EQ(h["code"], 200);
  ASSERT_EQ(h["data"].size(), 1u);
  EXPECT_EQ(h["data"][0]["status"], 0);
  EXPECT_EQ(Call("POST", "/lw/withdraw/lucky", "{}", c).envelope["data"]["is_lucky_dog"], false);

  // The tips list the waiting request with the account masked.
  Json tips = Call("POST", "/lw/withdraw/cash/ts", "{}", c).envelope;
  ASSERT_EQ(tips["data"].size(), 1u);
  // Keeps two characters at each end: "pay-1" gives "pa", four stars, "-1".
  EXPECT_EQ(tips["data"][0]["account"], "pa****-1");
  EXPECT_EQ(tips["data"][0]["code"], 200);

  // After the first cash-out the tier is 200.
  EXPECT_EQ(cashOut("pay-2", 100)["code"], 422);
  EXPECT_EQ(cashOut("pay-2", 200)["code"], 402);
  Earn(c, id, 3, &coin);  // 8 + 60 + 70 + 80
  EXPECT_EQ(cashOut("pay-2", 200)["code"], 200);
  // 8 + 210 from three packets is 218, less 200.
  EXPECT_DOUBLE_EQ(balance(), 18);
  EXPECT_EQ(history()["data"].size(), 2u);
}

TEST_F(ServerTest, GroupTwoPaysAndCashesOutTenTimesTheAmounts) {
  options.config["numerical_model"] = 2;
  options.config["tixian_everyday_time_100"] = 0;
  int64_t id = 0, coin = 0;
  std::string c = Login("dev-a", &id);
  EXPECT_EQ(Earn(c, id, 2, &coin)["money"], 301.21);  // (22.000 + 8.121) x 10 from table B
  // The next Login builds a server with the short table. dev-b is a new user, so coin goes back to
  // 0 and its first packet is free again.
  server.reset();
  UseTable(&options.tableB, &options.tableBText);
  c = Login("dev-b", &id);
  coin = 0;
  EXPECT_EQ(Earn(c, id, 3, &coin)["money"], 1080);  // (28 + 40 + 40) x 10
  Json req{{"wd_type", 1}, {"account", "acct"}, {"amount", 100.0}};
  // 1080 would cover 100, but this group's first tier is 1000.
  EXPECT_EQ(Call("PUT", "/lw/withdraw/cash", req.dump(), c).envelope["code"], 422);
  req["amount"] = 1000;
  EXPECT_EQ(Call("PUT", "/lw/withdraw/cash", req.dump(), c).envelope["code"], 200);
}

TEST_F(ServerTest, BodiesThatDoNotDecryptOrMapGetARefusal) {
  std::string c = Login("dev-a");
  // Ordered by the stage that fails: not base64, three bytes that fill no AES block, whole blocks
  // that were never encrypted, then sealed text that is not JSON, not an object, or cut off.
  for (const std::string& body : {std::string("not base64 !"), std::string("AAAA"), qf::crypto::Base64Encode(std::string(32, 'x')),
                                  Seal("not json"), Seal("[1,2,3]"), Seal("\"text\""), Seal(R"({"days":)")}) {
    for (const char* path : {"/lw/auth", "/lw/user/active/days"}) {
      // CallRaw, as Call would seal the body once more. The live cookie gets the days call past
      // the session check, so its 400 is about the body.
      Result r = CallRaw(path == std::string("/lw/auth") ? "POST" : "PUT", path, body, c);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.envelope["code"], 400) << path << " " << body;
      EXPECT_TRUE(r.envelope["data"].is_null());
    }
  }
}

TEST_F(ServerTest, ServesTheConfigurationAndTablesPlainAndAsWritten) {
  Result cfg = CallRaw("GET", "/api/quillfern/config", "");
  EXPECT_EQ(cfg.envelope["code"], 200);
  EXPECT_EQ(cfg.envelope["data"]["lvmax"], 50);
  std::ifstream in(std::string(QF_SOURCE_DIR) + "/assets/Resources/File/number1.json");
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Result a = CallRaw("GET", "/api/quillfern/numerical", "");
  // Searched in the raw reply, because parsed numbers lose their trailing zeros.
  EXPECT_NE(a.raw.find(table), std::string::npos);  // "28.00" stays "28.00"
  EXPECT_EQ(CallRaw("GET", "/api/quillfern/numericaltext", "").envelope["data"].size(), options.tableB.size());
  // Unknown paths and wrong methods are refused by HTTP status, unlike the envelope codes above.
  EXPECT_EQ(CallRaw("POST", "/api/quillfern/config", "").status, 405);
  EXPECT_EQ(CallRaw("GET", "/lw/unknown", "").status, 404);
  EXPECT_EQ(CallRaw("DELETE", "/lw/auth", "").status, 405);
}

TEST_F(ServerTest, TheAdPlatformReportNeedsItsToken) {
  const std::string t = "access_token=" + options.adPlatformToken;
  EXPECT_EQ(CallRaw("POST", "/adplatform/v1.1/user_actions/add", "x", "", t + "&timestamp=1&nonce=1").status, 200);
  // The token counts wherever it stands in the query.
  EXPECT_EQ(CallRaw("POST", "/adplatform/v1.1/user_actions/add", "x", "", "timestamp=1&" + t).status, 200);
  EXPECT_EQ(CallRaw("POST", "/adplatform/v1.1/user_actions/add", "x", "", "access_token=wrong").status, 401);
  // The right value under the name "xaccess_token": the parameter name must match in full.
  EXPECT_EQ(CallRaw("POST", "/adplatform/v1.1/user_actions/add", "x", "", "x" + t).status, 401);
}

}  // namespace
