#pragma once
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/net/AesCbcUtil.h"

// A game server on loopback for the cash-out request: it records the decrypted bodies of the
// cash-out calls and answers them as told (accept, refuse, or keep silent past the client's
// timeout); every other call gets an empty success, or with `othersFail` a 404 (a game started
// against it then keeps what it has stored).
class CashOutPeer {
 public:
  enum class Mode { Accept, Refuse, Silent };

  explicit CashOutPeer(bool othersFail = false) {
    server_.Put("/lw/withdraw/cash", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(m_);
        auto plain = AesCbcUtil::Decipher(req.body);
        bodies_.push_back(plain ? nlohmann::json::parse(*plain, nullptr, false) : nlohmann::json());
      }
      Mode mode = mode_.load();
      if (mode == Mode::Silent) {
        for (int i = 0; i < 300 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
      }
      nlohmann::json answer = {
          {"code", mode == Mode::Accept ? 200 : 500}, {"msg", "x"}, {"data", nlohmann::json::object()}};
      res.set_content(AesCbcUtil::Encrypt(answer.dump()), "text/plain");
    });
    auto other = [othersFail](const httplib::Request&, httplib::Response& res) {
      if (othersFail) {
        res.status = 404;
        return;
      }
      nlohmann::json answer = {{"code", 200}, {"msg", ""}, {"data", nlohmann::json::object()}};
      res.set_content(AesCbcUtil::Encrypt(answer.dump()), "text/plain");
    };
    server_.Post(".*", other);
    server_.Put(".*", other);
    server_.Get(".*", other);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~CashOutPeer() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void set(Mode m) { mode_ = m; }
  void clear() {
    std::lock_guard lock(m_);
    bodies_.clear();
  }
  std::vector<nlohmann::json> bodies() {
    std::lock_guard lock(m_);
    return bodies_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<Mode> mode_{Mode::Accept};
  std::atomic<bool> stopping_{false};
  std::mutex m_;
  std::vector<nlohmann::json> bodies_;
};
