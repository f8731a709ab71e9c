/*
 * Drives the web client over real loopback sockets. Fetch sends one request and pumps engine
 * frames until its callback comes; the tests on order, cancelling and resets call Send themselves,
 * because they need several requests in flight or expect no answer. A peer's answer lambda runs on
 * that peer's threads while callbacks arrive on the test's thread, so what the lambdas use is set
 * before the first send and what they received is read through requests().
 */
#include "engine/net/WebClient.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/net/LoopbackPeer.h"
#include "support/EngineFixture.h"

using namespace qf;
using namespace qf::test;
using namespace std::chrono_literals;

namespace {

class WebClientTest : public EngineTest {
 protected:
  // Sends and pumps frames until the answer; the callback must run exactly once.
  HttpResponse Fetch(HttpRequest r, double bound = 10) {
    int calls = 0;
    HttpResponse out;
    // The callback writes to locals of this call, so the bound has to be longer than the request's
    // own timeouts: the broken exchanges below use 5 s against 1 s.
    WebClient::GetInstance()->Send(std::move(r), [&](HttpResponse& res) {
      ++calls;
      out = res;
    });
    EXPECT_TRUE(PumpUntil([&] { return calls > 0; }, bound));
    // Three more frames after the answer give a second callback the chance to show in the count.
    Engine::Get().RunFrames(3);
    EXPECT_EQ(calls, 1);
    return out;
  }
};

TEST_F(WebClientTest, SendsHeadersInOrderAndTheBodyAsGiven) {
  LoopbackPeer peer([](const RawRequest&, int fd) {
    LoopbackPeer::Send(fd, 201, "made", {{"Set-Cookie", "a=1"}, {"X-Two", "2"}});
    return true;
  });
  HttpRequest r;
  r.method = "PUT";
  r.url = peer.url("/lw/user/info");
  r.headers = {{"lang", "cn"}, {"iv", "0123"}, {"Pkg-Name", "p"}, {"Content-Type", "application/json"}};
  // The explicit length keeps the NUL: 7 bytes, where a plain literal would end at 3.
  r.body = std::string("abc\0def", 7);
  HttpResponse res = Fetch(r);
  EXPECT_FALSE(res.failed()) << res.error;
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.body, "made");
  // Looked up in two spellings, neither of them the one sent, because header names do not depend
  // on case.
  ASSERT_NE(FindHeader(res.headers, "set-cookie"), nullptr);
  EXPECT_EQ(*FindHeader(res.headers, "SET-COOKIE"), "a=1");

  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].target, "/lw/user/info");
  EXPECT_EQ(reqs[0].body, std::string("abc\0def", 7));
  // The transport may add headers of its own, so only the four given are compared, in order and
  // with their names spelled as given.
  std::vector<std::string> ours;
  for (auto& [k, v] : reqs[0].headers)
    if (k == "lang" || k == "iv" || k == "Pkg-Name" || k == "Content-Type") ours.push_back(k + "=" + v);
  EXPECT_EQ(ours, (std::vector<std::string>{"lang=cn", "iv=0123", "Pkg-Name=p", "Content-Type=application/json"}));
  // With Expect, the client would hold the body back for an interim 100 answer, which this peer
  // does not send.
  EXPECT_FALSE(reqs[0].hasHeader("Expect"));
}

TEST_F(WebClientTest, PostWithoutBodySendsNoBytes) {
  LoopbackPeer peer([](const RawRequest&, int fd) {
    LoopbackPeer::Send(fd, 200, "");
    return true;
  });
  HttpRequest r;
  r.method = "POST";
  r.url = peer.url("/x");
  Fetch(r);
  auto reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "");
}

