/*
 * Runs the game's HTTP client against a loopback server in the same process and checks both ends:
 * what the server received, and what the client then called back, stored or logged. A test sets up
 * a peer with a handler, gets a client for it from MakeClient, makes its calls and pumps the
 * engine until the results are in. The saved cookie links calls to one another: a session answer
 * may set it, and later session calls send it. Session bodies are encrypted, while the config
 * answer is plain JSON.
 */
#include "game/net/HttpClient.h"

#include "NetFixture.h"
#include "game/data/Withdraw_task.h"
#include "game/gameplay/Config.h"
#include "game/net/HttpConstant.h"

using qf::test::LoopbackPeer;
using qf::test::RawRequest;
using namespace std::chrono_literals;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The request headers the game adds itself, in the order sent (the library adds Host, Accept...).
std::vector<std::string> OwnHeaders(const RawRequest& r) {
  // Keeps only the names listed below, so a header newly added to the client goes unnoticed by
  // these tests until it is listed here too.
  std::vector<std::string> out;
  for (auto& [k, v] : r.headers)
    if (k == "lang" || k == "iv" || k == "Pkg-Name" || k == "Content-Type" || k == "Set-Cookie")
      out.push_back(k + ": " + v);
  return out;
}

class HttpClientTest : public NetTest {};

TEST_F(HttpClientTest, PostAndPutSendTheFourHeadersThenTheSavedCookie) {
  LoopbackPeer peer([](const RawRequest& r, int fd) {
    Headers h;
    // Only the login answer carries a cookie, so its appearance on later requests proves that it
    // was saved and sent back.
    if (r.target == "/lw/auth") h.push_back({"Set-Cookie", "a=1"});
    LoopbackPeer::Send(fd, 200, AesCbcUtil::Encrypt(R"({"code":200,"msg":"","data":{}})"), h);
    return true;
  });
  HttpClient* http = MakeClient(peer);
  int answers = 0;
  // Only successes are counted, so a failed call shows up as a wait that runs out.
  auto count = [&](bool ok, const std::optional<Days>&) { answers += ok; };
  http->POST<Days>("lw/auth", std::string(R"({"x":1})"), count);
  // The login has to finish before the next calls are made, since its cookie is saved only when
  // the answer is handled.
  ASSERT_TRUE(Pump([&] { return answers == 1; }));
  EXPECT_EQ(HttpDataManager::getCookie(), "a=1");
  http->put<Days>("lw/user/info", std::string("{}"), count);
  http->POST<Days>("lw/withdraw/lucky", std::nullopt, count);
  ASSERT_TRUE(Pump([&] { return answers == 3; }));

  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 3u);
  const std::vector<std::string> four = {"lang: cn", "iv: " + AesCbcUtil::IV(), "Pkg-Name: com.quillfern.puzzle",
                                         "Content-Type: application/json;charset=utf-8"};
  std::vector<std::string> five = four;
  five.push_back("Set-Cookie: a=1");
  EXPECT_EQ(OwnHeaders(reqs[0]), four);
  // Comparing with a fresh encryption works because the same text always encrypts to the same body
  // here; opening it as well shows that it can be read back.
  EXPECT_EQ(reqs[0].body, AesCbcUtil::Encrypt(R"({"x":1})"));
  EXPECT_EQ(Open(reqs[0].body), R"({"x":1})");
  // The later two went out together; find each by its target.
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(OwnHeaders(reqs[i]), five) << reqs[i].target;
    if (reqs[i].target == "/lw/withdraw/lucky") {
      EXPECT_EQ(reqs[i].method, "POST");
      EXPECT_EQ(reqs[i].body, "");  // no JSON: no body, all the headers
    } else {
      EXPECT_EQ(reqs[i].method, "PUT");
      EXPECT_EQ(Open(reqs[i].body), "{}");
    }
  }
  EXPECT_EQ(CountLog("put http>>>>request>>>params>>>{}"), 1);
  EXPECT_EQ(CountLog("http>>>>request>>>url>>>" + peer.url("/lw/auth")), 1);
  // Nothing secret reaches the log.
  for (auto& line : LogSince()) {
    // Cookie and key are searched for in every line, because the client logs addresses and
    // parameters of its requests.
    EXPECT_EQ(line.find("a=1"), std::string::npos) << line;
    EXPECT_EQ(line.find(AesCbcUtil::KEY()), std::string::npos) << line;
  }
}

