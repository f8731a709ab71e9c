#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/net/WebClient.h"

namespace qf::test {

// One request as it arrived on the wire.
struct RawRequest {
  std::string method, target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;
  bool hasHeader(const std::string& name) const {
    for (auto& h : headers)
      if (h.first == name) return true;
    return false;
  }
};

// A scripted HTTP peer on 127.0.0.1 (an ephemeral port) for transport tests: it reads each request
// whole and answers with what `answer` writes to the socket, so tests see the exact header order
// and can cut answers off, stall or flood. A thread per connection; every wait is bounded.
class LoopbackPeer {
 public:
  // Writes the answer to the socket; return false to close the connection after it.
  using Answer = std::function<bool(const RawRequest&, int fd)>;

  explicit LoopbackPeer(Answer answer) : answer_(std::move(answer)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~LoopbackPeer() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<RawRequest> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // Writes a whole answer: status line, headers, Content-Length and body.
  static void Send(int fd, int status, const std::string& body,
                   const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    for (auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    WriteAll(fd, out);
  }
  static void WriteAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  // Whether the stop flag came while waiting (answers that stall use this to end in time).
  bool SleepFor(std::chrono::milliseconds ms) {
    auto end = std::chrono::steady_clock::now() + ms;
    while (!stop_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return stop_;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      workers_.emplace_back([this, fd] {
        Serve(fd);
        ::close(fd);
      });
    }
    for (auto& w : workers_) w.join();
  }
  void Serve(int fd) {
    std::string buf;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      RawRequest r;
      size_t used = 0;
      if (Parse(buf, r, used)) {
        buf.erase(0, used);
        {
          std::lock_guard lock(mu_);
          requests_.push_back(r);
        }
        if (!answer_(r, fd)) return;
        continue;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char tmp[4096];
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) return;
      buf.append(tmp, static_cast<size_t>(n));
    }
  }
  static bool Parse(const std::string& buf, RawRequest& r, size_t& used) {
    size_t end = buf.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    size_t lineEnd = buf.find("\r\n");
    std::string first = buf.substr(0, lineEnd);
    size_t s1 = first.find(' '), s2 = first.rfind(' ');
    r.method = first.substr(0, s1);
    r.target = first.substr(s1 + 1, s2 - s1 - 1);
    size_t length = 0;
    size_t pos = lineEnd + 2;
    while (pos < end) {
      size_t e = buf.find("\r\n", pos);
      std::string line = buf.substr(pos, e - pos);
      size_t c = line.find(':');
      std::string k = line.substr(0, c), v = line.substr(c + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      r.headers.push_back({k, v});
      if (k == "Content-Length") length = std::stoul(v);
      pos = e + 2;
    }
    if (buf.size() < end + 4 + length) return false;
    r.body = buf.substr(end + 4, length);
    used = end + 4 + length;
    return true;
  }

  Answer answer_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;  // one per connection, joined when stopping
  std::mutex mu_;
  std::vector<RawRequest> requests_;
};

// Runs frames (the web client polls in each) until `done` holds or `seconds` of real time passed.
inline bool PumpUntil(const std::function<bool()>& done, double seconds = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    WebClient::GetInstance()->WaitForActivity(0.005);
    Engine::Get().Tick();
  }
  return true;
}

// A port with nothing listening on it (bound, then closed).
inline int ClosedPort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

}  // namespace qf::test
