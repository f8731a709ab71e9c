// The store's SQLite backend: one file in WAL mode, a connection per thread that uses it (reads
// run side by side; a write transaction takes SQLite's own lock for its short length), each with
// its statements prepared once.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "server/Sql.h"
#include "server/Store.h"

namespace qfserver::sql {

namespace {

// Waits for another connection's write to finish: short sleeps first (most writes take tens of
// microseconds), for about five seconds in all.
int WaitBusy(void*, int count) {
  if (count > 10100) return 0;
  ::usleep(count < 100 ? 20 : 500);
  return 1;
}

bool HasColumn(sqlite3* db, const char* table, const char* column) {
  sqlite3_stmt* q = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(db, (std::string("PRAGMA table_info(") + table + ")").c_str(), -1, &q, nullptr) == SQLITE_OK)
    while (sqlite3_step(q) == SQLITE_ROW)
      found = found || std::string(reinterpret_cast<const char*>(sqlite3_column_text(q, 1))) == column;
  sqlite3_finalize(q);
  return found;
}

// The schema steps; step N brings a database from version N-1 to N (PRAGMA user_version).
// Databases made before versions were counted are at 0 and may already hold some of it: the steps
// make only what is missing.
std::string Step(sqlite3* db, int to) {
  switch (to) {
    case 1:
      return "CREATE TABLE IF NOT EXISTS users("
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
    case 2: {
      // The ledger: what the server walked and credited, and the videos the ad network confirmed.
      std::string s;
      struct Column {
        const char* name;
        const char* sql;
      } columns[] = {
          // Every packet of an older database counts as credited.
          {"paid_coin", "ALTER TABLE users ADD COLUMN paid_coin INTEGER NOT NULL DEFAULT 0; UPDATE users SET paid_coin = coin;"},
          {"anomalies", "ALTER TABLE users ADD COLUMN anomalies INTEGER NOT NULL DEFAULT 0;"},
          {"anomaly_day", "ALTER TABLE users ADD COLUMN anomaly_day INTEGER NOT NULL DEFAULT -1;"},
          {"active_day", "ALTER TABLE users ADD COLUMN active_day INTEGER NOT NULL DEFAULT -1;"},
      };
      for (const Column& c : columns)
        if (!HasColumn(db, "users", c.name)) s += c.sql;
      return s +
             "CREATE TABLE IF NOT EXISTS rewards("
             "  txid TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id), ad_unit TEXT NOT NULL,"
             "  sent INTEGER NOT NULL, received INTEGER NOT NULL, day INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0);"
             "CREATE INDEX IF NOT EXISTS rewards_unused ON rewards(user_id, used);"
             "CREATE INDEX IF NOT EXISTS rewards_day ON rewards(user_id, day);"
             "CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id);"
             "CREATE INDEX IF NOT EXISTS users_device ON users(device_id);";
    }
    case 3:
      // Logins of the last minute, per address and per openid, for the login limits.
      return "CREATE TABLE IF NOT EXISTS logins(name TEXT NOT NULL, at INTEGER NOT NULL);"
             "CREATE INDEX IF NOT EXISTS logins_name ON logins(name, at);";
  }
  return "";
}

std::atomic<uint64_t> gSerial{0};

class SqliteConn final : public Conn {
 public:
  // `writers`: taken for each write transaction of this database's connections in this process.
  SqliteConn(sqlite3* db, std::mutex* writers) : db_(db), writers_(writers) {}
  ~SqliteConn() override {
    for (auto& [sql, st] : statements_) sqlite3_finalize(st);
    sqlite3_close_v2(db_);
  }

  Rows Run(const std::string& sql, const std::vector<Value>& params) override {
    sqlite3_stmt* st = Prep(sql);
    Rows out;
    for (size_t i = 0; i < params.size(); ++i) {
      const Value& v = params[i];
      if (v.text) sqlite3_bind_text(st, static_cast<int>(i + 1), v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
      else sqlite3_bind_int64(st, static_cast<int>(i + 1), v.i);
    }
    const int cols = sqlite3_column_count(st);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::vector<std::string> row(static_cast<size_t>(cols));
      for (int c = 0; c < cols; ++c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        if (t) row[static_cast<size_t>(c)].assign(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, c)));
      }
      out.cells.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
      out.ok = false;
      out.error = sqlite3_errmsg(db_);
    } else {
      out.changed = sqlite3_changes(db_);
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc == SQLITE_BUSY || rc == SQLITE_IOERR || rc == SQLITE_FULL || rc == SQLITE_CANTOPEN)
      throw StoreUnavailable("the database failed: " + out.error);
    return out;
  }
  void Begin() override {
    // SQLite lets one writer in at a time whatever we do; waiting for it on a mutex wakes the next
    // writer as soon as the last one commits, where SQLite's busy handler can only poll and sleep.
    // Reads take no part in it. IMMEDIATE: the write lock from the start, so a transaction never
    // fails half-way on a lock (another process on the file still meets the busy handler).
    // Prepared before the lock: a failure to prepare must not leave every later writer waiting.
    sqlite3_stmt* begin = Control(kBeginWrite);
    Control(kCommit);
    Control(kRollback);
    writing_ = std::unique_lock(*writers_);
    if (Exec(begin) != SQLITE_DONE) {
      writing_.unlock();
      throw StoreUnavailable(std::string("the database is busy: ") + sqlite3_errmsg(db_));
    }
  }
  bool Commit() override {
    bool ok = Exec(Control(kCommit)) == SQLITE_DONE;
    if (!ok) Exec(Control(kRollback));
    if (writing_) writing_.unlock();
    return ok;
  }
  void Rollback() override {
    Exec(Control(kRollback));
    if (writing_) writing_.unlock();
  }
  void LockKey(const std::string&) override {}

 private:
  sqlite3_stmt* Prep(const std::string& sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    std::string text = sql;
    const std::string lock = " FOR UPDATE";
    if (text.size() >= lock.size() && text.compare(text.size() - lock.size(), lock.size(), lock) == 0)
      text.resize(text.size() - lock.size());
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db_, text.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
      throw StoreUnavailable(std::string("cannot prepare a statement: ") + sqlite3_errmsg(db_));
    statements_.emplace(sql, st);
    return st;
  }
  // The transaction statements (parsing them was a tenth of a sync's database time).
  enum ControlStatement { kBeginWrite, kCommit, kRollback };
  sqlite3_stmt* Control(ControlStatement which) {
    static const char* const kText[] = {"BEGIN IMMEDIATE", "COMMIT", "ROLLBACK"};
    sqlite3_stmt*& st = control_[which];
    if (!st) st = Prep(kText[which]);  // kept by Prep's map; the pointer spares the lookup
    return st;
  }
  int Exec(sqlite3_stmt* st) {
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    return rc;
  }
  sqlite3* db_;
  sqlite3_stmt* control_[3] = {};
  std::mutex* writers_;
  std::unique_lock<std::mutex> writing_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