TEST_F(HttpClientTest, GetsCarryTheVersionCodeAndNoHeadersAndKeepTheCookie) {
  // The code is the sum of the dotted parts: 1.0.10 gives 1 + 0 + 10 = 11, and a single part
  // stands for itself.
  EXPECT_EQ(HttpClient::getVersionCode("1.0.3"), 4);
  EXPECT_EQ(HttpClient::getVersionCode("1.2.3"), 6);
  EXPECT_EQ(HttpClient::getVersionCode("1.0.10"), 11);
  EXPECT_EQ(HttpClient::getVersionCode("2"), 2);

  LoopbackPeer peer([](const RawRequest&, int fd) {
    LoopbackPeer::Send(fd, 200, R"({"code":200,"msg":"","data":{"lvmax":77,"numerical_model":2}})",
                       {{"Set-Cookie", "b=2"}});
    return true;
  });
  // Saved beforehand to show two things: the config call does not send it, and the b=2 in the
  // answer does not replace it.
  HttpDataManager::saveCookie("kept=1");
  HttpClient* http = MakeClient(peer);
  http->getConfig();
  // The stored config is the sign that the answer was handled, as getConfig is called without a
  // callback.
  ASSERT_TRUE(Pump([] { return !qf::Prefs::GetString("key_config").empty(); }));
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/api/quillfern/config?app_version_code=" + std::to_string(HttpClient::getVersionCode()));
  EXPECT_TRUE(OwnHeaders(reqs[0]).empty());
  EXPECT_EQ(HttpDataManager::getCookie(), "kept=1");
  EXPECT_EQ(HttpDataManager::GetConfigInfo().lvmax, 77);
  EXPECT_EQ(CountLog("http>>>>url>>>" + HttpConstant::BASE_URL() + "/api/quillfern/config?app_version_code="), 1);
}

TEST_F(HttpClientTest, ActiveDaysComeEncryptedWithTheSessionAndRenewTheCookie) {
  // The active days call is a GET that behaves like a session call: its answer is encrypted, it
  // sends the saved cookie and it takes over the new one. It still sends none of the other
  // headers.
  LoopbackPeer peer([](const RawRequest&, int fd) {
    LoopbackPeer::Send(fd, 200, AesCbcUtil::Encrypt(R"({"code":200,"msg":"","data":{"days":4}})"),
                       {{"Set-Cookie", "s=new"}});
    return true;
  });
  HttpDataManager::saveCookie("s=old");
  HttpClient* http = MakeClient(peer);
  http->getDays();
  ASSERT_TRUE(Pump([] { return Withdraw_task::getDays() == 4; }));
  EXPECT_EQ(HttpDataManager::getCookie(), "s=new");
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(OwnHeaders(reqs[0]), std::vector<std::string>{"Set-Cookie: s=old"});
}

TEST_F(HttpClientTest, EnvelopeRefusalGivesFalseAndLogsCodeAndMessage) {
  LoopbackPeer peer([](const RawRequest& r, int fd) {
    std::string env = R"({"code":500,"msg":"busy","data":null})";
    // The refusal has to arrive in the form each call expects, plain for this GET and encrypted
    // for the POST, or the test would see a decoding failure instead.
    LoopbackPeer::Send(fd, 200, r.method == "GET" ? env : AesCbcUtil::Encrypt(env));
    return true;
  });
  HttpClient* http = MakeClient(peer);
  std::vector<bool> results;
  http->POST<Days>(HttpClient::URL_LUCKY, std::string("{}"), [&](bool ok, const std::optional<Days>& d) {
    // HTTP status 200 is not enough: the envelope's own code decides, and a refused call delivers
    // no data.
    results.push_back(ok);
    EXPECT_FALSE(d.has_value());
  });
  http->GET<Days>("api/" + HttpConstant::BASE_KEY + "/" + HttpConstant::KEY_CONFIG,
                  [&](bool ok, const std::optional<Days>&) { results.push_back(ok); });
  ASSERT_TRUE(Pump([&] { return results.size() == 2; }));
  EXPECT_EQ(results, (std::vector<bool>{false, false}));
  // The two calls word their refusals differently, so each text appears once.
  EXPECT_EQ(CountLog("http>>>res>>>error code=500>>>>msg:busy"), 1);
  EXPECT_EQ(CountLog("http>>>>拉取错误>>>code:500>>>message:busy"), 1);
}

