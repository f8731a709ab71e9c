#pragma once
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// A loopback proxy in front of the server that can lose answers: for a chosen call it passes the
// request on and then holds the answer past the client's timeout (the server has acted, the client
// never hears), or answers 503 without passing it on (the server is unreachable).
class LossyProxy {
 public:
  enum class Fault { None, LoseAnswer, Down };

  LossyProxy(int upstreamPort, double holdSeconds) : upstream_(upstreamPort), hold_(holdSeconds) {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
      Fault f = Take(req.method + " " + req.path);
      if (f == Fault::Down) {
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
      if (f == Fault::LoseAnswer) std::this_thread::sleep_for(std::chrono::duration<double>(hold_));
      res.status = up->status;
      for (auto& [k, v] : up->headers)
        if (k == "Set-Cookie" || k == "Date") res.set_header(k, v);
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
    server_.stop();
    thread_.join();
  }
  // The next `times` requests of "METHOD /path" meet the fault.
  void Fail(const std::string& call, Fault f, int times = 1) {
    std::lock_guard lock(mu_);
    faults_[call] = {f, times};
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int passed() const { return passed_; }

 private:
  Fault Take(const std::string& call) {
    std::lock_guard lock(mu_);
    auto it = faults_.find(call);
    if (it == faults_.end() || it->second.second <= 0) return Fault::None;
    --it->second.second;
    return it->second.first;
  }
  httplib::Server server_;
  std::thread thread_;
  int upstream_, port_ = 0;
  double hold_;
  std::mutex mu_;
  std::map<std::string, std::pair<Fault, int>> faults_;
  std::atomic<int> passed_{0};
};