thread_local std::unordered_map<uint64_t, std::weak_ptr<SqliteConn>> tConns;

class SqliteDb final : public Db {
 public:
  SqliteDb(std::string file, sqlite3* first) : file_(std::move(file)), serial_(++gSerial), checkpointDb_(first) {}
  ~SqliteDb() override {
    {
      std::lock_guard lock(stopMu_);
      stop_ = true;
    }
    stopCv_.notify_all();
    if (checkpointer_.joinable()) checkpointer_.join();
    conns_.clear();
    sqlite3_wal_checkpoint_v2(checkpointDb_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_close_v2(checkpointDb_);
  }

  static sqlite3* Connect(const std::string& file, int flags, std::string* error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      if (error) *error = "cannot open " + file + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
      sqlite3_close_v2(db);
      return nullptr;
    }
    sqlite3_busy_handler(db, WaitBusy, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; PRAGMA wal_autocheckpoint=0", nullptr,
                 nullptr, nullptr);
    return db;
  }

  std::shared_ptr<Conn> Acquire() override {
    auto& slot = tConns[serial_];
    if (auto held = slot.lock()) return held;
    std::string error;
    sqlite3* db = Connect(file_, SQLITE_OPEN_READWRITE, &error);
    if (!db) throw StoreUnavailable(error);
    auto conn = std::make_shared<SqliteConn>(db, &writers_);
    {
      std::lock_guard lock(connsMu_);
      conns_.push_back(conn);
    }
    slot = conn;
    return conn;
  }

  bool Migrate(int version, std::string* error) override {
    sqlite3* db = checkpointDb_;
    auto fail = [&](const std::string& what) {
      *error = file_ + ": " + what;
      return false;
    };
    if (sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK)
      return fail(std::string("cannot use a write-ahead log: ") + sqlite3_errmsg(db));
    for (;;) {
      if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(std::string("cannot lock the database: ") + sqlite3_errmsg(db));
      int have = -1;
      sqlite3_stmt* q = nullptr;
      if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
        have = sqlite3_column_int(q, 0);
      sqlite3_finalize(q);
      if (have < 0) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return fail(std::string("not a database: ") + sqlite3_errmsg(db));
      }
      if (have > version) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return fail("the database is of schema version " + std::to_string(have) + ", newer than this program's " +
                    std::to_string(version) + "; use the program that made it");
      }
      if (have == version) {
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        break;
      }
      char* msg = nullptr;
      std::string step = Step(db, have + 1) + "PRAGMA user_version=" + std::to_string(have + 1) + ";";
      if (sqlite3_exec(db, step.c_str(), nullptr, nullptr, &msg) != SQLITE_OK ||
          sqlite3_exec(db, "COMMIT", nullptr, nullptr, &msg) != SQLITE_OK) {
        std::string what = "cannot bring the schema to version " + std::to_string(have + 1) + ": " +
                           (msg ? msg : "unknown error");
        sqlite3_free(msg);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return fail(what);
      }
    }
    // Checkpoints (the WAL copied back with a sync) run on a thread and connection of their own,
    // so no request waits for one.
    checkpointer_ = std::thread([this] {
      std::unique_lock lock(stopMu_);
      while (!stop_) {
        stopCv_.wait_for(lock, std::chrono::milliseconds(500));
        lock.unlock();
        sqlite3_wal_checkpoint_v2(checkpointDb_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
      }
    });
    return true;
  }

 private:
  std::string file_;
  uint64_t serial_;
  sqlite3* checkpointDb_;
  std::mutex connsMu_;
  std::mutex writers_;
  std::vector<std::shared_ptr<SqliteConn>> conns_;
  std::thread checkpointer_;
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stop_ = false;
};

}  // namespace

std::unique_ptr<Db> OpenSqlite(const std::string& file, std::string* error) {
  // SQLite as Debian builds it counts its memory under one process-wide mutex on every allocation,
  // which every serving thread then queues for; the server reads no such counts. This only takes
  // effect before SQLite's first use in the process (elsewhere it is refused, and harmless).
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  sqlite3* db = SqliteDb::Connect(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
  if (!db) return nullptr;
  return std::make_unique<SqliteDb>(file, db);
}

}  // namespace qfserver::sql
