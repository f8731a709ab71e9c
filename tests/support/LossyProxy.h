#pragma once
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// A loopback proxy in front of the server that loses, delays or cuts answers. For a chosen call it
// can pass the request on and then hold the answer past the client's timeout (the server has acted,
// the client never hears), pass it on and answer late, pass it on and cut the answer after its
// headers, or answer 503 without passing it on (the server is unreachable). `SetDown` makes every
// call meet the last. A held answer (Hold) waits until the test lets it go: the server has acted
// on the request and its answer reaches the client in an order the test picks.
class LossyProxy {
 public:
  enum class Fault { None, LoseAnswer, Delay, Cut, Down, Hold };

  // `holdSeconds`: how long a lost answer is held (past the client's timeout).
  LossyProxy(int upstreamPort, double holdSeconds) : upstream_(upstreamPort), hold_(holdSeconds) {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      const auto [f, seconds] = Take(req.method + " " + req.path);
      if (f == Fault::Down) {
        ++refused_;
        res.status = 503;
        return;
      }
      httplib::Client cli("127.0.0.1", upstream_);
      cli.set_read_timeout(10);
      httplib::Headers h;
      for (auto& [k, v] : req.headers)
        if (k != "Host" && k != "Content-Length" && k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" &&
            k != "LOCAL_PORT")
          h.emplace(k, v);
      auto up = req.method == "GET"    ? cli.Get(req.target, h)
                : req.method == "PUT"  ? cli.Put(req.target, h, req.body, req.get_header_value("Content-Type"))
                                       : cli.Post(req.target, h, req.body, req.get_header_value("Content-Type"));
      if (!up) {
        res.status = 502;
        return;
      }
      ++passed_;
      if (f == Fault::LoseAnswer || f == Fault::Delay) {
        std::unique_lock lock(mu_);  // a held answer ends early when the proxy goes away
        stopped_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_; });
      }
      if (f == Fault::Hold) {
        const std::string call = req.method + " " + req.path;
        std::unique_lock lock(mu_);
        ++held_[call];
        stopped_.wait(lock, [&] { return stopping_ || released_[call] > 0; });
        if (released_[call] > 0) --released_[call];
        --held_[call];
      }
      res.status = up->status;
      for (auto& [k, v] : up->headers)
        if (k == "Set-Cookie" || k == "Date") res.set_header(k, v);
      if (f == Fault::Cut) {
        // The status line and headers go out, then the connection closes before the body.
        res.set_content_provider(up->body.size(), up->get_header_value("Content-Type"),
                                 [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
      }
      res.set_content(up->body, up->get_header_value("Content-Type"));
    };
    server_.Get(".*", serve);
    server_.Put(".*", serve);
    server_.Post(".*", serve);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~LossyProxy() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    stopped_.notify_all();
    server_.stop();
    thread_.join();
  }
  // The next `times` requests of "METHOD /path" meet the fault (after those planned before); a Delay
  // answers after `seconds`.
  void Fail(const std::string& call, Fault f, int times = 1, double seconds = 0) {
    std::lock_guard lock(mu_);
    faults_[call].push_back({f, times, f == Fault::LoseAnswer ? hold_ : seconds});
  }
  // The faults still planned for "METHOD /path" are dropped: its next request passes.
  void Pass(const std::string& call) {
    std::lock_guard lock(mu_);
    faults_.erase(call);
  }
  // Answers of "METHOD /path" held now (Hold), and letting the oldest go (in no set order when
  // several wait).
  int Held(const std::string& call) {
    std::lock_guard lock(mu_);
    return held_[call];
  }
  void Release(const std::string& call) {
    {
      std::lock_guard lock(mu_);
      ++released_[call];
    }
    stopped_.notify_all();
  }
  // Every call is refused (the server is unreachable) until this is set back.
  void SetDown(bool down) { down_ = down; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int passed() const { return passed_; }
  int refused() const { return refused_; }

 private:
  struct Planned {
    Fault fault;
    int times;
    double seconds;
  };
  std::pair<Fault, double> Take(const std::string& call) {
    if (down_) return {Fault::Down, 0};
    std::lock_guard lock(mu_);
    auto it = faults_.find(call);
    if (it == faults_.end() || it->second.empty()) return {Fault::None, 0};
    Planned& next = it->second.front();
    const std::pair<Fault, double> f{next.fault, next.seconds};
    if (--next.times <= 0) it->second.pop_front();
    return f;
  }
  httplib::Server server_;
  std::thread thread_;
  int upstream_, port_ = 0;
  double hold_;
  std::mutex mu_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::map<std::string, std::deque<Planned>> faults_;
  std::map<std::string, int> held_, released_;
  std::atomic<bool> down_{false};
  std::atomic<int> passed_{0}, refused_{0};
};
