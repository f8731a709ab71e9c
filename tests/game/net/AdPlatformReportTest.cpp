/*
 * Checks the start report sent to the advertising platform, with a loopback server standing in for
 * it. Endpoint and clock are overridden before the client sends, which makes query and body
 * predictable to the byte. The second test points the same client at a closed port and expects no
 * answer in the log.
 */
#include "game/net/OtherHttpClient.h"

#include "NetFixture.h"
#include "game/net/OtherRequest.h"

using qf::test::LoopbackPeer;
using qf::test::RawRequest;

namespace {

class AdPlatformReportTest : public NetTest {
 protected:
  void TearDown() override {
    // The override is static and would otherwise carry its fixed time into later tests.
    OtherHttpClient::nowOverride = nullptr;
    NetTest::TearDown();
  }
};

TEST_F(AdPlatformReportTest, SendsOneEncryptedStartActionPerCall) {
  LoopbackPeer platform([](const RawRequest&, int fd) {
    LoopbackPeer::Send(fd, 200, R"({"code":0,"message":"ok"})");
    return true;
  });
  Set("adplatform_endpoint", "http://127.0.0.1:" + std::to_string(platform.port()) + "/adplatform");
  // Timestamp, nonce and action time all come from this one value, so both calls must produce the
  // same query.
  OtherHttpClient::nowOverride = [] { return int64_t{1735689600}; };
  auto* client = qf::GameObject::Create("Other")->AddComponent<OtherHttpClient>();
  client->sendCL();
  client->sendCL();  // within the same second
  // The server sees a request before the client has handled the answer, so both the requests and
  // the logged answers are awaited.
  ASSERT_TRUE(Pump([&] { return platform.requests().size() == 2 && CountLog("返回数据>>>>") == 2; }));

  const std::string query = "?access_token=" + BuildSettings::Str("adplatform_token") +
                            "&timestamp=1735689600&nonce=1735689600";
  for (const RawRequest& r : platform.requests()) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/adplatform/v1.1/user_actions/add" + query);
    EXPECT_FALSE(r.hasHeader("lang"));
    EXPECT_FALSE(r.hasHeader("Set-Cookie"));
    // Off the phone there is no IMEI: the digest of the empty text.
    auto sent = nlohmann::ordered_json::parse(Open(r.body));
    // ordered_json keeps members as they were sent, so comparing the dumped text checks their
    // order as well as their values.
    EXPECT_EQ(sent.dump(), R"({"account_id":")" + BuildSettings::Str("adplatform_account_id") +
                               R"(","user_action_set_id":")" + BuildSettings::Str("adplatform_user_action_set_id") +
                               R"(","actions":[{"action_time":1735689600,"user_id":{"hash_imei":"d41d8cd98f00b204e9800998ecf8427e"},)"
                               R"("action_type":"START_APP","action_param":{"length_of_stay":1}}]})");
  }
  EXPECT_EQ(CountLog("http>>>>返回数据>>>>{\"code\":0"), 2);
  // The token travels in the query, so a log line with the full address would give it away.
  for (auto& line : LogSince()) EXPECT_EQ(line.find(BuildSettings::Str("adplatform_token")), std::string::npos) << line;
}

TEST_F(AdPlatformReportTest, AFailedReportIsDroppedSilently) {
  Set("adplatform_endpoint", "http://127.0.0.1:" + std::to_string(qf::test::ClosedPort()));
  auto* client = qf::GameObject::Create("Other")->AddComponent<OtherHttpClient>();
  client->sendCL();
  // sendCL takes no callback, so the count of running requests is what tells that the attempt is
  // over.
  ASSERT_TRUE(Pump([] { return qf::WebClient::GetInstance()->inFlight() == 0; }));
  EXPECT_EQ(CountLog("返回数据"), 0);
}

}  // namespace