// Answers that do not decrypt, are not JSON or do not map: false (the refusal callback for the
// cash-out history), and nothing is stored, not even the cookie they carry.
TEST_F(HttpClientTest, BadAnswersReportFailureAndStoreNothing) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  // Each case breaks one stage: Base64, decryption, JSON, mapping to the record, the envelope's
  // shape. The last one has a perfectly good body, so only its 502 status can make it fail.
  const std::vector<Case> cases = {
      {"not Base64", 200, "%%% not base64 %%%"},
      {"does not decrypt", 200, "AAAAAAAAAAAAAAAAAAAAAA=="},
      {"not JSON", 200, AesCbcUtil::Encrypt("<html>oops</html>")},
      {"wrong record", 200, AesCbcUtil::Encrypt(R"({"code":200,"data":{"days":"many"}})")},
      {"not an object", 200, AesCbcUtil::Encrypt("[1,2]")},
      {"server error", 502, AesCbcUtil::Encrypt(R"({"code":200,"data":{"days":5}})")},
  };
  for (const Case& c : cases) {
    LoopbackPeer peer([&](const RawRequest&, int fd) {
      LoopbackPeer::Send(fd, c.status, c.body, {{"Set-Cookie", "bad=1"}});
      return true;
    });
    // Emptied for every case, so that a bad=1 saved by mistake would be seen at the end.
    HttpDataManager::saveCookie("");
    HttpClient* http = MakeClient(peer);
    int failures = 0, successes = 0;
    auto cb = [&](bool ok, const auto&) { ok ? ++successes : ++failures; };
    http->POST<Days>("lw/user/info", std::string("{}"), cb);
    http->put<Days>("lw/user/active/days", std::string("{}"), cb);
    http->GET<Days>(HttpClient::URL_DAYS, cb);
    int refusals = 0, history = 0;
    // This overload takes a second callback for refusals. Both are counted, which lets the wait
    // below require that exactly one of them has run.
    http->POST<HttpClient::WithDrawList>(
        "lw/withdraw/cash", std::string("{}"), [&](bool, const auto&) { ++history; },
        [&](bool ok, const auto& data) {
          EXPECT_FALSE(ok);
          EXPECT_FALSE(data.has_value());
          ++refusals;
        });
    ASSERT_TRUE(Pump([&] { return failures + successes == 3 && refusals + history == 1; })) << c.name;
    // Picks the counter that should have moved: refusals for the cases with status 200, the main
    // callback for the 502.
    EXPECT_EQ(successes, 0) << c.name;
    // A transport failure reaches the main callback; an answer that cannot be read, the refusal one.
    EXPECT_EQ(c.status == 200 ? refusals : history, 1) << c.name;
    EXPECT_EQ(HttpDataManager::getCookie(), "") << c.name;
    EXPECT_EQ(Withdraw_task::getDays(), 0) << c.name;
    // The next case makes its own client for a new peer, so this one must not linger.
    qf::Engine::Get().DestroyImmediate(http->gameObject());
  }
}

TEST_F(HttpClientTest, AServerThatNeverAnswersEndsInFailureWithinTheTimeout) {
  // The handler needs the peer it belongs to, which does not exist yet while the lambda is
  // written. The pointer is filled in before the first request, so the handler never meets it
  // null.
  LoopbackPeer* self = nullptr;
  LoopbackPeer peer([&](const RawRequest&, int) {
    self->SleepFor(6s);
    return false;
  });
  self = &peer;
  // Set before the client is made and the request is sent, so that the one second applies to it.
  Set("request_timeout_seconds", "1");
  HttpClient* http = MakeClient(peer);
  std::optional<bool> result;
  auto start = std::chrono::steady_clock::now();
  http->putWithDraw("acct", 1, [&](bool ok) { result = ok; });
  ASSERT_TRUE(Pump([&] { return result.has_value(); }, 5));
  EXPECT_FALSE(*result);
  // Three seconds lie well above the one-second timeout and below the server's six-second sleep,
  // so the failure must come from the timeout and not from the server letting go.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(CountLog("http>>>res>>>error"), 1);
}

TEST_F(HttpClientTest, CashOutSendsItsRecordAndReportsTheEnvelopeCode) {
  // Captured by reference: changing it between the calls changes the next answer.
  int code = 200;
  LoopbackPeer peer([&](const RawRequest&, int fd) {
    // The inner code stays 200 throughout, so the false of the second call shows that the outer
    // code is the one that counts.
    LoopbackPeer::Send(fd, 200, AesCbcUtil::Encrypt(R"({"code":)" + std::to_string(code) +
                                                    R"(,"msg":"m","data":{"code":200,"amount":1}})"));
    return true;
  });
  HttpClient* http = MakeClient(peer);
  std::vector<bool> results;
  http->putWithDraw("x", 1, [&](bool ok) { results.push_back(ok); });
  ASSERT_TRUE(Pump([&] { return results.size() == 1; }));
  code = 402;
  http->putWithDraw("x", 1, [&](bool ok) { results.push_back(ok); });
  ASSERT_TRUE(Pump([&] { return results.size() == 2; }));
  EXPECT_EQ(results, (std::vector<bool>{true, false}));
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].target, "/lw/withdraw/cash");
  auto sent = nlohmann::json::parse(Open(reqs[0].body));
  // This JSON type compares objects without regard to member order, and 1 equals 1.0, so only
  // names and values matter here.
  EXPECT_EQ(sent, nlohmann::json::parse(R"({"wd_type":1,"account":"x","amount":1.0,"coin_wd_cost":0,"coin_wd_type":0})"));
}

