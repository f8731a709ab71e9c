// The server on a loopback port: the HTTP layer around the request path.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "ServerFixture.h"

namespace {

// Sends raw bytes on a new connection and closes it without reading (a client that goes away).
void SendAndDrop(int port, const std::string& bytes) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::close(s);
}

TEST_F(ServerTest, EveryAnswerCarriesADateAndTheLogHoldsNoSecrets) {
  int port = StartOnLoopback();
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2);
  client.set_read_timeout(5);
  std::string cookie = Login("dev-a");
  for (const char* path : {"/", "/api/quillfern/config?app_version_code=1", "/nowhere", "/lw/withdraw/lucky"}) {
    auto res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_TRUE(res->has_header("Date")) << path;
    EXPECT_NE(res->get_header_value("Date").find(" GMT"), std::string::npos);
  }
  // A known call asked with the wrong method says which it takes.
  auto wrong = client.Get("/lw/withdraw/cash");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 405);
  EXPECT_EQ(wrong->get_header_value("Allow"), "PUT, POST");
  auto res = client.Post("/adplatform/v1.1/user_actions/add?access_token=" + options.adPlatformToken, "x", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  res = client.Post("/lw/withdraw/lucky", httplib::Headers{{"Set-Cookie", cookie}}, "", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Set-Cookie"), cookie);

  auto lines = LogOf(7);
  ASSERT_EQ(lines.size(), 7u);
  // In any order: a line is written after its answer went out, and the client went on at once.
  for (const char* start : {"GET / 200 ", "GET /nowhere 404 ", "GET /api/quillfern/config 200 ", "GET /lw/withdraw/lucky 405 "})
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }), 1)
        << start;
  for (auto& l : lines) {
    EXPECT_EQ(l.find(options.adPlatformToken), std::string::npos) << l;
    EXPECT_EQ(l.find(cookie.substr(6, 32)), std::string::npos) << l;
    EXPECT_EQ(l.find(options.aesKey), std::string::npos) << l;
  }
}

// Huge, cut-off and garbage requests are refused or dropped and the server serves the next client.
TEST_F(ServerTest, BadRequestsDoNotStopTheServer) {
  options.maxBodyBytes = 16 * 1024;
  int port = StartOnLoopback();
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2);
  client.set_read_timeout(5);

  auto huge = client.Put("/lw/user/info", std::string(1 << 20, 'A'), "application/json");
  if (huge) {
    EXPECT_EQ(huge->status, 413);  // or the connection was cut while sending: both refuse it
  }
  SendAndDrop(port, "PUT /lw/user/info HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\nonly a little");
  SendAndDrop(port, std::string("\x16\x03\x01\x02\x00garbage\r\n\r\n", 16));
  SendAndDrop(port, "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n");
  SendAndDrop(port, "POST /lw/auth HTTP/1.1\r\nContent-Length: -4\r\n\r\n");

  httplib::Client after("127.0.0.1", port);
  after.set_connection_timeout(2);
  after.set_read_timeout(5);
  auto res = after.Get("/api/quillfern/config");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  res = after.Post("/lw/withdraw/lucky", "garbage", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);  // an encrypted refusal envelope
  EXPECT_FALSE(res->body.empty());
}

}  // namespace

// The browser build's page comes from another origin and may neither send nor read Set-Cookie: the
// server answers its preflights, lets it read every answer, and takes the session in X-Qf-Session.
TEST_F(ServerTest, PagesOfOtherOriginsMayCallWithTheSessionInAHeaderOfItsOwn) {
  int port = StartOnLoopback();
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2);
  client.set_read_timeout(5);
  std::string cookie = Login("dev-web");
  auto pre = client.Options("/lw/withdraw/lucky", httplib::Headers{{"Origin", "http://127.0.0.1:1"},
                                                                   {"Access-Control-Request-Method", "POST"},
                                                                   {"Access-Control-Request-Headers", "x-qf-session"}});
  ASSERT_TRUE(pre);
  EXPECT_EQ(pre->status, 204);
  EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Origin"), "*");
  EXPECT_NE(pre->get_header_value("Access-Control-Allow-Methods").find("POST"), std::string::npos);
  EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Headers"), "x-qf-session");

  // The answer's envelope code: 401 without a usable session.
  auto code = [&](const httplib::Result& r) {
    auto bytes = qf::crypto::Base64Decode(r->body);
    auto text = bytes ? qf::crypto::Aes128CbcDecrypt(options.aesKey, options.aesIv, *bytes) : std::nullopt;
    return Json::parse(text ? *text : r->body, nullptr, false).value("code", -1);
  };
  const std::string body = Seal("{}");
  auto res = client.Post("/lw/withdraw/lucky", httplib::Headers{{"X-Qf-Session", cookie}}, body, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(code(res), 200) << "the session in the page's header counts";
  EXPECT_EQ(res->get_header_value("X-Qf-Session"), cookie);
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*");
  const std::string exposed = res->get_header_value("Access-Control-Expose-Headers");
  EXPECT_NE(exposed.find("X-Qf-Session"), std::string::npos);
  EXPECT_NE(exposed.find("Date"), std::string::npos) << "the day clock reads the date";

  res = client.Post("/lw/withdraw/lucky", body, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(code(res), 401);
  EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), "*") << "the page can read a refusal too";
}
