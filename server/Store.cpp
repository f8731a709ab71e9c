#include "server/Store.h"

#include <sqlite3.h>

#include <chrono>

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

// Rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { ok_ = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK; }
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

}  // namespace

std::unique_ptr<Store> Store::Open(const std::filesystem::path& file, std::string* error) {
  std::unique_ptr<Store> s(new Store());
  if (sqlite3_open_v2(file.c_str(), &s->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    if (error) *error = "cannot open " + file.string() + ": " + (s->db_ ? sqlite3_errmsg(s->db_) : "out of memory");
    return nullptr;
  }
  sqlite3_busy_timeout(s->db_, 5000);
  const char* schema =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=NORMAL;"
      "PRAGMA foreign_keys=ON;"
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
      "  WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'users');";
  char* msg = nullptr;
  if (sqlite3_exec(s->db_, schema, nullptr, nullptr, &msg) != SQLITE_OK) {
    if (error) *error = "cannot set up " + file.string() + ": " + (msg ? msg : "unknown error");
    sqlite3_free(msg);
    return nullptr;
  }
  // Checkpoints (the WAL copied back with a sync) run on a thread and connection of their own, so
  // no request waits for one behind the store's lock.
  if (sqlite3_open_v2(file.c_str(), &s->checkpointDb_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) ==
      SQLITE_OK) {
    sqlite3_busy_timeout(s->checkpointDb_, 1000);
    sqlite3_exec(s->db_, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
    Store* self = s.get();
    s->checkpointer_ = std::thread([self] {
      std::unique_lock lock(self->stopMu_);
      while (!self->stop_) {
        self->stopCv_.wait_for(lock, std::chrono::milliseconds(500));
        lock.unlock();
        sqlite3_wal_checkpoint_v2(self->checkpointDb_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
      }
    });
  }
  return s;
}

Store::~Store() {
  {
    std::lock_guard lock(stopMu_);
    stop_ = true;
  }
  stopCv_.notify_all();
  if (checkpointer_.joinable()) checkpointer_.join();
  if (checkpointDb_) {
    sqlite3_wal_checkpoint_v2(checkpointDb_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_close_v2(checkpointDb_);
  }
  for (auto& [sql, st] : statements_) sqlite3_finalize(st);
  if (db_) sqlite3_close_v2(db_);
}

std::optional<UserRow> Store::UserById(int64_t id) {
  Stmt s(Prep(std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?"));
  s.Bind(1, id);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return ReadUser(s);
}

std::optional<UserRow> Store::Login(const std::string& openid, const std::string& deviceId, const std::string& token,
                                    int64_t now) {
  std::lock_guard lock(mu_);
  Transaction tx(db_);
  if (!tx.ok()) return std::nullopt;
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

std::optional<UserRow> Store::UserOfSession(const std::string& token, int64_t now, int64_t maxAgeSeconds) {
  std::lock_guard lock(mu_);
  Stmt s(Prep(std::string("SELECT ") + kUserColumns +
              " FROM sessions JOIN users ON users.id = sessions.user_id WHERE token = ? AND sessions.created >= ?"));
  s.Bind(1, token).Bind(2, now - maxAgeSeconds);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return ReadUser(s);
}

bool Store::SetSync(int64_t userId, int64_t moneyCents, int64_t coin) {
  std::lock_guard lock(mu_);
  Stmt s(Prep("UPDATE users SET money_cents = ?, coin = ? WHERE id = ?"));
  s.Bind(1, moneyCents).Bind(2, coin).Bind(3, userId);
  return s.Step() == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

bool Store::SetDays(int64_t userId, int64_t days) {
  std::lock_guard lock(mu_);
  Stmt s(Prep("UPDATE users SET days = ? WHERE id = ?"));
  s.Bind(1, days).Bind(2, userId);
  return s.Step() == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

Store::CashOutResult Store::CashOut(int64_t userId, const std::string& account, int64_t amountCents, int64_t now,
                                    int64_t repeatWindowSeconds, CashOutRow* row, bool allowNew) {
  std::lock_guard lock(mu_);
  Transaction tx(db_);
  if (!tx.ok()) return CashOutResult::Failed;
  {
    Stmt q(Prep("SELECT id, account, amount_cents, status, created FROM cashouts WHERE user_id = ? AND account = ?"
           " AND amount_cents = ? AND status = 0 AND created >= ? ORDER BY id DESC LIMIT 1"));
    q.Bind(1, userId).Bind(2, account).Bind(3, amountCents).Bind(4, now - repeatWindowSeconds);
    if (q.Step() == SQLITE_ROW) {
      if (row) *row = {q.Int(0), q.Text(1), q.Int(2), static_cast<int>(q.Int(3)), q.Int(4)};
      return CashOutResult::Repeated;
    }
  }
  if (!allowNew) return CashOutResult::NotTier;
  {
    Stmt take(Prep("UPDATE users SET money_cents = money_cents - ? WHERE id = ? AND money_cents >= ?"));
    take.Bind(1, amountCents).Bind(2, userId).Bind(3, amountCents);
    if (take.Step() != SQLITE_DONE) return CashOutResult::Failed;
    if (sqlite3_changes(db_) != 1) return CashOutResult::LowBalance;
  }
  Stmt ins(Prep("INSERT INTO cashouts(user_id, account, amount_cents, status, created) VALUES(?, ?, ?, 0, ?)"));
  ins.Bind(1, userId).Bind(2, account).Bind(3, amountCents).Bind(4, now);
  if (ins.Step() != SQLITE_DONE) return CashOutResult::Failed;
  if (row) *row = {sqlite3_last_insert_rowid(db_), account, amountCents, 0, now};
  return tx.Commit() ? CashOutResult::Recorded : CashOutResult::Failed;
}

std::vector<CashOutRow> Store::CashOuts(int64_t userId, int64_t since) {
  std::lock_guard lock(mu_);
  std::vector<CashOutRow> out;
  Stmt q(Prep("SELECT id, account, amount_cents, status, created FROM cashouts WHERE user_id = ? AND created >= ?"
         " ORDER BY id DESC LIMIT 100"));
  q.Bind(1, userId).Bind(2, since);
  while (q.Step() == SQLITE_ROW) out.push_back({q.Int(0), q.Text(1), q.Int(2), static_cast<int>(q.Int(3)), q.Int(4)});
  return out;
}

bool Store::Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

sqlite3_stmt* Store::Prep(const std::string& sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) return nullptr;
  statements_.emplace(sql, st);
  return st;
}

}  // namespace qfserver
