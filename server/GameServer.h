#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/HttpServer.h"

namespace qfserver {

class Store;

struct ServerOptions {
  std::string address = "127.0.0.1";
  int port = 8765;  // 0: any free port
  // A SQLite file, or a PostgreSQL connection string ("postgresql://..." or "key=value ...").
  std::filesystem::path database = "quillfern-server.db";
  std::string aesKey, aesIv;
  std::string adPlatformToken;  // empty: the ad-platform report is refused
  nlohmann::ordered_json config;      // the configuration record served
  nlohmann::ordered_json tableA, tableB;  // the two reward tables served
  std::string tableAText, tableBText;     // their file texts, served as written when set
  int threads = 8;     // threads running calls (and the PostgreSQL pool); connections hold none
  int ioThreads = 4;   // threads reading and writing the sockets
  size_t maxBodyBytes = 64 * 1024;
  HttpLimits limits;
  // Balancers whose "X-Real-IP" header names the client (per-address limits count that address).
  std::vector<std::string> trustedProxies;   // timeouts and per-client caps (its thread counts and body size come from above)
  int64_t sessionMaxAgeSeconds = 30 * 86400;
  int64_t cashOutRepeatWindowSeconds = 24 * 3600;
  // Shared with the ad network's stand-in: the key of the reward callbacks' signatures (empty:
  // every callback is refused).
  std::string rewardCallbackSecret;
  int64_t rewardCallbackMaxAgeSeconds = 600;  // a callback signed longer ago (or ahead) is refused
  int unverifiedPacketsMax = 40;              // packets that may wait for their video's callback
  int64_t cashOutDailyCapCents = 200000;      // per user and day; 0: no cap
  int accountsPerDevice = 3;                  // 0: no cap
  int loginsPerMinutePerAddress = 300;        // 0: no limit
  int loginsPerMinutePerOpenid = 30;          // 0: no limit
  bool logRequests = true;
  std::function<int64_t()> clock;  // seconds since 1970; the system clock when empty (tests move days)
  std::function<void(const std::string&)> log;  // one line per request; standard error when empty
};

// The settings, configuration and tables a server reads from the game's settings file and data
// files. The error names the file and what is wrong.
std::optional<ServerOptions> LoadServerFiles(ServerOptions base, const std::filesystem::path& settings,
                                             const std::filesystem::path& configFile,
                                             const std::filesystem::path& tablesDir, std::string* error);

// The reference game server: the twelve calls in the game's wire format (AES-CBC Base64 bodies,
// the envelope, the session under "Set-Cookie" both ways), the configuration and reward tables,
// an HTTP date on every answer, everything kept in SQLite. Its balance is a ledger: a sync is a
// claim, paid only by the reward rows the server walks itself for packets the ad network vouched
// for ("POST /lw/ad/reward", signed server to server).
class GameServer {
 public:
  explicit GameServer(ServerOptions options);
  ~GameServer();
  GameServer(const GameServer&) = delete;
  GameServer& operator=(const GameServer&) = delete;

  // Opens the database and binds; false with the reason when either fails.
  bool Bind(std::string* error);
  int port() const { return port_; }
  // Serves until Stop (blocking).
  bool Listen();
  // Bind and serve on a thread of its own (tests).
  bool Start(std::string* error);
  void Stop();

  // The request path without the HTTP layer: method, path (no query), headers, body in; status,
  // headers and body out. The fuzz test drives this directly.
  using Reply = HttpResponse;
  Reply Handle(const std::string& method, const std::string& path,
               const std::function<std::string(const std::string&)>& header, const std::string& body,
               const std::string& query);

 private:
  struct Call;  // one request on its way through its handler
  using CallHandler = std::function<Reply(Call&)>;
  void AddRoutes();
  // Decrypts an encrypted call's body and checks its package (and its session): the refusal, if any.
  std::optional<Reply> OpenSealed(Call& c, bool session);
  static std::string SessionToken(const Call& c);
  bool SignIn(Call& c);
  // One handler per call.
  Reply ServedConfig(Call& c);
  Reply ServedTable(Call& c);
  Reply DayClock(Call& c);
  Reply AdPlatformReport(Call& c);
  Reply RewardCallback(Call& c);
  Reply Login(Call& c);
  Reply Sync(Call& c);
  Reply UserInfo(Call& c);
  Reply ActiveDays(Call& c);
  Reply PutActiveDays(Call& c);
  Reply Lucky(Call& c);
  Reply CashOutTips(Call& c);
  Reply CashOutHistory(Call& c);
  Reply CashOut(Call& c);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  ServerOptions opt_;
  Router<CallHandler> router_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<HttpServer> http_;
  std::thread thread_;
  std::mutex logMu_;
  int port_ = 0;
  void Note(const std::string& line);
  std::string ClientAddress(const HttpRequest& req) const;
};

}  // namespace qfserver
