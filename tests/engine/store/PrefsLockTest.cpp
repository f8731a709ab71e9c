// Another process holding the store's write lock: writes give up after a short wait instead of
// stalling the frame for seconds, and the failure is logged once, not once per write.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "engine/core/Log.h"
#include "engine/store/Prefs.h"
#include "support/TempDir.h"

namespace {

using qf::Prefs;

TEST(PrefsLock, WritesUnderAnotherWritersLockFailFastAndAreLoggedOnce) {
  qf::test::TempDir dir;
  const auto db = dir / "prefs.sqlite3";
  std::string err;
  ASSERT_TRUE(Prefs::Open(db, &err)) << err;
  Prefs::SetInt("kept", 1);

  sqlite3* other = nullptr;  // stands in for the other process: a second connection of its own
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  uint64_t start = qf::Log::LastSeq();
  for (int i = 0; i < 20; ++i) Prefs::SetInt("blocked", i);
  int lines = 0;
  for (auto& l : qf::Log::Since(start)) lines += l.text.find("Prefs: write") != std::string::npos;
  EXPECT_EQ(lines, 1) << "one line for the kind, not one per write";

  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  Prefs::SetInt("after", 7);
  EXPECT_EQ(Prefs::GetInt("after", 0), 7) << "writes work again once the other lets go";
  EXPECT_EQ(Prefs::GetInt("kept", 0), 1);
  Prefs::Close();
}

}  // namespace
