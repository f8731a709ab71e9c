// The store's rules, once on SQLite and once on PostgreSQL (the throwaway one that scripts/test.sh
// starts and names in QF_TEST_PG; without it the PostgreSQL cases fail, they are not skipped).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <thread>

#include "server/Store.h"
#include "support/TempDir.h"

namespace {

using qfserver::Store;

// Runs one statement on a PostgreSQL connection string; the error text, or "".
std::string PgExec(const std::string& conninfo, const std::string& sql) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  std::string err;
  if (PQstatus(c) != CONNECTION_OK) {
    err = PQerrorMessage(c);
  } else {
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) err = PQerrorMessage(c);
    PQclear(r);
  }
  PQfinish(c);
  return err;
}

class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      location = (dir / "store.db").string();
      return;
    }
    const char* pg = std::getenv("QF_TEST_PG");
    ASSERT_TRUE(pg && *pg) << "QF_TEST_PG is not set: run the tests through scripts/test.sh, which starts PostgreSQL";
    admin = pg;
    std::random_device rd;
    dbName = "qf_store_" + std::to_string(rd()) + std::to_string(rd());
    ASSERT_EQ(PgExec(admin, "CREATE DATABASE " + dbName), "");
    location = admin + " dbname=" + dbName;
  }
  void TearDown() override {
    store.reset();
    if (!dbName.empty()) PgExec(admin, "DROP DATABASE IF EXISTS " + dbName + " WITH (FORCE)");
  }
  Store& S() {
    if (!store) {
      std::string err;
      store = Store::Open(location, &err, 8);
      EXPECT_TRUE(store) << err;
    }
    return *store;
  }
  // A user whose ledger holds `packets` packets of 100.00: the first free, the others paid by
  // confirmed videos.
  int64_t NewUser(const std::string& device, int packets) {
    auto u = Login(device, 1000);
    EXPECT_TRUE(u);
    for (int i = 1; i < packets; ++i)
      EXPECT_EQ(S().AddReward(device + "-tx" + std::to_string(i), u->id, "unit", 1000, 1000, Table(), 0, 0),
                Store::RewardResult::Recorded);
    auto out = S().Sync(u->id, packets, packets * 10000, Table(), 40, 1000);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.user.moneyCents, packets * 10000);
    return u->id;
  }
  static qfserver::PacketAfter Table() {
    return [](int64_t counter) { return qfserver::Packet{10000, counter + 1}; };
  }
  std::optional<qfserver::UserRow> Login(const std::string& device, int64_t now, const std::string& token = "") {
    qfserver::UserRow u;
    Store::LoginRules rules;
    rules.sessionMaxAgeSeconds = 600;
    if (S().Login(device, device, token.empty() ? Token() : token, now, rules, &u) != Store::LoginResult::Ok)
      return std::nullopt;
    return u;
  }
  int64_t Balance(int64_t id) { return S().User(id)->moneyCents; }
  std::string Token() {
    static std::atomic<int> n{0};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%032x", ++n);
    return buf;
  }

  qf::test::TempDir dir;
  std::string location, admin, dbName;
  std::unique_ptr<Store> store;
};

TEST_P(StoreTest, LoginMakesOneUserPerOpenidAndSessionsExpire) {
  auto a = Login("dev-a", 1000, std::string(32, 'a'));
  auto b = Login("dev-b", 1000, std::string(32, 'b'));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id, 100001);
  EXPECT_EQ(b->id, 100002);
  EXPECT_EQ(S().UserOfSession(std::string(32, 'a'), 1500, 600)->id, a->id);
  EXPECT_FALSE(S().UserOfSession(std::string(32, 'a'), 1601, 600));  // too old
  EXPECT_FALSE(S().UserOfSession(std::string(32, 'd'), 1500, 600));  // never made
  // Signing in again gives the same user a new session, and ends the old one.
  auto again = Login("dev-a", 2000, std::string(32, 'c'));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, a->id);
  EXPECT_EQ(again->loginTime, 2000);
  EXPECT_EQ(S().UserOfSession(std::string(32, 'c'), 2100, 600)->id, a->id);
  EXPECT_FALSE(S().UserOfSession(std::string(32, 'a'), 2100, 600));
  // A device's accounts are capped.
  Store::LoginRules capped;
  capped.accountsPerDevice = 2;
  qfserver::UserRow u;
  EXPECT_EQ(S().Login("x1", "shared", Token(), 3000, capped, &u), Store::LoginResult::Ok);
  EXPECT_EQ(S().Login("x2", "shared", Token(), 3000, capped, &u), Store::LoginResult::Ok);
  EXPECT_EQ(S().Login("x3", "shared", Token(), 3000, capped, &u), Store::LoginResult::TooManyAccounts);
}

