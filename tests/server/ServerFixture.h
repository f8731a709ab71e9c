#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/net/Crypto.h"
#include "server/GameServer.h"
#include "support/TempDir.h"

// The server options of the source tree's development settings, configuration and tables, over
// `base` (its database, threads and log).
inline std::optional<qfserver::ServerOptions> DevelopmentServerOptions(qfserver::ServerOptions base,
                                                                       std::string* err) {
  return qfserver::LoadServerFiles(std::move(base), std::string(QF_SOURCE_DIR) + "/config/quillfern.conf",
                                   std::string(QF_SOURCE_DIR) + "/server/data/config.json",
                                   std::string(QF_SOURCE_DIR) + "/assets/Resources/File", err);
}

// A reference server over a fresh database, with the development settings of the source tree. It
// is driven through its request path directly, or started on a loopback port.
class ServerTest : public ::testing::Test {
 protected:
  using Json = nlohmann::json;
  struct Result {
    int status = 0;
    Json envelope;        // the decrypted (or plain) answer
    std::string cookie;   // the answer's Set-Cookie, if any
    std::string raw;
  };

  void SetUp() override {
    std::string err;
    auto o = DevelopmentServerOptions(BaseOptions(), &err);
    ASSERT_TRUE(o) << err;
    options = *o;
    options.clock = [this] { return clockNow; };
  }
  void TearDown() override {
    if (server) server->Stop();
  }
  qfserver::ServerOptions BaseOptions() {
    qfserver::ServerOptions o;
    o.port = 0;
    o.database = dir / "server.db";
    o.threads = 8;
    o.clock = [this] { return clockNow; };
    o.log = [this](const std::string& line) {
      std::lock_guard lock(logMu);
      log.push_back(line);
    };
    return o;
  }
  // Makes the server from `options` (adjust them before the first call) and binds it.
  qfserver::GameServer& Server() {
    if (!server) {
      server = std::make_unique<qfserver::GameServer>(options);
      std::string err;
      EXPECT_TRUE(server->Bind(&err)) << err;
    }
    return *server;
  }
  int StartOnLoopback() {
    server = std::make_unique<qfserver::GameServer>(options);
    std::string err;
    EXPECT_TRUE(server->Start(&err)) << err;
    return server->port();
  }

  std::string Seal(const std::string& text) {
    return qf::crypto::Base64Encode(*qf::crypto::Aes128CbcEncrypt(options.aesKey, options.aesIv, text));
  }
  // One call through the request path, the body given as JSON text (sealed) or raw.
  Result CallRaw(const std::string& method, const std::string& path, const std::string& body,
                 const std::string& cookie = "", const std::string& query = "") {
    auto reply = Server().Handle(
        method, path, [&](const std::string& h) { return h == "Set-Cookie" ? cookie : std::string(); }, body, query);
    Result r;
    r.status = reply.status;
    r.raw = reply.body;
    for (auto& [k, v] : reply.headers)
      if (k == "Set-Cookie") r.cookie = v;
    auto bytes = qf::crypto::Base64Decode(reply.body);
    auto text = bytes ? qf::crypto::Aes128CbcDecrypt(options.aesKey, options.aesIv, *bytes) : std::nullopt;
    try {
      r.envelope = Json::parse(text ? *text : reply.body);
    } catch (...) {
      r.envelope = nullptr;
    }
    return r;
  }
  Result Call(const std::string& method, const std::string& path, const std::string& json = "{}",
              const std::string& cookie = "") {
    return CallRaw(method, path, json.empty() ? "" : Seal(json), cookie);
  }
  // Signs a device in; returns its cookie and fills its user id.
  std::string Login(const std::string& device, int64_t* userId = nullptr) {
    Result r = Call("POST", "/lw/auth", R"({"platform":0,"openid":")" + device + R"(","device_id":")" + device +
                                            R"(","master_pk_name":"com.quillfern.puzzle"})");
    EXPECT_EQ(r.envelope["code"], 200) << r.envelope.dump();
    if (userId) *userId = r.envelope["data"]["user_id"].get<int64_t>();
    return r.cookie;
  }
  // A rewarded video as the ad network confirms it: the signed callback, as plain JSON.
  int Reward(int64_t userId, const std::string& txid, int64_t sentAt = -1, const std::string& secret = "") {
    const int64_t t = sentAt >= 0 ? sentAt : Now();
    const std::string user = std::to_string(userId), unit = "a5fb609f29cd87";
    Json body{{"user_id", user}, {"ad_unit", unit}, {"trans_id", txid}, {"time", t},
              {"sign", qf::crypto::HmacSha256Hex(secret.empty() ? options.rewardCallbackSecret : secret,
                                                 user + ":" + unit + ":" + txid + ":" + std::to_string(t))}};
    return Server().Handle("POST", "/lw/ad/reward", [](const std::string&) { return std::string(); }, body.dump(), "")
        .status;
  }
  // A sync claim; returns the answer's data (the ledger).
  Json Sync(const std::string& cookie, int64_t coin, const std::string& money) {
    Result r = Call("PUT", "/lw/user/info",
                    R"({"coin":")" + std::to_string(coin) + R"(","coin_today":"0","money":")" + money + R"(","money_today":"0"})",
                    cookie);
    EXPECT_EQ(r.envelope["code"], 200) << r.envelope.dump();
    return r.envelope["data"];
  }
  // Opens `packets` red packets honestly from counter `coin` at ledger `cents` (group 1 table):
  // a confirmed video for each but a free first one, then the sync. Returns the ledger's answer.
  Json Earn(const std::string& cookie, int64_t userId, int packets, int64_t* coin) {
    Json data;
    for (int i = 0; i < packets; ++i) {
      const bool free = *coin == 0 && i == 0;
      if (!free) {
        EXPECT_EQ(Reward(userId, "tx-" + std::to_string(userId) + "-" + std::to_string(++txCount)), 200);
      }
      ++*coin;
      data = Sync(cookie, *coin, "0");
    }
    return data;
  }
  int64_t Now() const { return clockNow; }
  // A short table that reaches the cash-out amounts in a few packets.
  static void UseTable(nlohmann::ordered_json* table, std::string* text) {
    *table = nlohmann::ordered_json::array();
    const double rewards[] = {28, 40, 40, 60, 70, 80, 90, 100};
    for (int i = 0; i < 8; ++i) table->push_back({{"id", i + 1}, {"index", i}, {"reward", rewards[i]}, {"money", 0}, {"time", 0}, {"withdraw", 100}});
    text->clear();
  }
  std::vector<std::string> Log() {
    std::lock_guard lock(logMu);
    return log;
  }
  // A request's line is written after its answer went out: wait (bounded) for the first n lines.
  std::vector<std::string> LogOf(size_t n) {
    for (int i = 0; i < 300; ++i) {
      {
        std::lock_guard lock(logMu);
        if (log.size() >= n) return log;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Log();
  }

  qf::test::TempDir dir;
  qfserver::ServerOptions options;
  std::unique_ptr<qfserver::GameServer> server;
  std::mutex logMu;
  std::vector<std::string> log;
  int64_t clockNow = 1766700000;  // a fixed day; tests move it
  int txCount = 0;
};
