#include "server/Store.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "server/Sql.h"

namespace qfserver {

namespace {

using sql::Rows;
using sql::Tx;

constexpr const char* kUserColumns =
    "users.id, users.openid, users.device_id, users.money_cents, users.coin, users.days, users.created,"
    " users.login_time,"
    " (SELECT COUNT(*) FROM cashouts c WHERE c.user_id = users.id), users.paid_coin, users.anomalies";

UserRow ReadUser(const Rows& r, size_t i = 0) {
  UserRow u;
  u.id = r.Int(i, 0);
  u.openid = r.Text(i, 1);
  u.deviceId = r.Text(i, 2);
  u.moneyCents = r.Int(i, 3);
  u.coin = r.Int(i, 4);
  u.days = r.Int(i, 5);
  u.created = r.Int(i, 6);
  u.loginTime = r.Int(i, 7);
  u.cashouts = r.Int(i, 8);
  u.paidCoin = r.Int(i, 9);
  u.anomalies = r.Int(i, 10);
  return u;
}

CashOutRow ReadCashOut(const Rows& r, size_t i) {
  return {r.Int(i, 0), r.Text(i, 1), r.Int(i, 2), static_cast<int>(r.Int(i, 3)), r.Int(i, 4)};
}

std::optional<UserRow> UserById(sql::Conn& c, int64_t id) {
  Rows r = c.Run(std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?", {id});
  if (!r.ok || r.empty()) return std::nullopt;
  return ReadUser(r);
}

// Locks the user's row to the end of the transaction; false when there is no such user.
bool LockUser(sql::Conn& c, int64_t id) {
  Rows r = c.Run("SELECT id FROM users WHERE id = ? FOR UPDATE", {id});
  return r.ok && r.size() == 1;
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

constexpr size_t kMaxWalk = 100000;

int64_t Sum(const std::vector<Packet>& ps, size_t from = 0, size_t to = SIZE_MAX) {
  int64_t c = 0;
  for (size_t i = from; i < ps.size() && i < to; ++i) c += ps[i].cents;
  return c;
}

}  // namespace

bool Store::IsPostgres(const std::string& location) {
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0 ||
         location.find("dbname=") != std::string::npos || location.find("host=") != std::string::npos;
}

std::unique_ptr<Store> Store::Open(const std::string& location, std::string* error, int connections) {
  std::string why;
  auto db = IsPostgres(location) ? sql::OpenPostgres(location, connections, &why) : sql::OpenSqlite(location, &why);
  if (!db || !db->Migrate(kSchemaVersion, &why)) {
    if (error) *error = why;
    return nullptr;
  }
  return std::make_unique<Store>(std::move(db));
}

Store::Store(std::unique_ptr<sql::Db> db) : db_(std::move(db)) {}
Store::~Store() = default;

std::optional<UserRow> Store::User(int64_t id) {
  auto c = db_->Acquire();
  return UserById(*c, id);
}

bool Store::AllowLogin(const std::string& key, int limit, int64_t now) {
  if (limit <= 0) return true;
  auto c = db_->Acquire();
  Tx tx(*c);
  c->LockKey("login:" + key);
  Rows n = c->Run("SELECT COUNT(*) FROM logins WHERE name = ? AND at > ?", {key, now - 60});
  if (!n.ok || n.empty()) throw StoreUnavailable("the login count could not be read");
  if (n.Int(0, 0) >= limit) return false;
  c->Run("DELETE FROM logins WHERE name = ? AND at <= ?", {key, now - 60});
  Rows ins = c->Run("INSERT INTO logins(name, at) VALUES(?, ?)", {key, now});
  if (!ins.ok) throw StoreUnavailable("the login could not be counted");
  tx.Commit();
  return true;
}

Store::LoginResult Store::Login(const std::string& openid, const std::string& deviceId, const std::string& token,
                                int64_t now, const LoginRules& rules, UserRow* out) {
  auto c = db_->Acquire();
  Tx tx(*c);
  // New accounts of one device are counted one login at a time, on whichever node.
  c->LockKey("device:" + deviceId);
  Rows known = c->Run("SELECT 1 FROM users WHERE openid = ?", {openid});
  if (!known.ok) return LoginResult::Failed;
  if (known.empty() && rules.accountsPerDevice > 0) {
    Rows q = c->Run("SELECT COUNT(*) FROM users WHERE device_id = ?", {deviceId});
    if (!q.ok || q.empty()) return LoginResult::Failed;
    if (q.Int(0, 0) >= rules.accountsPerDevice) return LoginResult::TooManyAccounts;
  }
  Rows ins = c->Run("INSERT INTO users(openid, device_id, created, login_time) VALUES(?, ?, ?, ?)"
                    " ON CONFLICT(openid) DO UPDATE SET device_id = excluded.device_id, login_time = excluded.login_time"
                    " RETURNING id",
                    {openid, deviceId, now, now});
  if (!ins.ok || ins.empty()) return LoginResult::Failed;
  const int64_t id = ins.Int(0, 0);
  // One live session per device and per user: the older ones end here, and expired ones go.
  Rows del = c->Run("DELETE FROM sessions WHERE user_id = ? OR created < ?"
                    " OR user_id IN (SELECT id FROM users WHERE device_id = ? AND device_id <> '')",
                    {id, now - rules.sessionMaxAgeSeconds, deviceId});
  if (!del.ok) return LoginResult::Failed;
  Rows ses = c->Run("INSERT INTO sessions(token, user_id, created) VALUES(?, ?, ?)", {token, id, now});
  if (!ses.ok) return LoginResult::Failed;
  auto user = UserById(*c, id);
  if (!user || !tx.Commit()) return LoginResult::Failed;
  if (out) *out = *user;
  return LoginResult::Ok;
}

std::optional<UserRow> Store::UserOfSession(const std::string& token, int64_t now, int64_t maxAgeSeconds) {
  auto c = db_->Acquire();
  Rows r = c->Run(std::string("SELECT ") + kUserColumns +
                      " FROM sessions JOIN users ON users.id = sessions.user_id WHERE token = ? AND sessions.created >= ?",
                  {token, now - maxAgeSeconds});
  if (!r.ok) throw StoreUnavailable("the session could not be read: " + r.error);
  if (r.empty()) return std::nullopt;
  return ReadUser(r);
}

namespace {

// What a sync decides on: the user's row, its unused videos and its last anomaly day, in one read.
const std::string kSyncColumns =
    std::string(kUserColumns) +
    ", (SELECT COUNT(*) FROM rewards WHERE rewards.user_id = users.id AND rewards.used = 0), users.anomaly_day";
const std::string kSyncById = "SELECT " + kSyncColumns + " FROM users WHERE id = ?";
const std::string kSyncLock = kSyncById + " FOR UPDATE";
const std::string kSyncOfSession = "SELECT " + kSyncColumns +
                                   " FROM sessions JOIN users ON users.id = sessions.user_id"
                                   " WHERE sessions.token = ? AND sessions.created >= ?";

// A sync. In the caller's write transaction `tx` it reads the user's row locked and makes its
// changes. Without one it decides on `seen` (the row as one statement read it, so from one
// snapshot) and changes nothing: at the first change it would make it sets `*needsWrite`, and the
// caller runs it again in a write transaction, where every rule is decided anew under the lock.
Store::SyncOutcome SyncLocked(sql::Conn& conn, Tx* tx, const Rows* seen, int64_t userId, int64_t claimedCoin,
                              int64_t claimedCents, const PacketAfter& packetAfter, int maxWaiting, int64_t now,
                              bool* needsWrite = nullptr) {
  Store::SyncOutcome out;
  sql::Conn* c = &conn;
  const bool readOnly = tx == nullptr;
  auto mustWrite = [&] {
    *needsWrite = true;
    return Store::SyncOutcome{};
  };
  // The write transaction is what every sync of the database waits for, so it runs as few
  // statements as it can.
  Rows locked;
  if (!readOnly) locked = c->Run(kSyncLock, {userId});
  const Rows& r = readOnly ? *seen : locked;
  if (!r.ok || r.size() != 1) return out;
  UserRow u = ReadUser(r);
  const int64_t unused = r.Int(0, 11);
  const int64_t anomalyDay = r.Int(0, 12);
  // The packets already waiting for a video.
  auto waiting = Walk(packetAfter, u.paidCoin, u.coin, kMaxWalk);
  if (!waiting) waiting.emplace();  // a table changed under a waiting walk: nothing is owed for it
  size_t rise = 0;
  if (claimedCoin > u.coin) {
    // A rise is credited, left waiting or refused as an anomaly: each of them writes.
    if (readOnly) return mustWrite();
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
          Rows use = c->Run("UPDATE rewards SET used = 1 WHERE txid IN (SELECT txid FROM rewards WHERE user_id = ?"
                            " AND used = 0 ORDER BY received, txid LIMIT ?)",
                            {userId, verified});
          if (!use.ok) return out;
        }
        const int64_t credit = Sum(all, 0, paid);
        const int64_t paidCoin = paid == 0 ? u.paidCoin : all[paid - 1].counter;
        Rows up = c->Run("UPDATE users SET money_cents = money_cents + ?, coin = ?, paid_coin = ? WHERE id = ?",
                         {credit, claimedCoin, paidCoin, userId});
        if (!up.ok) return out;
        out.credited = static_cast<int>(paid);
        rise = steps->size();
        waiting->assign(all.begin() + static_cast<long>(paid), all.end());
        u.moneyCents += credit;
        u.coin = claimedCoin;
        u.paidCoin = paidCoin;
      }
    }
  }
  if (claimedCoin == u.coin && waiting->empty() && unused > 0 && claimedCents > u.moneyCents &&
      packetAfter(u.coin).counter == u.coin) {
    // Past the table's end the counter stands still and each packet pays 0.01: the claim above the
    // ledger is paid a cent for each unused video, as far as it goes.
    if (readOnly) return mustWrite();
    const int64_t cents = std::min<int64_t>(unused, claimedCents - u.moneyCents);
    Rows use = c->Run("UPDATE rewards SET used = 1 WHERE txid IN (SELECT txid FROM rewards WHERE user_id = ?"
                      " AND used = 0 ORDER BY received, txid LIMIT ?)",
                      {userId, cents});
    if (!use.ok) return out;
    Rows up = c->Run("UPDATE users SET money_cents = money_cents + ? WHERE id = ?", {cents, userId});
    if (!up.ok) return out;
    u.moneyCents += cents;
    out.credited = static_cast<int>(cents);
  }
  // The money claimed against what the ledger holds and what it still owes for waiting packets,
  // a cent of rounding per packet in play allowed.
  const int64_t slack = static_cast<int64_t>(rise + waiting->size()) + 1;
  out.aboveLedger = out.countRefused || claimedCents > u.moneyCents + Sum(*waiting) + slack;
  if (out.aboveLedger) {
    if (readOnly) return mustWrite();
    const int64_t day = DayOf(now);
    out.firstAnomalyToday = anomalyDay != day;
    Rows up = c->Run("UPDATE users SET anomalies = anomalies + 1, anomaly_day = ? WHERE id = ?", {day, userId});
    if (!up.ok) return out;
    ++u.anomalies;
  }
  // The row as the transaction left it, kept as it went rather than read again.
  if (tx && !tx->Commit()) return out;
  out.user = u;
  out.ok = true;
  return out;
}

}  // namespace