TEST_P(StoreTest, TheLedgerSurvivesReopeningAndRewardsCountOnce) {
  int64_t id = NewUser("dev", 3);
  EXPECT_EQ(S().AddReward("dev-tx1", id, "unit", 1000, 1000, Table(), 0, 0), Store::RewardResult::Duplicate);
  EXPECT_EQ(S().AddReward("other", 999999, "unit", 1000, 1000, Table(), 0, 0), Store::RewardResult::NoUser);
  store.reset();
  EXPECT_EQ(Balance(id), 30000);
  EXPECT_EQ(S().User(id)->coin, 3);
}

// The sync that finds its session in its own transaction: the user of a live session is synced,
// and its answer is the row as it was left; no other session moves anything.
TEST_P(StoreTest, ASyncBySessionPaysOnlyTheUserOfALiveSession) {
  auto a = Login("dev-a", 1000, std::string(32, 'a'));
  auto b = Login("dev-b", 1000, std::string(32, 'b'));
  ASSERT_TRUE(a && b);
  auto walk = [](int64_t) { return Table(); };
  auto out = S().SyncOfSession(std::string(32, 'a'), 600, 1, 10000, walk, 40, 1500);
  ASSERT_TRUE(out && out->ok);
  EXPECT_EQ(out->user.id, a->id);
  EXPECT_EQ(out->user.moneyCents, 10000);  // the first packet is free
  EXPECT_EQ(out->user.coin, 1);
  EXPECT_EQ(out->user.paidCoin, 1);
  EXPECT_FALSE(out->aboveLedger);
  EXPECT_EQ(S().User(a->id)->moneyCents, 10000);
  // A claim above the ledger is counted, and the answer says so.
  out = S().SyncOfSession(std::string(32, 'a'), 600, 1, 50000, walk, 40, 1500);
  ASSERT_TRUE(out && out->ok);
  EXPECT_TRUE(out->aboveLedger);
  EXPECT_TRUE(out->firstAnomalyToday);
  EXPECT_EQ(out->user.anomalies, 1);
  EXPECT_EQ(S().User(a->id)->anomalies, 1);
  EXPECT_FALSE(S().SyncOfSession(std::string(32, 'a'), 600, 2, 20000, walk, 40, 1601));  // expired
  EXPECT_FALSE(S().SyncOfSession(std::string(32, 'd'), 600, 2, 20000, walk, 40, 1500));  // never made
  EXPECT_EQ(S().User(a->id)->coin, 1);
  EXPECT_EQ(S().User(b->id)->moneyCents, 0);
}

