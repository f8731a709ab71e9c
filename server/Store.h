#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qfserver {

namespace sql {
class Db;
}

// A database that cannot be reached or failed mid-call. The request is answered 503 and the
// node carries on: the backend reconnects on a later call.
struct StoreUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct UserRow {
  int64_t id = 0;
  std::string openid;
  std::string deviceId;
  int64_t moneyCents = 0;  // the ledger: credited packets less cash-outs
  int64_t coin = 0;        // red-packet counter as the server walked it (credited and waiting packets)
  int64_t paidCoin = 0;    // counter up to which packets are credited; the rest wait for a verified video
  int64_t days = 0;        // active days the server counted
  int64_t created = 0;     // seconds since 1970
  int64_t loginTime = 0;
  int64_t cashouts = 0;    // cash-out requests recorded
  int64_t anomalies = 0;   // claims the ledger could not account for
};

struct CashOutRow {
  int64_t id = 0;
  std::string account;
  int64_t amountCents = 0;
  int status = 0;  // 0: waiting to be paid
  int64_t created = 0;
};

// The packet that follows red-packet counter `counter`: its amount and the counter after it (the
// same counter once the table is exhausted).
struct Packet {
  int64_t cents = 0;
  int64_t counter = 0;
};
using PacketAfter = std::function<Packet(int64_t counter)>;

// The server's storage: users, sessions, the ledger, verified rewards, active days, cash-out
// requests and login counts, on SQLite (one file) or PostgreSQL (shared by any number of nodes).
// Every operation below is one short transaction with the user's row locked, so each rule it
// checks holds against concurrent requests on this node and on every other. Operations throw
// StoreUnavailable when the database cannot be reached; the next call reconnects.
class Store {
 public:
  // "postgresql://..." / "postgres://..." or a libpq "key=value" string: PostgreSQL with a pool of
  // `connections`; anything else: a SQLite file. The schema is brought up to date; a database made
  // by a newer program is refused.
  static std::unique_ptr<Store> Open(const std::string& location, std::string* error, int connections = 32);
  static bool IsPostgres(const std::string& location);
  // The schema version this program writes.
  static constexpr int kSchemaVersion = 3;
  explicit Store(std::unique_ptr<sql::Db> db);
  ~Store();

  // False once `key` had `limit` logins in the 60 s before `now` (counted in the database, so the
  // limit holds across nodes); otherwise counts this one.
  bool AllowLogin(const std::string& key, int limit, int64_t now);

  struct LoginRules {
    int64_t sessionMaxAgeSeconds = 30 * 86400;
    int accountsPerDevice = 3;  // 0: no cap
  };
  enum class LoginResult { Ok, TooManyAccounts, Failed };
  // The user of this openid, made on first sight (unless the device id has its cap of accounts).
  // The new session replaces every older session of the device and of the user; expired sessions
  // are deleted.
  LoginResult Login(const std::string& openid, const std::string& deviceId, const std::string& token, int64_t now,
                    const LoginRules& rules, UserRow* user);
  // The user a live session token belongs to.
  std::optional<UserRow> UserOfSession(const std::string& token, int64_t now, int64_t maxAgeSeconds);
  std::optional<UserRow> User(int64_t userId);

  // A client's sync is a claim. A rise of the counter pays the packets the table gives for it: the
  // first free when the ledger is at 0 with nothing waiting, each other one against a verified
  // video not yet used, or left waiting for one (at most `maxWaiting` waiting). A counter that goes
  // down, does not follow the table, or needs more waiting packets than allowed moves nothing.
  struct SyncOutcome {
    bool ok = false;
    UserRow user;          // after the sync
    int credited = 0;      // packets credited now
    bool countRefused = false;
    bool aboveLedger = false;      // the claimed money is more than the ledger can account for
    bool firstAnomalyToday = false;  // the first anomaly of this user on this day (to be logged)
  };
  SyncOutcome Sync(int64_t userId, int64_t claimedCoin, int64_t claimedCents, const PacketAfter& packetAfter,
                   int maxWaiting, int64_t now);
  // The same for the user of a live session, found inside the sync's own transaction (one
  // transaction a call rather than two); nothing when the session is not live.
  std::optional<SyncOutcome> SyncOfSession(const std::string& token, int64_t maxAgeSeconds, int64_t claimedCoin,
                                           int64_t claimedCents, const std::function<PacketAfter(int64_t)>& walkOf,
                                           int maxWaiting, int64_t now);

  // A reward the ad network vouched for. It pays the oldest waiting packet, if any, and counts
  // toward the day's videos: the day becomes active when they reach the threshold of the user's
  // tier (`videosFirst` before the first cash-out, `videosLater` after; 0 or less counts no day).
  enum class RewardResult { Recorded, Duplicate, NoUser, Failed };
  RewardResult AddReward(const std::string& transactionId, int64_t userId, const std::string& adUnit, int64_t sentAt,
                         int64_t now, const PacketAfter& packetAfter, int videosFirst, int videosLater);

  struct CashOutRules {
    int64_t firstTierCents = 10000, laterTierCents = 20000;
    int64_t firstDays = 0, laterDays = 0;  // active days needed
    int64_t dailyCapCents = 0;             // 0: no cap
    int64_t repeatWindowSeconds = 24 * 3600;
  };
  enum class CashOutResult { Recorded, Repeated, LowBalance, NotTier, FewDays, OverCap, Failed };
  // Checks the request against the ledger and the rules and takes it off, in one transaction. The
  // same account and amount asked again while the earlier request waits (within the window) is that
  // request again, answered as it was, whatever the rules say now.
  CashOutResult CashOut(int64_t userId, const std::string& account, int64_t amountCents, int64_t now,
                        const CashOutRules& rules, CashOutRow* row);
  std::vector<CashOutRow> CashOuts(int64_t userId, int64_t since);

 private:
  std::unique_ptr<sql::Db> db_;
};

}  // namespace qfserver