// Most syncs claim what the ledger already holds: they are answered from one read statement, which
// waits for no writer and commits nothing. One that would change a row runs again as a write.
Store::SyncOutcome Store::Sync(int64_t userId, int64_t claimedCoin, int64_t claimedCents,
                               const PacketAfter& packetAfter, int maxWaiting, int64_t now) {
  auto c = db_->Acquire();
  Rows seen = c->Run(kSyncById, {userId});
  if (!seen.ok) throw StoreUnavailable("the user could not be read: " + seen.error);
  bool needsWrite = false;
  auto out = SyncLocked(*c, nullptr, &seen, userId, claimedCoin, claimedCents, packetAfter, maxWaiting, now, &needsWrite);
  if (!needsWrite) return out;
  Tx tx(*c);
  return SyncLocked(*c, &tx, nullptr, userId, claimedCoin, claimedCents, packetAfter, maxWaiting, now);
}

std::optional<Store::SyncOutcome> Store::SyncOfSession(const std::string& token, int64_t maxAgeSeconds,
                                                       int64_t claimedCoin, int64_t claimedCents,
                                                       const std::function<PacketAfter(int64_t)>& walkOf,
                                                       int maxWaiting, int64_t now) {
  auto c = db_->Acquire();
  Rows seen = c->Run(kSyncOfSession, {token, now - maxAgeSeconds});
  if (!seen.ok) throw StoreUnavailable("the session could not be read: " + seen.error);
  if (seen.empty()) return std::nullopt;
  bool needsWrite = false;
  const int64_t seenId = seen.Int(0, 0);
  auto out = SyncLocked(*c, nullptr, &seen, seenId, claimedCoin, claimedCents, walkOf(seenId), maxWaiting, now,
                        &needsWrite);
  if (!needsWrite) return out;
  Tx tx(*c);
  Rows r = c->Run("SELECT user_id FROM sessions WHERE token = ? AND created >= ?", {token, now - maxAgeSeconds});
  if (!r.ok) throw StoreUnavailable("the session could not be read: " + r.error);
  if (r.empty()) return std::nullopt;
  const int64_t userId = r.Int(0, 0);
  return SyncLocked(*c, &tx, nullptr, userId, claimedCoin, claimedCents, walkOf(userId), maxWaiting, now);
}