// Every way an exchange can go wrong ends in one failure callback within the timeouts.
TEST_F(WebClientTest, BrokenExchangesFailInTime) {
  LoopbackPeer cut([](const RawRequest&, int fd) {
    LoopbackPeer::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten..");
    return false;  // closes mid-answer
  });
  // The lambda needs the very peer it is passed to, which does not exist yet. It goes through this
  // pointer, filled in before a request can reach the lambda.
  LoopbackPeer* slowPeer = nullptr;
  LoopbackPeer slow([&](const RawRequest&, int) {
    slowPeer->SleepFor(5000ms);  // never answers within the request's timeout
    return false;
  });
  slowPeer = &slow;
  // 64 chunks of 64 KiB make 4 MiB, sixteen times the limit set below. A chunked answer announces
  // no length, so the excess shows only while receiving.
  LoopbackPeer huge([](const RawRequest&, int fd) {
    LoopbackPeer::WriteAll(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::string chunk(64 * 1024, 'x');
    char size[32];
    // Chunk sizes go out in hex: 65536 is written as 10000.
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    for (int i = 0; i < 64; ++i) LoopbackPeer::WriteAll(fd, size + chunk + "\r\n");
    return false;
  });
  struct Case {
    const char* name;
    std::string url;
  } cases[] = {{"refused", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"},
               {"cut off", cut.url()},
               {"silent", slow.url()},
               {"too large", huge.url()},
               {"not a web address", "ftp://127.0.0.1/"}};
  // Both ways of running a request must report failures alike.
  for (bool offFrame : {false, true})
  for (auto& c : cases) {
    SCOPED_TRACE(offFrame ? "off the frame loop" : "in the frame loop");
    HttpRequest r;
    r.offFrame = offFrame;
    r.url = c.url;
    r.timeoutSeconds = 1;
    r.connectTimeoutSeconds = 1;
    r.maxBodyBytes = 256 * 1024;
    auto start = std::chrono::steady_clock::now();
    // The bound of 5 s lies above the 3 s checked below, so a failure that comes late is told
    // apart from one that never comes.
    HttpResponse res = Fetch(r, 5);
    EXPECT_TRUE(res.failed()) << c.name;
    // The cut off and too large answers had already delivered a 200 and some body; none of that
    // may remain in a failed response.
    EXPECT_EQ(res.status, 0) << c.name;
    EXPECT_TRUE(res.body.empty()) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << c.name;
  }
}

TEST_F(WebClientTest, CallbacksRunInTheOrderAnswersArriveAndCancelledOnesNever) {
  LoopbackPeer* self = nullptr;
  LoopbackPeer peer([&](const RawRequest& r, int fd) {
    // The peer serves each connection on its own thread, so stalling here does not hold up /fast.
    if (r.target == "/slow") self->SleepFor(300ms);
    LoopbackPeer::Send(fd, 200, r.target);
    return true;
  });
  self = &peer;
  std::vector<std::string> order;
  auto send = [&](const std::string& path) {
    HttpRequest r;
    r.url = peer.url(path);
    return WebClient::GetInstance()->Send(r, [&order](HttpResponse& res) { order.push_back(res.body); });
  };
  send("/slow");
  send("/fast");
  WebClient::Id dropped = send("/dropped");
  WebClient::GetInstance()->Cancel(dropped);
  // Cancelling counts at once: two of the three are left before a frame has run.
  EXPECT_EQ(WebClient::GetInstance()->inFlight(), 2u);
  ASSERT_TRUE(PumpUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"/fast", "/slow"}));
  Engine::Get().RunFrames(5);
  EXPECT_EQ(order.size(), 2u);
  EXPECT_EQ(WebClient::GetInstance()->inFlight(), 0u);
}

// An off-frame request runs on the client's thread; its callback still comes on the main thread, in
// a Poll, and cancelling or a reset drop it as they drop the others.
TEST_F(WebClientTest, OffFrameRequestsAnswerOnTheMainThreadAndObeyCancelAndReset) {
  LoopbackPeer* self = nullptr;
  LoopbackPeer peer([&](const RawRequest& r, int fd) {
    if (r.target == "/slow") self->SleepFor(200ms);
    LoopbackPeer::Send(fd, 200, r.target, {{"Date", "Sat, 26 Dec 2026 07:00:00 GMT"}});
    return true;
  });
  self = &peer;
  std::vector<std::string> got;
  std::thread::id caller;
  auto send = [&](const std::string& path) {
    HttpRequest r;
    r.url = peer.url(path);
    r.offFrame = true;
    return WebClient::GetInstance()->Send(r, [&](HttpResponse& res) {
      caller = std::this_thread::get_id();
      got.push_back(res.body + (FindHeader(res.headers, "date") ? " dated" : ""));
    });
  };
  send("/a");
  WebClient::GetInstance()->Cancel(send("/slow"));
  EXPECT_EQ(WebClient::GetInstance()->inFlight(), 1u);
  ASSERT_TRUE(PumpUntil([&] { return !got.empty(); }));
  EXPECT_EQ(caller, std::this_thread::get_id());
  // Longer than the peer's 200 ms stall, so the frames after it would deliver the cancelled answer
  // if it were still wanted.
  std::this_thread::sleep_for(300ms);  // the cancelled one ends meanwhile
  Engine::Get().RunFrames(5);
  EXPECT_EQ(got, (std::vector<std::string>{"/a dated"}));
  EXPECT_EQ(WebClient::GetInstance()->inFlight(), 0u);

  send("/slow");
  Engine::Get().RunFrames(2);
  Engine::Reset();
  // Set before the new engine's first frame, so that its frames run on virtual time.
  Engine::Get().SetClock(std::make_unique<VirtualClock>());
  std::this_thread::sleep_for(300ms);
  // The reset leaves no client, so one is made here for the coming frames to poll; an answer that
  // outlived the old client would have to surface there.
  WebClient::GetInstance();
  Engine::Get().RunFrames(5);
  EXPECT_EQ(got.size(), 1u) << "the one in flight at the reset never answers";
}

// A reset (a fresh scene) drops requests in flight without calling back.
TEST_F(WebClientTest, ResetDropsRequestsInFlight) {
  LoopbackPeer* self = nullptr;
  LoopbackPeer peer([&](const RawRequest&, int fd) {
    self->SleepFor(200ms);
    LoopbackPeer::Send(fd, 200, "late");
    return false;
  });
  self = &peer;
  bool called = false;
  HttpRequest r;
  r.url = peer.url();
  WebClient::GetInstance()->Send(r, [&](HttpResponse&) { called = true; });
  // Two frames get the request under way, so that the reset meets it in flight.
  Engine::Get().RunFrames(2);
  Engine::Reset();
  EXPECT_FALSE(WebClient::hasInstance());
  Engine::Get().SetClock(std::make_unique<VirtualClock>());
  // Outlasts the 200 ms stall, so the late answer has been written by the time frames run again.
  std::this_thread::sleep_for(300ms);
  Engine::Get().RunFrames(5);
  EXPECT_FALSE(called);
}

}  // namespace