TEST_F(HttpClientTest, TipsAndHistoryCountTheirElements) {
  std::string tips, history;
  LoopbackPeer peer([&](const RawRequest& r, int fd) {
    // One server plays both calls, telling them apart by target. The texts are captured by
    // reference and must be set before each call.
    LoopbackPeer::Send(fd, 200, AesCbcUtil::Encrypt(r.target == "/lw/withdraw/cash/ts" ? tips : history));
    return true;
  });
  Config* config = MakeConfig();
  HttpClient* http = MakeClient(peer);

  // Elements with none of the envelope's members still count.
  tips = R"({"code":200,"msg":"","data":[{"other":1},{"more":[2]}]})";
  std::optional<size_t> count;
  http->getWithDrawTips([&](bool ok, const std::optional<HttpClient::WithDrawTips>& list) {
    EXPECT_TRUE(ok);
    // A missing list would be recorded as 0, which still ends the wait and then fails on the
    // count.
    count = list ? list->size() : 0;
  });
  ASSERT_TRUE(Pump([&] { return count.has_value(); }));
  EXPECT_EQ(*count, 2u);

  // An empty history leaves the first cash-out undone and says nothing; one element marks it.
  for (const char* text : {R"({"code":200,"data":[]})", R"({"code":401,"data":[{"status":0}]})",
                           R"({"code":200,"data":[{"status":0}]})"}) {
    history = text;
    size_t before = peer.requests().size();
    http->getCash();
    // Two conditions are needed: the grown request count proves that the call reached the server,
    // and no pending request means that its answer has been handled. Only then may the next
    // history text be put in place.
    ASSERT_TRUE(Pump([&] { return peer.requests().size() > before && http->pendingCount() == 0; }));
  }
  EXPECT_TRUE(config->isFirstWithdraw);
  // Counted over all three answers, so exactly one of them may log it.
  EXPECT_EQ(CountLog("cash-->True"), 1);
}

TEST_F(HttpClientTest, ADestroyedClientDropsItsRequestsWithoutCallingBack) {
  LoopbackPeer* self = nullptr;
  LoopbackPeer peer([&](const RawRequest&, int fd) {
    // Holds the answer back long enough for the client to be destroyed while its request is still
    // open.
    self->SleepFor(200ms);
    LoopbackPeer::Send(fd, 200, AesCbcUtil::Encrypt(R"({"code":200,"data":{}})"));
    return true;
  });
  self = &peer;
  HttpClient* http = MakeClient(peer);
  bool called = false;
  http->putWithDraw("x", 1, [&](bool) { called = true; });
  // Gives the request frames to get going before its client is destroyed.
  qf::Engine::Get().RunFrames(2);
  qf::Engine::Get().DestroyImmediate(http->gameObject());
  // Destroying the client must take its request off the transport at once, without waiting for the
  // answer.
  EXPECT_EQ(qf::WebClient::GetInstance()->inFlight(), 0u);
  Settle();
  // Longer than the server's 200 ms, so a late answer has time to arrive, and the second Settle
  // would then deliver it if anything still listened.
  std::this_thread::sleep_for(250ms);
  Settle();
  EXPECT_FALSE(called);
}

// The transport takes every call's form from the table: a request it does not list is never sent.
TEST_F(HttpClientTest, ARequestOutsideTheCallTableIsRefusedUnsent) {
  LoopbackPeer peer([](const RawRequest&, int fd) {
    LoopbackPeer::Send(fd, 200, R"({"code":200,"data":{}})");
    return true;
  });
  HttpClient* http = MakeClient(peer);
  std::vector<bool> got;
  auto note = [&](bool ok, const std::optional<LoginResponse>&) { got.push_back(ok); };
  http->POST<LoginResponse>("lw/not/a/call", std::string("{}"), note);
  http->GET<LoginResponse>(HttpClient::URL_LOGIN, note);  // a path of the table, not with this method
  // Checked with no engine run in between: a refused call reports false before POST or GET
  // returns, and leaves nothing pending.
  EXPECT_EQ(got, (std::vector<bool>{false, false}));
  EXPECT_EQ(http->pendingCount(), 0u);
  // Gives a request sent by mistake the chance to reach the server before the list is checked.
  Settle();
  EXPECT_TRUE(peer.requests().empty());
  // Compares addresses, so a method and path listed twice would fail: one pair can only lead to
  // one entry.
  for (const auto& c : HttpClient::Calls()) EXPECT_EQ(HttpClient::FindCall(c.method, c.path), &c) << c.path;
}

}  // namespace