Store::RewardResult Store::AddReward(const std::string& txid, int64_t userId, const std::string& adUnit,
                                     int64_t sentAt, int64_t now, const PacketAfter& packetAfter, int videosFirst,
                                     int videosLater) {
  auto c = db_->Acquire();
  Tx tx(*c);
  if (!LockUser(*c, userId)) return RewardResult::NoUser;
  auto user = UserById(*c, userId);
  if (!user) return RewardResult::NoUser;
  const int64_t day = DayOf(now);
  {
    // The transaction id is the key: a callback the network sends again counts once, on any node.
    Rows ins = c->Run("INSERT INTO rewards(txid, user_id, ad_unit, sent, received, day) VALUES(?, ?, ?, ?, ?, ?)"
                      " ON CONFLICT(txid) DO NOTHING",
                      {txid, userId, adUnit, sentAt, now, day});
    if (!ins.ok) return RewardResult::Failed;
    if (ins.changed != 1) return RewardResult::Duplicate;
  }
  if (user->paidCoin < user->coin) {
    // The oldest packet waiting for a video is paid by this one.
    Packet p = packetAfter(user->paidCoin);
    if (p.counter > user->paidCoin && p.counter <= user->coin) {
      Rows up = c->Run("UPDATE users SET money_cents = money_cents + ?, paid_coin = ? WHERE id = ?",
                       {p.cents, p.counter, userId});
      if (!up.ok) return RewardResult::Failed;
      Rows use = c->Run("UPDATE rewards SET used = 1 WHERE txid = ?", {txid});
      if (!use.ok) return RewardResult::Failed;
    }
  }
  const int threshold = user->cashouts == 0 ? videosFirst : videosLater;
  if (threshold > 0) {
    Rows q = c->Run("SELECT COUNT(*), (SELECT active_day FROM users WHERE id = ?) FROM rewards WHERE user_id = ? AND day = ?",
                    {userId, userId, day});
    if (!q.ok || q.empty()) return RewardResult::Failed;
    if (q.Int(0, 0) >= threshold && q.Int(0, 1) != day) {
      Rows up = c->Run("UPDATE users SET days = days + 1, active_day = ? WHERE id = ?", {day, userId});
      if (!up.ok) return RewardResult::Failed;
    }
  }
  return tx.Commit() ? RewardResult::Recorded : RewardResult::Failed;
}

