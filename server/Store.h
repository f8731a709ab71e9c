#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qfserver {

struct UserRow {
  int64_t id = 0;
  std::string openid;
  std::string deviceId;
  int64_t moneyCents = 0;
  int64_t coin = 0;
  int64_t days = 0;
  int64_t created = 0;    // seconds since 1970
  int64_t loginTime = 0;
  int64_t cashouts = 0;   // cash-out requests recorded
};

struct CashOutRow {
  int64_t id = 0;
  std::string account;
  int64_t amountCents = 0;
  int status = 0;  // 0: waiting to be paid
  int64_t created = 0;
};

// The server's storage: users, sessions, balances, red-packet counts, active days and cash-out
// requests in one SQLite file (WAL). One connection behind a lock: every operation is one
// transaction, so concurrent handlers see whole updates.
class Store {
 public:
  static std::unique_ptr<Store> Open(const std::filesystem::path& file, std::string* error);
  ~Store();

  // The user of this device, made on first sight; a new session token is stored for it.
  std::optional<UserRow> Login(const std::string& openid, const std::string& deviceId, const std::string& token,
                               int64_t now);
  // The user a live session token belongs to.
  std::optional<UserRow> UserOfSession(const std::string& token, int64_t now, int64_t maxAgeSeconds);
  bool SetSync(int64_t userId, int64_t moneyCents, int64_t coin);
  bool SetDays(int64_t userId, int64_t days);

  enum class CashOutResult { Recorded, Repeated, LowBalance, NotTier, Failed };
  // Records a cash-out and takes it from the balance, in one transaction. The same account and
  // amount asked again while the earlier request waits (within `repeatWindowSeconds`) is that
  // request again, not a new one. With `allowNew` false only such a repeat is accepted (NotTier
  // otherwise): the amount is no longer the user's tier, but may be the tier the request was made in.
  CashOutResult CashOut(int64_t userId, const std::string& account, int64_t amountCents, int64_t now,
                        int64_t repeatWindowSeconds, CashOutRow* row, bool allowNew = true);
  std::vector<CashOutRow> CashOuts(int64_t userId, int64_t since);

 private:
  Store() = default;
  bool Exec(const char* sql);
  // A prepared statement kept for the store's life (callers hold mu_).
  sqlite3_stmt* Prep(const std::string& sql);
  std::optional<UserRow> UserById(int64_t id);
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  std::mutex mu_;
  sqlite3* checkpointDb_ = nullptr;
  std::thread checkpointer_;
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stop_ = false;
};

}  // namespace qfserver
