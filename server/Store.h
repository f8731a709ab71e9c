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

// A database that cannot be reached or failed mid-call. The request is answered 503 and the
// node carries on: the backend reconnects on a later call.
struct StoreUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The server's storage: users, sessions, balances, red-packet counts, active days and cash-out
// requests. Every operation is one short transaction, so concurrent calls, on one node or on
// many sharing a PostgreSQL database, see whole updates; rules that must hold together are checked
// inside that transaction on locked rows. Operations may throw StoreUnavailable.
class Store {
 public:
  // "postgresql://..." or "postgres://..." or a libpq "key=value" string: PostgreSQL (a pool of
  // connections); anything else is a SQLite file (a connection per thread). The schema is brought
  // up to date; a database made by a newer program is refused.
  // `connections`: the PostgreSQL pool's size (the calls that can wait on the database at once).
  static std::unique_ptr<Store> Open(const std::string& location, std::string* error, int connections = 32);
  static bool IsPostgres(const std::string& location);
  virtual ~Store() = default;

  // The schema version this program writes.
  static constexpr int kSchemaVersion = 1;

  // The user of this device, made on first sight; a new session token is stored for it.
  virtual std::optional<UserRow> Login(const std::string& openid, const std::string& deviceId,
                                       const std::string& token, int64_t now) = 0;
  // The user a live session token belongs to.
  virtual std::optional<UserRow> UserOfSession(const std::string& token, int64_t now, int64_t maxAgeSeconds) = 0;
  virtual bool SetSync(int64_t userId, int64_t moneyCents, int64_t coin) = 0;
  virtual bool SetDays(int64_t userId, int64_t days) = 0;

  enum class CashOutResult { Recorded, Repeated, LowBalance, NotTier, Failed };
  // Records a cash-out and takes it from the balance, in one transaction with the user's row
  // locked. The same account and amount asked again while the earlier request waits (within
  // `repeatWindowSeconds`) is that request again, not a new one. A new request needs
  // `isTier(locked user)` true (NotTier otherwise): the tier is decided on the row as locked, so
  // two requests at once cannot both take the first cash-out's tier.
  virtual CashOutResult CashOut(int64_t userId, const std::string& account, int64_t amountCents, int64_t now,
                                int64_t repeatWindowSeconds, CashOutRow* row,
                                const std::function<bool(const UserRow&)>& isTier) = 0;
  virtual std::vector<CashOutRow> CashOuts(int64_t userId, int64_t since) = 0;
};

std::unique_ptr<Store> OpenSqliteStore(const std::filesystem::path& file, std::string* error);
std::unique_ptr<Store> OpenPostgresStore(const std::string& conninfo, int connections, std::string* error);

}  // namespace qfserver
