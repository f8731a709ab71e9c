// The server on loopback while clients hold connections open doing nothing, or drip a request a
// byte at a time: real clients are still served, a burst of logins all get their session, and
// the per-address cap turns a greedy address away. Bounded: every loop stops by itself.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <thread>

#include "ServerFixture.h"

namespace {

void RaiseDescriptorLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

// A connection from the loopback address `from` (127.0.0.X) that sends nothing; -1 on failure.
int Connect(const char* from, int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, from, &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(port));
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Whether the server closed the connection within `ms` (a read sees the end, or a reset).
bool ClosedWithin(int s, int ms) {
  pollfd p{s, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return false;
  char c[256];
  ssize_t n = ::recv(s, c, sizeof c, MSG_DONTWAIT);
  return n <= 0;
}

struct Sockets {
  std::vector<int> fds;
  ~Sockets() {
    for (int s : fds) ::close(s);
  }
};

TEST_F(ServerTest, IdleAndDrippingConnectionsDoNotStarveRealClients) {
  RaiseDescriptorLimit();
  options.threads = 8;
  options.ioThreads = 2;
  options.limits.headerTimeoutMs = 1500;
  options.logRequests = false;
  int port = StartOnLoopback();

  // 2,000 idle connections spread over four addresses (under the per-address cap), 200 that drip.
  Sockets idle, drip;
  const char* idleFrom[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (int i = 0; i < 2000; ++i) {
    int s = Connect(idleFrom[i % 4], port);
    ASSERT_GE(s, 0) << "idle connection " << i;
    idle.fds.push_back(s);
  }
  for (int i = 0; i < 200; ++i) {
    int s = Connect("127.0.0.6", port);
    ASSERT_GE(s, 0);
    drip.fds.push_back(s);
  }
  std::atomic<bool> done{false};
  std::thread dripper([&] {
    const std::string request = "PUT /lw/user/info HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    for (size_t i = 0; i < 40 && !done; ++i) {  // at most 40 bytes, one every 100 ms
      for (int s : drip.fds) ::send(s, &request[i % request.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  // 50 real clients, each signing in and syncing on a kept-alive connection.
  std::atomic<int> served{0}, failed{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 50; ++c) {
    clients.emplace_back([&, c] {
      const std::string cookie = Login("real-" + std::to_string(c));
      httplib::Client cli("127.0.0.1", port);
      cli.set_keep_alive(true);
      cli.set_connection_timeout(2);
      cli.set_read_timeout(2);
      httplib::Headers h{{"Set-Cookie", cookie}};
      const std::string body = Seal(R"({"coin":"1","coin_today":"0","money":"1.5","money_today":"0"})");
      for (int i = 0; i < 20; ++i) {
        auto res = cli.Put("/lw/user/info", h, body, "application/json;charset=utf-8");
        (res && res->status == 200 ? served : failed)++;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(served.load(), 50 * 20);

  // A drip never finishes its header: the header time closes it, whatever it still sends.
  int closed = 0;
  for (int s : drip.fds) closed += ClosedWithin(s, 4000) ? 1 : 0;
  done = true;
  dripper.join();
  EXPECT_EQ(closed, 200);
  // The idle ones are still open (their idle time is a minute), and served nothing.
  EXPECT_FALSE(ClosedWithin(idle.fds.front(), 0));
}

TEST_F(ServerTest, FiveHundredLoginsAtOnceAllGetASession) {
  RaiseDescriptorLimit();
  // Five hundred players, who on loopback share one address: no per-address login limit here.
  options.loginsPerMinutePerAddress = 0;
  options.threads = 8;
  options.ioThreads = 2;
  options.logRequests = false;
  int port = StartOnLoopback();
  std::atomic<int> ok{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> clients;
  const std::string device = R"({"platform":0,"openid":"burst-%","device_id":"burst-%","master_pk_name":"com.quillfern.puzzle"})";
  for (int c = 0; c < 500; ++c) {
    std::string json = device;
    for (size_t at; (at = json.find('%')) != std::string::npos;) json.replace(at, 1, std::to_string(c));
    std::string body = Seal(json);
    clients.emplace_back([&, body] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_connection_timeout(5);
      cli.set_read_timeout(10);
      while (!go) std::this_thread::yield();
      auto res = cli.Post("/lw/auth", body, "application/json;charset=utf-8");
      if (res && res->status == 200 && res->get_header_value("Set-Cookie").rfind("qfsid=", 0) == 0) ++ok;
    });
  }
  go = true;
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), 500);
}

TEST_F(ServerTest, AnAddressOverItsShareIsTurnedAway) {
  options.limits.maxConnectionsPerAddress = 3;
  int port = StartOnLoopback();
  Sockets held;
  for (int i = 0; i < 3; ++i) held.fds.push_back(Connect("127.0.0.7", port));
  int extra = Connect("127.0.0.7", port);
  ASSERT_GE(extra, 0);  // the kernel accepts; the server closes it at once
  held.fds.push_back(extra);
  EXPECT_TRUE(ClosedWithin(extra, 2000));
  EXPECT_FALSE(ClosedWithin(held.fds[0], 200));
  // Another address is served as usual.
  httplib::Client cli("127.0.0.1", port);
  cli.set_connection_timeout(2);
  cli.set_read_timeout(2);
  auto res = cli.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

}  // namespace
