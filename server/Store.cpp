#include "server/Store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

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
    " (SELECT COUNT(*) FROM cashouts c WHERE c.user_id = users.id), users.paid_coin, users.anomalies";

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
  u.paidCoin = s.Int(9);
  u.anomalies = s.Int(10);
  return u;
}

int64_t DayOf(int64_t t) { return t >= 0 ? t / 86400 : (t - 86399) / 86400; }

// The packets from counter `from` to `to` in table order; nothing when the walk does not land on
// `to` (a counter the table cannot give, or one past its end).
std::optional<std::vector<Packet>> Walk(const PacketAfter& next, int64_t from, int64_t to, size_t limit) {
  std::vector<Packet> out;
  int64_t r = from;
  while (r < to) {
    Packet p = next(r);
    if (p.counter <= r || p.counter > to || out.size() >= limit) return std::nullopt;
    out.push_back(p);
    r = p.counter;
  }
  return out;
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
      // Rewarded videos the ad network confirmed, one row per transaction id.
      "CREATE TABLE IF NOT EXISTS rewards("
      "  txid TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id), ad_unit TEXT NOT NULL,"
      "  sent INTEGER NOT NULL, received INTEGER NOT NULL, day INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0);"
      "CREATE INDEX IF NOT EXISTS rewards_unused ON rewards(user_id, used);"
      "CREATE INDEX IF NOT EXISTS rewards_day ON rewards(user_id, day);"
      // User ids start at 100001.
      "INSERT INTO sqlite_sequence(name, seq) SELECT 'users', 100000"
      "  WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'users');";
  char* msg = nullptr;
  if (sqlite3_exec(s->db_, schema, nullptr, nullptr, &msg) != SQLITE_OK) {
    if (error) *error = "cannot set up " + file.string() + ": " + (msg ? msg : "unknown error");
    sqlite3_free(msg);
    return nullptr;
  }
  if (!s->Migrate(error)) return nullptr;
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

bool Store::Migrate(std::string* error) {
  // Columns added after the first databases were made: the ledger's.
  std::vector<std::string> have;
  {
    Stmt q(Prep("PRAGMA table_info(users)"));
    while (q.Step() == SQLITE_ROW) have.push_back(q.Text(1));
  }
  auto has = [&](const char* c) { return std::find(have.begin(), have.end(), c) != have.end(); };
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
  for (const Column& c : columns) {
    if (has(c.name)) continue;
    char* msg = nullptr;
    if (sqlite3_exec(db_, c.sql, nullptr, nullptr, &msg) != SQLITE_OK) {
      if (error) *error = std::string("cannot add ") + c.name + ": " + (msg ? msg : "unknown error");
      sqlite3_free(msg);
      return false;
    }
  }
  return Exec("CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id);"
              "CREATE INDEX IF NOT EXISTS users_device ON users(device_id);");
}

std::optional<UserRow> Store::User(int64_t id) {
  std::lock_guard lock(mu_);
  return UserById(id);
}

Store::LoginResult Store::Login(const std::string& openid, const std::string& deviceId, const std::string& token,
                                int64_t now, const LoginRules& rules, UserRow* out) {
  std::lock_guard lock(mu_);
  Transaction tx(db_);
  if (!tx.ok()) return LoginResult::Failed;
  bool known = false;
  {
    Stmt q(Prep("SELECT 1 FROM users WHERE openid = ?"));
    q.Bind(1, openid);
    known = q.Step() == SQLITE_ROW;
  }
  if (!known && rules.accountsPerDevice > 0) {
    Stmt q(Prep("SELECT COUNT(*) FROM users WHERE device_id = ?"));
    q.Bind(1, deviceId);
    if (q.Step() != SQLITE_ROW) return LoginResult::Failed;
    if (q.Int(0) >= rules.accountsPerDevice) return LoginResult::TooManyAccounts;
  }
  {
    Stmt ins(Prep("INSERT INTO users(openid, device_id, created, login_time) VALUES(?, ?, ?, ?)"
             " ON CONFLICT(openid) DO UPDATE SET device_id = excluded.device_id, login_time = excluded.login_time"));
    ins.Bind(1, openid).Bind(2, deviceId).Bind(3, now).Bind(4, now);
    if (ins.Step() != SQLITE_DONE) return LoginResult::Failed;
  }
  int64_t id = 0;
  {
    Stmt q(Prep("SELECT id FROM users WHERE openid = ?"));
    q.Bind(1, openid);
    if (q.Step() != SQLITE_ROW) return LoginResult::Failed;
    id = q.Int(0);
  }
  {
    // One live session per device and per user: the older ones end here, and expired ones go.
    Stmt del(Prep("DELETE FROM sessions WHERE user_id = ? OR created < ?"
             " OR user_id IN (SELECT id FROM users WHERE device_id = ? AND device_id <> '')"));
    del.Bind(1, id).Bind(2, now - rules.sessionMaxAgeSeconds).Bind(3, deviceId);
    if (del.Step() != SQLITE_DONE) return LoginResult::Failed;
  }
  {
    Stmt ins(Prep("INSERT INTO sessions(token, user_id, created) VALUES(?, ?, ?)"));
    ins.Bind(1, token).Bind(2, id).Bind(3, now);
    if (ins.Step() != SQLITE_DONE) return LoginResult::Failed;
  }
  auto user = UserById(id);
  if (!user || !tx.Commit()) return LoginResult::Failed;
  if (out) *out = *user;
  return LoginResult::Ok;
}

std::optional<UserRow> Store::UserOfSession(const std::string& token, int64_t now, int64_t maxAgeSeconds) {
  std::lock_guard lock(mu_);
  Stmt s(Prep(std::string("SELECT ") + kUserColumns +
              " FROM sessions JOIN users ON users.id = sessions.user_id WHERE token = ? AND sessions.created >= ?"));
  s.Bind(1, token).Bind(2, now - maxAgeSeconds);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return ReadUser(s);
}

namespace {

constexpr size_t kMaxWalk = 100000;

int64_t Sum(const std::vector<Packet>& ps, size_t from = 0, size_t to = SIZE_MAX) {
  int64_t c = 0;
  for (size_t i = from; i < ps.size() && i < to; ++i) c += ps[i].cents;
  return c;
}

}  // namespace

Store::SyncOutcome Store::Sync(int64_t userId, int64_t claimedCoin, int64_t claimedCents,
                               const PacketAfter& packetAfter, int maxWaiting, int64_t now) {
  SyncOutcome out;
  std::lock_guard lock(mu_);
  Transaction tx(db_);
  if (!tx.ok()) return out;
  auto user = UserById(userId);
  if (!user) return out;
  UserRow& u = *user;
  // The packets already waiting for a video.
  auto waiting = Walk(packetAfter, u.paidCoin, u.coin, kMaxWalk);
  if (!waiting) waiting.emplace();  // a table changed under a waiting walk: nothing is owed for it
  int64_t unused = 0;
  {
    Stmt q(Prep("SELECT COUNT(*) FROM rewards WHERE user_id = ? AND used = 0"));
    q.Bind(1, userId);
    if (q.Step() != SQLITE_ROW) return out;
    unused = q.Int(0);
  }
  size_t rise = 0;
  if (claimedCoin > u.coin) {
    auto steps = Walk(packetAfter, u.coin, claimedCoin, kMaxWalk);
    if (!steps) {
      out.countRefused = true;
    } else {
      // In counter order: the packets already waiting, then the new ones. The first is free when
      // the ledger is at 0 with nothing waiting; the rest are paid by unused videos, oldest first.
      std::vector<Packet> all = *waiting;
      all.insert(all.end(), steps->begin(), steps->end());
      const size_t free = waiting->empty() && u.moneyCents == 0 ? 1 : 0;
      const size_t verified = std::min(all.size() - free, static_cast<size_t>(std::max<int64_t>(unused, 0)));
      const size_t paid = free + verified;
      const size_t wait = all.size() - paid;
      if (wait > static_cast<size_t>(std::max(maxWaiting, 0))) {
        out.countRefused = true;
      } else {
        if (verified > 0) {
          Stmt use(Prep("UPDATE rewards SET used = 1 WHERE txid IN (SELECT txid FROM rewards WHERE user_id = ?"
                        " AND used = 0 ORDER BY received, txid LIMIT ?)"));
          use.Bind(1, userId).Bind(2, static_cast<int64_t>(verified));
          if (use.Step() != SQLITE_DONE) return out;
        }
        const int64_t credit = Sum(all, 0, paid);
        const int64_t paidCoin = paid == 0 ? u.paidCoin : all[paid - 1].counter;
        Stmt up(Prep("UPDATE users SET money_cents = money_cents + ?, coin = ?, paid_coin = ? WHERE id = ?"));
        up.Bind(1, credit).Bind(2, claimedCoin).Bind(3, paidCoin).Bind(4, userId);
        if (up.Step() != SQLITE_DONE) return out;
        out.credited = static_cast<int>(paid);
        rise = steps->size();
        waiting->assign(all.begin() + static_cast<long>(paid), all.end());
        u.moneyCents += credit;
        u.coin = claimedCoin;
      }
    }
  }
  if (claimedCoin == u.coin && waiting->empty() && unused > 0 && claimedCents > u.moneyCents &&
      packetAfter(u.coin).counter == u.coin) {
    // Past the table's end the counter stands still and each packet pays 0.01: the claim above the
    // ledger is paid a cent for each unused video, as far as it goes.
    const int64_t cents = std::min<int64_t>(unused, claimedCents - u.moneyCents);
    Stmt use(Prep("UPDATE rewards SET used = 1 WHERE txid IN (SELECT txid FROM rewards WHERE user_id = ?"
                  " AND used = 0 ORDER BY received, txid LIMIT ?)"));
    use.Bind(1, userId).Bind(2, cents);
    if (use.Step() != SQLITE_DONE) return out;
    Stmt up(Prep("UPDATE users SET money_cents = money_cents + ? WHERE id = ?"));
    up.Bind(1, cents).Bind(2, userId);
    if (up.Step() != SQLITE_DONE) return out;
    u.moneyCents += cents;
    out.credited = static_cast<int>(cents);
  }
  // The money claimed against what the ledger holds and what it still owes for waiting packets,
  // a cent of rounding per packet in play allowed.
  const int64_t slack = static_cast<int64_t>(rise + waiting->size()) + 1;
  out.aboveLedger = out.countRefused || claimedCents > u.moneyCents + Sum(*waiting) + slack;
  if (out.aboveLedger) {
    const int64_t day = DayOf(now);
    Stmt q(Prep("SELECT anomaly_day FROM users WHERE id = ?"));
    q.Bind(1, userId);
    out.firstAnomalyToday = q.Step() == SQLITE_ROW && q.Int(0) != day;
    Stmt up(Prep("UPDATE users SET anomalies = anomalies + 1, anomaly_day = ? WHERE id = ?"));
    up.Bind(1, day).Bind(2, userId);
    if (up.Step() != SQLITE_DONE) return out;
  }
  auto after = UserById(userId);
  if (!after || !tx.Commit()) return out;
  out.user = *after;
  out.ok = true;
  return out;
}

Store::RewardResult Store::AddReward(const std::string& txid, int64_t userId, const std::string& adUnit,
                                     int64_t sentAt, int64_t now, const PacketAfter& packetAfter, int videosFirst,
                                     int videosLater) {
  std::lock_guard lock(mu_);
  Transaction tx(db_);
  if (!tx.ok()) return RewardResult::Failed;
  auto user = UserById(userId);
  if (!user) return RewardResult::NoUser;
  const int64_t day = DayOf(now);
  {
    Stmt ins(Prep("INSERT INTO rewards(txid, user_id, ad_unit, sent, received, day) VALUES(?, ?, ?, ?, ?, ?)"
                  " ON CONFLICT(txid) DO NOTHING"));
    ins.Bind(1, txid).Bind(2, userId).Bind(3, adUnit).Bind(4, sentAt).Bind(5, now).Bind(6, day);
    if (ins.Step() != SQLITE_DONE) return RewardResult::Failed;
    if (sqlite3_changes(db_) != 1) return RewardResult::Duplicate;
  }
  if (user->paidCoin < user->coin) {
    // The oldest packet waiting for a video is paid by this one.
    Packet p = packetAfter(user->paidCoin);
    if (p.counter > user->paidCoin && p.counter <= user->coin) {
      Stmt up(Prep("UPDATE users SET money_cents = money_cents + ?, paid_coin = ? WHERE id = ?"));
      up.Bind(1, p.cents).Bind(2, p.counter).Bind(3, userId);
      if (up.Step() != SQLITE_DONE) return RewardResult::Failed;
      Stmt use(Prep("UPDATE rewards SET used = 1 WHERE txid = ?"));
      use.Bind(1, txid);
      if (use.Step() != SQLITE_DONE) return RewardResult::Failed;
    }
  }
  const int threshold = user->cashouts == 0 ? videosFirst : videosLater;
  if (threshold > 0) {
    Stmt q(Prep("SELECT COUNT(*), (SELECT active_day FROM users WHERE id = ?) FROM rewards WHERE user_id = ? AND day = ?"));
    q.Bind(1, userId).Bind(2, userId).Bind(3, day);
    if (q.Step() != SQLITE_ROW) return RewardResult::Failed;
    if (q.Int(0) >= threshold && q.Int(1) != day) {
      Stmt up(Prep("UPDATE users SET days = days + 1, active_day = ? WHERE id = ?"));
      up.Bind(1, day).Bind(2, userId);
      if (up.Step() != SQLITE_DONE) return RewardResult::Failed;
    }
  }
  return tx.Commit() ? RewardResult::Recorded : RewardResult::Failed;
}

Store::CashOutResult Store::CashOut(int64_t userId, const std::string& account, int64_t amountCents, int64_t now,
                                    const CashOutRules& rules, CashOutRow* row) {
  std::lock_guard lock(mu_);
  Transaction tx(db_);
  if (!tx.ok()) return CashOutResult::Failed;
  {
    Stmt q(Prep("SELECT id, account, amount_cents, status, created FROM cashouts WHERE user_id = ? AND account = ?"
           " AND amount_cents = ? AND status = 0 AND created >= ? ORDER BY id DESC LIMIT 1"));
    q.Bind(1, userId).Bind(2, account).Bind(3, amountCents).Bind(4, now - rules.repeatWindowSeconds);
    if (q.Step() == SQLITE_ROW) {
      if (row) *row = {q.Int(0), q.Text(1), q.Int(2), static_cast<int>(q.Int(3)), q.Int(4)};
      return CashOutResult::Repeated;
    }
  }
  auto user = UserById(userId);
  if (!user) return CashOutResult::Failed;
  const bool first = user->cashouts == 0;
  if (amountCents != (first ? rules.firstTierCents : rules.laterTierCents)) return CashOutResult::NotTier;
  if (user->moneyCents < amountCents) return CashOutResult::LowBalance;
  if (user->days < (first ? rules.firstDays : rules.laterDays)) return CashOutResult::FewDays;
  if (rules.dailyCapCents > 0) {
    const int64_t dayStart = DayOf(now) * 86400;
    Stmt q(Prep("SELECT COALESCE(SUM(amount_cents), 0) FROM cashouts WHERE user_id = ? AND created >= ?"));
    q.Bind(1, userId).Bind(2, dayStart);
    if (q.Step() != SQLITE_ROW) return CashOutResult::Failed;
    if (q.Int(0) + amountCents > rules.dailyCapCents) return CashOutResult::OverCap;
  }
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