Store::CashOutResult Store::CashOut(int64_t userId, const std::string& account, int64_t amountCents, int64_t now,
                                    const CashOutRules& rules, CashOutRow* row) {
  auto c = db_->Acquire();
  Tx tx(*c);
  // The user's row stays locked to the end: a second request of the same user, on any node,
  // waits here and then sees this one's request and debit.
  if (!LockUser(*c, userId)) return CashOutResult::Failed;
  {
    Rows q = c->Run("SELECT id, account, amount_cents, status, created FROM cashouts WHERE user_id = ? AND account = ?"
                    " AND amount_cents = ? AND status = 0 AND created >= ? ORDER BY id DESC LIMIT 1",
                    {userId, account, amountCents, now - rules.repeatWindowSeconds});
    if (!q.ok) return CashOutResult::Failed;
    if (!q.empty()) {
      if (row) *row = ReadCashOut(q, 0);
      return CashOutResult::Repeated;
    }
  }
  auto user = UserById(*c, userId);
  if (!user) return CashOutResult::Failed;
  const bool first = user->cashouts == 0;
  if (amountCents != (first ? rules.firstTierCents : rules.laterTierCents)) return CashOutResult::NotTier;
  if (user->moneyCents < amountCents) return CashOutResult::LowBalance;
  if (user->days < (first ? rules.firstDays : rules.laterDays)) return CashOutResult::FewDays;
  if (rules.dailyCapCents > 0) {
    const int64_t dayStart = DayOf(now) * 86400;
    Rows q = c->Run("SELECT COALESCE(SUM(amount_cents), 0) FROM cashouts WHERE user_id = ? AND created >= ?",
                    {userId, dayStart});
    if (!q.ok || q.empty()) return CashOutResult::Failed;
    if (q.Int(0, 0) + amountCents > rules.dailyCapCents) return CashOutResult::OverCap;
  }
  {
    Rows take = c->Run("UPDATE users SET money_cents = money_cents - ? WHERE id = ? AND money_cents >= ?",
                       {amountCents, userId, amountCents});
    if (!take.ok) return CashOutResult::Failed;
    if (take.changed != 1) return CashOutResult::LowBalance;
  }
  Rows ins = c->Run("INSERT INTO cashouts(user_id, account, amount_cents, status, created) VALUES(?, ?, ?, 0, ?)"
                    " RETURNING id",
                    {userId, account, amountCents, now});
  if (!ins.ok || ins.empty()) return CashOutResult::Failed;
  if (row) *row = {ins.Int(0, 0), account, amountCents, 0, now};
  return tx.Commit() ? CashOutResult::Recorded : CashOutResult::Failed;
}

std::vector<CashOutRow> Store::CashOuts(int64_t userId, int64_t since) {
  auto c = db_->Acquire();
  Rows q = c->Run("SELECT id, account, amount_cents, status, created FROM cashouts WHERE user_id = ? AND created >= ?"
                  " ORDER BY id DESC LIMIT 100",
                  {userId, since});
  if (!q.ok) throw StoreUnavailable("the cash-out history could not be read: " + q.error);
  std::vector<CashOutRow> out;
  for (size_t i = 0; i < q.size(); ++i) out.push_back(ReadCashOut(q, i));
  return out;
}

}  // namespace qfserver
