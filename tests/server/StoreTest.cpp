// The store's rules, once on SQLite and once on PostgreSQL (the throwaway one that scripts/test.sh
// starts and names in QF_TEST_PG; without it the PostgreSQL cases fail, they are not skipped).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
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
  int64_t NewUser(const std::string& device, int64_t cents) {
    auto u = S().Login(device, device, Token(), 1000);
    EXPECT_TRUE(u);
    EXPECT_TRUE(S().SetSync(u->id, cents, 0));
    return u->id;
  }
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

TEST_P(StoreTest, LoginMakesOneUserPerDeviceAndSessionsExpire) {
  auto a = S().Login("dev-a", "dev-a", std::string(32, 'a'), 1000);
  auto b = S().Login("dev-b", "dev-b", std::string(32, 'b'), 1000);
  auto again = S().Login("dev-a", "dev-a2", std::string(32, 'c'), 2000);
  ASSERT_TRUE(a && b && again);
  EXPECT_EQ(a->id, 100001);
  EXPECT_EQ(b->id, 100002);
  EXPECT_EQ(again->id, a->id);
  EXPECT_EQ(again->deviceId, "dev-a2");
  EXPECT_EQ(again->loginTime, 2000);
  // Both of dev-a's sessions hold, each until its own age runs out.
  EXPECT_EQ(S().UserOfSession(std::string(32, 'a'), 1500, 600)->id, a->id);
  EXPECT_EQ(S().UserOfSession(std::string(32, 'c'), 2500, 600)->id, a->id);
  EXPECT_FALSE(S().UserOfSession(std::string(32, 'a'), 1601, 600));
  EXPECT_FALSE(S().UserOfSession(std::string(32, 'd'), 1500, 600));
}

TEST_P(StoreTest, SyncAndDaysAreKeptAndReopeningKeepsThem) {
  int64_t id = NewUser("dev", 1250);
  EXPECT_TRUE(S().SetDays(id, 3));
  EXPECT_FALSE(S().SetSync(999999, 1, 1));  // no such user
  EXPECT_FALSE(S().SetDays(999999, 1));
  store.reset();
  auto u = S().Login("dev", "dev", Token(), 3000);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->moneyCents, 1250);
  EXPECT_EQ(u->days, 3);
}

TEST_P(StoreTest, CashOutRules) {
  int64_t id = NewUser("dev", 25000);
  auto always = [](const qfserver::UserRow&) { return true; };
  auto firstOnly = [](const qfserver::UserRow& u) { return u.cashouts == 0; };
  qfserver::CashOutRow row;
  struct Case {
    const char* account;
    int64_t cents, now;
    bool first;
    Store::CashOutResult want;
    int64_t balanceAfter;
  };
  const Case cases[] = {
      {"acc-1", 10000, 5000, true, Store::CashOutResult::Recorded, 15000},
      {"acc-1", 10000, 5100, true, Store::CashOutResult::Repeated, 15000},  // the same request again
      {"acc-2", 10000, 5200, true, Store::CashOutResult::NotTier, 15000},   // a first one is done
      {"acc-2", 10000, 5300, false, Store::CashOutResult::Recorded, 5000},
      {"acc-3", 10000, 5400, false, Store::CashOutResult::LowBalance, 5000},
      {"acc-1", 10000, 5000 + 90000, false, Store::CashOutResult::LowBalance, 5000},  // past the window: new
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.account) + " at " + std::to_string(c.now));
    EXPECT_EQ(S().CashOut(id, c.account, c.cents, c.now, 86400, &row, c.first ? firstOnly : always), c.want);
    EXPECT_EQ(S().Login("dev", "dev", Token(), c.now)->moneyCents, c.balanceAfter);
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
  int64_t rich = NewUser("rich", 30000);  // three cash-outs of 100.00
  int64_t fresh = NewUser("fresh", 100000);
  S();
  std::atomic<int> recorded{0}, firsts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      qfserver::CashOutRow row;
      auto always = [](const qfserver::UserRow&) { return true; };
      auto firstOnly = [](const qfserver::UserRow& u) { return u.cashouts == 0; };
      std::string acc = "acc-" + std::to_string(t);
      if (store->CashOut(rich, acc, 10000, 5000, 86400, &row, always) == Store::CashOutResult::Recorded) ++recorded;
      if (store->CashOut(fresh, acc, 10000, 5000, 86400, &row, firstOnly) == Store::CashOutResult::Recorded) ++firsts;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(recorded.load(), 3);
  EXPECT_EQ(firsts.load(), 1);
  EXPECT_EQ(S().Login("rich", "rich", Token(), 6000)->moneyCents, 0);
  EXPECT_EQ(S().Login("fresh", "fresh", Token(), 6000)->moneyCents, 90000);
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

  auto u = S().Login("dev", "dev", std::string(32, 'a'), 1000);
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
