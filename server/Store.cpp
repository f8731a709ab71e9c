#include "server/Store.h"

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace qfserver {

namespace {

// A statement from the store's cache, reset for its next use on scope exit.
class Stmt {
 public:
  explicit Stmt(sqlite3_stmt* s) : s_(s) {}
  ~Stmt() {
    if (s_) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return s_ != nullptr; }
  Stmt& Bind(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt& Bind(int i, const std::string& v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  int Step() { return s_ ? sqlite3_step(s_) : SQLITE_ERROR; }
  int64_t Int(int col) const { return sqlite3_column_int64(s_, col); }
  std::string Text(int col) const {
    const unsigned char* t = sqlite3_column_text(s_, col);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s_, col))) : "";
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

constexpr const char* kUserColumns =
    "users.id, users.openid, users.device_id, users.money_cents, users.coin, users.days, users.created,"
    " users.login_time,"
    " (SELECT COUNT(*) FROM cashouts c WHERE c.user_id = users.id)";

UserRow ReadUser(const Stmt& s) {
  UserRow u;
  u.id = s.Int(0);
  u.openid = s.Text(1);
  u.deviceId = s.Text(2);
  u.moneyCents = s.Int(3);
  u.coin = s.Int(4);
  u.days = s.Int(5);
  u.created = s.Int(6);
  u.loginTime = s.Int(7);
  u.cashouts = s.Int(8);
  return u;
}

// Rolls back unless committed. A write transaction that cannot start (the database stays locked
// past the busy time) means the store is unavailable.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {
    ok_ = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok_) throw StoreUnavailable(std::string("the database is busy: ") + sqlite3_errmsg(db));
  }
  ~Transaction() {
    if (ok_ && !done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool ok() const { return ok_; }
  bool Commit() {
    done_ = true;
    return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  sqlite3* db_;
  bool ok_ = false, done_ = false;
};


// Waits for another connection's write to finish: short sleeps first (most writes take tens of
// microseconds), for at most about five seconds.
int WaitBusy(void*, int count) {
  if (count > 10000 + 100) return 0;
  ::usleep(count < 100 ? 20 : 500);
  return 1;
}

// The schema, one step per version; step N brings a database from version N-1 to N. Applied at
// start in one transaction each.
const char* const kSqliteMigrations[] = {
    // 1: users, sessions and cash-out requests. "IF NOT EXISTS": databases made before versions
    // were counted already hold these tables.
    "CREATE TABLE IF NOT EXISTS users("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT, openid TEXT NOT NULL UNIQUE, device_id TEXT NOT NULL,"
    "  money_cents INTEGER NOT NULL DEFAULT 0, coin INTEGER NOT NULL DEFAULT 0,"
    "  days INTEGER NOT NULL DEFAULT 0, created INTEGER NOT NULL, login_time INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sessions("
    "  token TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id), created INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS cashouts("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL REFERENCES users(id),"
    "  account TEXT NOT NULL, amount_cents INTEGER NOT NULL, status INTEGER NOT NULL DEFAULT 0,"
    "  created INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS cashouts_user ON cashouts(user_id, created);"
    // User ids start at 100001.
    "INSERT INTO sqlite_sequence(name, seq) SELECT 'users', 100000"
    "  WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'users');",
};
static_assert(sizeof kSqliteMigrations / sizeof kSqliteMigrations[0] == Store::kSchemaVersion);

std::atomic<uint64_t> gStoreSerial{0};

// SQLite in WAL mode: a connection per thread that uses the store (reads run side by side; writes
// take SQLite's own lock for one short transaction), each with its prepared statements.
class SqliteStore final : public Store {
 public:
  ~SqliteStore() override;
  static std::unique_ptr<Store> Open(const std::filesystem::path& file, std::string* error);

  std::optional<UserRow> Login(const std::string& openid, const std::string& deviceId, const std::string& token,
                               int64_t now) override;
  std::optional<UserRow> UserOfSession(const std::string& token, int64_t now, int64_t maxAgeSeconds) override;
  bool SetSync(int64_t userId, int64_t moneyCents, int64_t coin) override;
  bool SetDays(int64_t userId, int64_t days) override;
  CashOutResult CashOut(int64_t userId, const std::string& account, int64_t amountCents, int64_t now,
                        int64_t repeatWindowSeconds, CashOutRow* row,
                        const std::function<bool(const UserRow&)>& isTier) override;
  std::vector<CashOutRow> CashOuts(int64_t userId, int64_t since) override;

 private:
  struct Conn {
    sqlite3* db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> statements;
    ~Conn() {
      for (auto& [sql, st] : statements) sqlite3_finalize(st);
      if (db) sqlite3_close_v2(db);
    }
  };
  SqliteStore() = default;
  static sqlite3* Connect(const std::filesystem::path& file, int flags, std::string* error);
  // This thread's connection, opened on its first use.
  Conn& C();
  sqlite3* Db() { return C().db; }
  // A prepared statement of this thread's connection, kept for the store's life.
  sqlite3_stmt* Prep(const std::string& sql);
  std::optional<UserRow> UserById(int64_t id);

  std::filesystem::path file_;
  uint64_t serial_ = 0;
  std::mutex connsMu_;
  std::vector<std::shared_ptr<Conn>> conns_;
  sqlite3* checkpointDb_ = nullptr;
  std::thread checkpointer_;
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stop_ = false;
};

thread_local std::unordered_map<uint64_t, std::weak_ptr<void>> tConns;

sqlite3* SqliteStore::Connect(const std::filesystem::path& file, int flags, std::string* error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    if (error) *error = "cannot open " + file.string() + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_busy_handler(db, WaitBusy, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; PRAGMA wal_autocheckpoint=0", nullptr,
               nullptr, nullptr);
  return db;
}

SqliteStore::Conn& SqliteStore::C() {
  auto& slot = tConns[serial_];
  if (auto held = slot.lock()) return *static_cast<Conn*>(held.get());
  auto conn = std::make_shared<Conn>();
  std::string error;
  conn->db = Connect(file_, SQLITE_OPEN_READWRITE, &error);
  if (!conn->db) throw StoreUnavailable(error);
  {
    std::lock_guard lock(connsMu_);
    conns_.push_back(conn);
  }
  slot = conn;
  return *conn;
}

std::unique_ptr<Store> SqliteStore::Open(const std::filesystem::path& file, std::string* error) {
  std::unique_ptr<SqliteStore> s(new SqliteStore());
  s->file_ = file;
  s->serial_ = ++gStoreSerial;
  sqlite3* db = Connect(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
  if (!db) return nullptr;
  auto fail = [&](const std::string& what) -> std::unique_ptr<Store> {
    if (error) *error = file.string() + ": " + what;
    sqlite3_close_v2(db);
    return nullptr;
  };
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK)
    return fail(std::string("cannot use a write-ahead log: ") + sqlite3_errmsg(db));
  // Versions: PRAGMA user_version, raised by each step in the step's own transaction.
  for (;;) {
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
      return fail(std::string("cannot lock the database: ") + sqlite3_errmsg(db));
    int version = -1;
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
      version = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    if (version < 0) return fail(std::string("not a database: ") + sqlite3_errmsg(db));
    if (version > kSchemaVersion)
      return fail("the database is of schema version " + std::to_string(version) + ", newer than this program's " +
                  std::to_string(kSchemaVersion) + "; use the program that made it");
    if (version == kSchemaVersion) {
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      break;
    }
    char* msg = nullptr;
    std::string step = std::string(kSqliteMigrations[version]) + "PRAGMA user_version=" + std::to_string(version + 1);
    if (sqlite3_exec(db, step.c_str(), nullptr, nullptr, &msg) != SQLITE_OK ||
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string what = "cannot bring the schema to version " + std::to_string(version + 1) + ": " +
                         (msg ? msg : "unknown error");
      sqlite3_free(msg);
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return fail(what);
    }
  }
  // Checkpoints (the WAL copied back with a sync) run on a thread and connection of their own, so
  // no request waits for one.
  s->checkpointDb_ = db;
  SqliteStore* self = s.get();
  s->checkpointer_ = std::thread([self] {
    std::unique_lock lock(self->stopMu_);
    while (!self->stop_) {
      self->stopCv_.wait_for(lock, std::chrono::milliseconds(500));
      lock.unlock();
      sqlite3_wal_checkpoint_v2(self->checkpointDb_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
    }
  });
  return s;
}

SqliteStore::~SqliteStore() {
  {
    std::lock_guard lock(stopMu_);
    stop_ = true;
  }
  stopCv_.notify_all();
  if (checkpointer_.joinable()) checkpointer_.join();
  conns_.clear();
  if (checkpointDb_) {
    sqlite3_wal_checkpoint_v2(checkpointDb_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_close_v2(checkpointDb_);
  }
}

std::optional<UserRow> SqliteStore::UserById(int64_t id) {
  Stmt s(Prep(std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?"));
  s.Bind(1, id);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return ReadUser(s);
}

std::optional<UserRow> SqliteStore::Login(const std::string& openid, const std::string& deviceId,
                                          const std::string& token, int64_t now) {
  Transaction tx(Db());
  {
    Stmt ins(Prep("INSERT INTO users(openid, device_id, created, login_time) VALUES(?, ?, ?, ?)"
             " ON CONFLICT(openid) DO UPDATE SET device_id = excluded.device_id, login_time = excluded.login_time"));
    ins.Bind(1, openid).Bind(2, deviceId).Bind(3, now).Bind(4, now);
    if (ins.Step() != SQLITE_DONE) return std::nullopt;
  }
  int64_t id = 0;
  {
    Stmt q(Prep("SELECT id FROM users WHERE openid = ?"));
    q.Bind(1, openid);
    if (q.Step() != SQLITE_ROW) return std::nullopt;
    id = q.Int(0);
  }
  {
    Stmt ins(Prep("INSERT INTO sessions(token, user_id, created) VALUES(?, ?, ?)"));
    ins.Bind(1, token).Bind(2, id).Bind(3, now);
    if (ins.Step() != SQLITE_DONE) return std::nullopt;
  }
  auto user = UserById(id);
  if (!user || !tx.Commit()) return std::nullopt;
  return user;
}

std::optional<UserRow> SqliteStore::UserOfSession(const std::string& token, int64_t now, int64_t maxAgeSeconds) {
  Stmt s(Prep(std::string("SELECT ") + kUserColumns +
              " FROM sessions JOIN users ON users.id = sessions.user_id WHERE token = ? AND sessions.created >= ?"));
  s.Bind(1, token).Bind(2, now - maxAgeSeconds);
  int rc = s.Step();
  if (rc == SQLITE_ROW) return ReadUser(s);
  if (rc != SQLITE_DONE) throw StoreUnavailable(sqlite3_errmsg(Db()));
  return std::nullopt;
}

bool SqliteStore::SetSync(int64_t userId, int64_t moneyCents, int64_t coin) {
  Stmt s(Prep("UPDATE users SET money_cents = ?, coin = ? WHERE id = ?"));
  s.Bind(1, moneyCents).Bind(2, coin).Bind(3, userId);
  return s.Step() == SQLITE_DONE && sqlite3_changes(Db()) == 1;
}

bool SqliteStore::SetDays(int64_t userId, int64_t days) {
  Stmt s(Prep("UPDATE users SET days = ? WHERE id = ?"));
  s.Bind(1, days).Bind(2, userId);
  return s.Step() == SQLITE_DONE && sqlite3_changes(Db()) == 1;
}

Store::CashOutResult SqliteStore::CashOut(int64_t userId, const std::string& account, int64_t amountCents,
                                          int64_t now, int64_t repeatWindowSeconds, CashOutRow* row,
                                          const std::function<bool(const UserRow&)>& isTier) {
  // BEGIN IMMEDIATE holds the database's write lock: the checks and the debit see no other writer.
  Transaction tx(Db());
  {
    Stmt q(Prep("SELECT id, account, amount_cents, status, created FROM cashouts WHERE user_id = ? AND account = ?"
           " AND amount_cents = ? AND status = 0 AND created >= ? ORDER BY id DESC LIMIT 1"));
    q.Bind(1, userId).Bind(2, account).Bind(3, amountCents).Bind(4, now - repeatWindowSeconds);
    if (q.Step() == SQLITE_ROW) {
      if (row) *row = {q.Int(0), q.Text(1), q.Int(2), static_cast<int>(q.Int(3)), q.Int(4)};
      return CashOutResult::Repeated;
    }
  }
  auto user = UserById(userId);
  if (!user) return CashOutResult::Failed;
  if (!isTier(*user)) return CashOutResult::NotTier;
  {
    Stmt take(Prep("UPDATE users SET money_cents = money_cents - ? WHERE id = ? AND money_cents >= ?"));
    take.Bind(1, amountCents).Bind(2, userId).Bind(3, amountCents);
    if (take.Step() != SQLITE_DONE) return CashOutResult::Failed;
    if (sqlite3_changes(Db()) != 1) return CashOutResult::LowBalance;
  }
  Stmt ins(Prep("INSERT INTO cashouts(user_id, account, amount_cents, status, created) VALUES(?, ?, ?, 0, ?)"));
  ins.Bind(1, userId).Bind(2, account).Bind(3, amountCents).Bind(4, now);
  if (ins.Step() != SQLITE_DONE) return CashOutResult::Failed;
  if (row) *row = {sqlite3_last_insert_rowid(Db()), account, amountCents, 0, now};
  return tx.Commit() ? CashOutResult::Recorded : CashOutResult::Failed;
}

std::vector<CashOutRow> SqliteStore::CashOuts(int64_t userId, int64_t since) {
  std::vector<CashOutRow> out;
  Stmt q(Prep("SELECT id, account, amount_cents, status, created FROM cashouts WHERE user_id = ? AND created >= ?"
         " ORDER BY id DESC LIMIT 100"));
  q.Bind(1, userId).Bind(2, since);
  while (q.Step() == SQLITE_ROW) out.push_back({q.Int(0), q.Text(1), q.Int(2), static_cast<int>(q.Int(3)), q.Int(4)});
  return out;
}

sqlite3_stmt* SqliteStore::Prep(const std::string& sql) {
  Conn& c = C();
  auto it = c.statements.find(sql);
  if (it != c.statements.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(c.db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
    throw StoreUnavailable(std::string("cannot prepare a statement: ") + sqlite3_errmsg(c.db));
  c.statements.emplace(sql, st);
  return st;
}

}  // namespace

bool Store::IsPostgres(const std::string& location) {
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0 ||
         location.find("dbname=") != std::string::npos || location.find("host=") != std::string::npos;
}

std::unique_ptr<Store> OpenSqliteStore(const std::filesystem::path& file, std::string* error) {
  return SqliteStore::Open(file, error);
}

std::unique_ptr<Store> Store::Open(const std::string& location, std::string* error, int connections) {
  if (IsPostgres(location)) return OpenPostgresStore(location, connections, error);
  return OpenSqliteStore(location, error);
}

}  // namespace qfserver