// A sync that claims what the ledger holds changes no row, so it waits for no writer: it is
// answered while another connection holds the user's row (or, on SQLite, the write lock), and a
// claim that does change the row still waits for it and is then credited.
TEST_P(StoreTest, AnUnchangedSyncIsAnsweredWhileAWriterHoldsTheUser) {
  auto a = Login("dev-a", 1000, std::string(32, 'a'));
  ASSERT_TRUE(a);
  auto walk = [](int64_t) { return Table(); };
  ASSERT_TRUE(S().SyncOfSession(std::string(32, 'a'), 600, 1, 10000, walk, 40, 1500)->ok);
  ASSERT_EQ(S().AddReward("tx-1", a->id, "unit", 1500, 1500, Table(), 0, 0), Store::RewardResult::Recorded);
  sqlite3* lite = nullptr;
  PGconn* pg = nullptr;
  if (GetParam() == "sqlite") {
    ASSERT_EQ(sqlite3_open(location.c_str(), &lite), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(lite, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  } else {
    pg = PQconnectdb(location.c_str());
    ASSERT_EQ(PQstatus(pg), CONNECTION_OK);
    PQclear(PQexec(pg, "BEGIN"));
    PGresult* r = PQexec(pg, ("SELECT id FROM users WHERE id = " + std::to_string(a->id) + " FOR UPDATE").c_str());
    ASSERT_EQ(PQntuples(r), 1);
    PQclear(r);
  }
  auto release = [&] {
    if (lite) sqlite3_exec(lite, "ROLLBACK", nullptr, nullptr, nullptr), sqlite3_close(lite), lite = nullptr;
    if (pg) PQclear(PQexec(pg, "ROLLBACK")), PQfinish(pg), pg = nullptr;
  };
  std::atomic<int> answered{0};
  std::optional<Store::SyncOutcome> same;
  std::thread reader([&] {
    try {
      same = S().SyncOfSession(std::string(32, 'a'), 600, 1, 10000, walk, 40, 1600);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    answered = 1;
  });
  for (int i = 0; i < 1000 && !answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool whileHeld = answered != 0;
  std::atomic<bool> risen{false};
  std::optional<Store::SyncOutcome> rise;
  std::thread writer([&] {
    rise = S().SyncOfSession(std::string(32, 'a'), 600, 2, 20000, walk, 40, 1600);
    risen = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool roseWhileHeld = risen;
  release();
  reader.join();
  writer.join();
  EXPECT_TRUE(whileHeld) << "the unchanged sync waited for the writer";
  ASSERT_TRUE(same && same->ok);
  EXPECT_EQ(same->user.moneyCents, 10000);
  EXPECT_EQ(same->user.coin, 1);
  EXPECT_FALSE(same->aboveLedger);
  EXPECT_FALSE(roseWhileHeld) << "a sync that credits went past the writer";
  ASSERT_TRUE(rise && rise->ok);
  EXPECT_EQ(rise->credited, 1);  // paid by the confirmed video
  EXPECT_EQ(rise->user.moneyCents, 20000);
  EXPECT_EQ(S().User(a->id)->coin, 2);
}

TEST_P(StoreTest, LoginLimitsCountInTheDatabase) {
  EXPECT_TRUE(S().AllowLogin("a:1.2.3.4", 2, 1000));
  EXPECT_TRUE(S().AllowLogin("a:1.2.3.4", 2, 1010));
  EXPECT_FALSE(S().AllowLogin("a:1.2.3.4", 2, 1020));
  EXPECT_TRUE(S().AllowLogin("a:5.6.7.8", 2, 1020));  // another key
  store.reset();                                      // another node, or a restart: still counted
  EXPECT_FALSE(S().AllowLogin("a:1.2.3.4", 2, 1059));
  EXPECT_TRUE(S().AllowLogin("a:1.2.3.4", 2, 1061));  // the first has left the minute
}

TEST_P(StoreTest, CashOutRules) {
  int64_t id = NewUser("dev", 3);
  Store::CashOutRules rules;
  rules.firstTierCents = 10000;
  rules.laterTierCents = 20000;
  rules.dailyCapCents = 0;
  rules.repeatWindowSeconds = 86400;
  qfserver::CashOutRow row;
  struct Case {
    const char* account;
    int64_t cents, now;
    Store::CashOutResult want;
    int64_t balanceAfter;
  };
  const Case cases[] = {
      {"acc-1", 20000, 5000, Store::CashOutResult::NotTier, 30000},   // the first is 100.00
      {"acc-1", 10000, 5000, Store::CashOutResult::Recorded, 20000},
      {"acc-1", 10000, 5100, Store::CashOutResult::Repeated, 20000},  // the same request again
      {"acc-2", 10000, 5200, Store::CashOutResult::NotTier, 20000},   // later ones are 200.00
      {"acc-2", 20000, 5300, Store::CashOutResult::Recorded, 0},
      {"acc-3", 20000, 5400, Store::CashOutResult::LowBalance, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.account) + " at " + std::to_string(c.now));
    EXPECT_EQ(S().CashOut(id, c.account, c.cents, c.now, rules, &row), c.want);
    EXPECT_EQ(Balance(id), c.balanceAfter);
  }
  auto history = S().CashOuts(id, 0);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].account, "acc-2");  // newest first
  EXPECT_EQ(history[1].account, "acc-1");
  EXPECT_EQ(history[1].amountCents, 10000);
  EXPECT_EQ(history[1].status, 0);
}

// Many requests at once for one user: the balance never goes below zero, and only one request can
// take the first cash-out's tier.
TEST_P(StoreTest, ConcurrentCashOutsNeitherOverdrawNorShareTheFirstTier) {
  int64_t rich = NewUser("rich", 3);    // 300.00: three cash-outs of 100.00
  int64_t fresh = NewUser("fresh", 10);
  Store::CashOutRules flat, tiered;
  flat.firstTierCents = flat.laterTierCents = 10000;
  flat.dailyCapCents = 0;
  tiered.firstTierCents = 10000;  // only the first may be 100.00
  tiered.laterTierCents = 20000;
  tiered.dailyCapCents = 0;
  std::atomic<int> recorded{0}, firsts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      qfserver::CashOutRow row;
      std::string acc = "acc-" + std::to_string(t);
      if (store->CashOut(rich, acc, 10000, 5000, flat, &row) == Store::CashOutResult::Recorded) ++recorded;
      if (store->CashOut(fresh, acc, 10000, 5000, tiered, &row) == Store::CashOutResult::Recorded) ++firsts;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(recorded.load(), 3);
  EXPECT_EQ(firsts.load(), 1);
  EXPECT_EQ(Balance(rich), 0);
  EXPECT_EQ(Balance(fresh), 90000);
}

// Syncs of one player racing each other and the videos that pay them: a rise is credited once, an
// unchanged claim changes nothing, and the ledger ends as the serial order of the same calls would.
TEST_P(StoreTest, RacingSyncsCreditEachPacketOnce) {
  int64_t id = NewUser("racer", 1);  // 100.00, coin 1, nothing waiting
  std::atomic<int> anomalies{0}, failed{0};
  std::atomic<int> videos{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        if (t % 4 == 0) {
          // A video confirmed for the player.
          const int n = videos++;
          if (S().AddReward("race-tx" + std::to_string(n), id, "unit", 1000, 1000, Table(), 0, 0) !=
              Store::RewardResult::Recorded)
            ++failed;
          continue;
        }
        // The client's claim: what it last saw, or one packet more.
        auto now = S().User(id);
        if (!now) { ++failed; continue; }
        const int64_t claimCoin = now->coin + (round % 2);
        const int64_t claimCents = (round % 2) ? now->moneyCents + 10000 : now->moneyCents;
        try {
          // Room for every rise the syncs can make (9 x 10): when the videos' threads run late, the
          // usual limit of 40 waiting would refuse counts, which is not what this race is about.
          auto out = S().Sync(id, claimCoin, claimCents, Table(), 1000, 1000);
          if (!out.ok) ++failed;
          anomalies += out.aboveLedger;
        } catch (const std::exception&) {
          ++failed;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(anomalies.load(), 0);
  auto u = S().User(id);
  ASSERT_TRUE(u);
  // Every packet above the first is paid by one video or still waits for one: never both, never twice.
  const int64_t waiting = u->coin - u->paidCoin;
  EXPECT_EQ(u->moneyCents, u->paidCoin * 10000) << "coin " << u->coin << " paid " << u->paidCoin;
  EXPECT_GE(waiting, 0);
  EXPECT_LE(u->paidCoin - 1, videos.load()) << "a video paid twice";
  if (waiting > 0) {
    EXPECT_EQ(u->paidCoin - 1, videos.load()) << "a packet waits beside an unused video";
  }
}

TEST_P(StoreTest, ADatabaseOfANewerSchemaIsRefused) {
  S();
  store.reset();
  if (GetParam() == "sqlite") {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(location.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  } else {
    ASSERT_EQ(PgExec(location, "UPDATE schema_version SET version = 99"), "");
  }
  std::string err;
  EXPECT_FALSE(Store::Open(location, &err));
  EXPECT_NE(err.find("schema version 99, newer than this program's"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

class PostgresStoreTest : public StoreTest {};

TEST_P(PostgresStoreTest, AnUnreachableDatabaseIsNamedAndALostOneComesBack) {
  std::string err;
  EXPECT_FALSE(Store::Open("postgresql://qf@127.0.0.1:1/nowhere?connect_timeout=2", &err));
  EXPECT_NE(err.find("cannot reach the PostgreSQL database 'nowhere' at 127.0.0.1:1"), std::string::npos) << err;

  auto u = Login("dev", 1000, std::string(32, 'a'));
  ASSERT_TRUE(u);
  // Every connection of the pool is cut: the next call fails as unavailable, a later one reconnects.
  ASSERT_EQ(PgExec(admin, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + dbName +
                              "' AND pid <> pg_backend_pid()"),
            "");
  EXPECT_THROW(S().UserOfSession(std::string(32, 'a'), 1000, 600), qfserver::StoreUnavailable);
  std::optional<qfserver::UserRow> back;
  for (int i = 0; i < 10 && !back; ++i) {
    try {
      back = S().UserOfSession(std::string(32, 'a'), 1000, 600);
    } catch (const qfserver::StoreUnavailable&) {
    }
  }
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, u->id);
}

INSTANTIATE_TEST_SUITE_P(Backends, PostgresStoreTest, ::testing::Values("postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
