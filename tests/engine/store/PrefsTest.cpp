/*
 * Checks the Prefs store against a real SQLite file: what a Set writes must come back with the
 * same type and bits, in the same session, after reopening, and after the writer is killed. Prefs
 * is one shared store reached through static calls, so each test opens it on a file in its own
 * temporary directory and closes it again. The later tests look at the files themselves, using the
 * size and header of the write-ahead log to tell when a commit or a checkpoint took place.
 */
#include "engine/store/Prefs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <climits>
#include <cmath>
#include <functional>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/core/Log.h"
#include "engine/platform/Platform.h"
#include "support/TempDir.h"

namespace {

using qf::Prefs;

class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(Prefs::Open(db(), &err)) << err;
  }
  void TearDown() override { Prefs::Close(); }
  std::filesystem::path db() const { return dir_ / "prefs.sqlite3"; }
  // Closes and opens the same file, so that later reads come from what was stored and not from
  // anything held in memory.
  void Reopen() {
    Prefs::Close();
    std::string err;
    ASSERT_TRUE(Prefs::Open(db(), &err)) << err;
  }
  qf::test::TempDir dir_;
};

TEST_F(PrefsTest, EveryTypeReadsBackExactlyAfterReopen) {
  const int ints[] = {0, 1, -1, 42, -123456, INT_MIN, INT_MAX};
  // Chosen for the edges of the format: both zeros, a subnormal, the limits and the infinities.
  // 16777217 does not fit a float and is already 16777216 in this array, so that is the value
  // expected back.
  const float floats[] = {0.f,
                          -0.f,
                          0.1f,
                          -3.75f,
                          1e-45f,  // smallest subnormal
                          std::numeric_limits<float>::min(),
                          std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::lowest(),
                          std::numeric_limits<float>::epsilon(),
                          16777217.f,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
  // The string with a zero byte is built with its length of 10; without it the value would end
  // after "nul". The others try an empty value, quotes, invalid UTF-8 and a large size.
  const std::string strings[] = {"",
                                 "plain",
                                 "它们说 \"你好\" — ümlaut 🎈",
                                 "it's a 'quote' and a \"double\"; DROP TABLE prefs; --",
                                 std::string("nul\0inside", 10),
                                 "\xff\xfe not utf-8",
                                 std::string(100000, 'x'),
                                 "line\nbreak\ttab\r"};
  for (size_t i = 0; i < std::size(ints); ++i) Prefs::SetInt("i" + std::to_string(i), ints[i]);
  for (size_t i = 0; i < std::size(floats); ++i) Prefs::SetFloat("f" + std::to_string(i), floats[i]);
  for (size_t i = 0; i < std::size(strings); ++i) Prefs::SetString("s" + std::to_string(i), strings[i]);
  // The first pass reads in the session that wrote; the Reopen at its end makes the second pass
  // read from the file.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "same session" : "after reopen");
    // The default of 7 is not among the values, so a lost key cannot pass as a stored one. The
    // same holds for 7.f and "def" below.
    for (size_t i = 0; i < std::size(ints); ++i) EXPECT_EQ(Prefs::GetInt("i" + std::to_string(i), 7), ints[i]);
    // Compared as bits because -0.f == 0.f is true and would hide a lost sign.
    for (size_t i = 0; i < std::size(floats); ++i)
      EXPECT_EQ(std::bit_cast<uint32_t>(Prefs::GetFloat("f" + std::to_string(i), 7.f)),
                std::bit_cast<uint32_t>(floats[i]))
          << "float #" << i << " = " << floats[i];
    for (size_t i = 0; i < std::size(strings); ++i)
      EXPECT_EQ(Prefs::GetString("s" + std::to_string(i), "def"), strings[i]) << "string #" << i;
    Reopen();
  }
}

TEST_F(PrefsTest, MissingKeyAndOtherTypeGiveTheCallersDefault) {
  EXPECT_EQ(Prefs::GetInt("absent", -5), -5);
  EXPECT_EQ(Prefs::GetFloat("absent", 2.5f), 2.5f);
  EXPECT_EQ(Prefs::GetString("absent", "d"), "d");
  EXPECT_FALSE(Prefs::HasKey("absent"));

  Prefs::SetInt("n", 3);
  // Types are not converted: an int read as a float counts as missing, and so does the text "5"
  // read as an int below.
  EXPECT_EQ(Prefs::GetFloat("n", 9.f), 9.f);
  EXPECT_EQ(Prefs::GetString("n", "d"), "d");
  Prefs::SetString("t", "5");
  EXPECT_EQ(Prefs::GetInt("t", -1), -1);
  Prefs::SetFloat("x", 1.5f);
  EXPECT_EQ(Prefs::GetInt("x", -1), -1);

  // A later write of another type replaces the key and its type.
  Prefs::SetString("n", "now text");
  EXPECT_EQ(Prefs::GetInt("n", -1), -1);
  EXPECT_EQ(Prefs::GetString("n"), "now text");
  EXPECT_TRUE(Prefs::HasKey("n"));
}

TEST_F(PrefsTest, KeysAreDataNotSql) {
  // Quotes, comment marks and a whole DELETE statement must act as plain names, and the empty
  // string is a key like the others.
  const std::string keys[] = {"' OR 1=1 --", "a\"b", "", "键", "x'); DELETE FROM prefs; --"};
  for (size_t i = 0; i < std::size(keys); ++i) Prefs::SetInt(keys[i], static_cast<int>(i) + 100);
  // Read only after all the writes, so a key that ran as SQL and removed or changed another's row
  // would be seen here.
  for (size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(Prefs::GetInt(keys[i]), static_cast<int>(i) + 100);
  EXPECT_FALSE(Prefs::HasKey("' OR 1=2 --"));
  // Were this key's text taken as a condition, OR 1=1 would match every row; keys[1] must still be
  // there afterwards.
  Prefs::DeleteKey(keys[0]);
  EXPECT_FALSE(Prefs::HasKey(keys[0]));
  EXPECT_TRUE(Prefs::HasKey(keys[1]));
}

TEST_F(PrefsTest, DeleteAndDump) {
  Prefs::SetInt("b", 2);
  Prefs::SetFloat("a", 0.5f);
  Prefs::SetString("c", "x\xff");
  auto d = Prefs::Dump();
  EXPECT_EQ(d.size(), 3u);
  EXPECT_EQ(d["b"], (nlohmann::json{{"type", "int"}, {"value", 2}}));
  EXPECT_EQ(d["a"]["type"], "float");
  EXPECT_EQ(d["a"]["value"].get<double>(), 0.5);
  // The byte 0xFF is not valid UTF-8, so Dump puts U+FFFD in its place, the bytes EF BF BD. The
  // stored value itself is not what is changed.
  EXPECT_EQ(d["c"]["value"], "x\xEF\xBF\xBD");
  // nlohmann's dump throws on invalid UTF-8, so this fails if a raw byte got through.
  EXPECT_NO_THROW(d.dump());

  Prefs::DeleteKey("b");
  EXPECT_FALSE(Prefs::HasKey("b"));
  EXPECT_EQ(Prefs::GetInt("b", -1), -1);
  Prefs::DeleteAll();
  // Reopened so that the empty result is read from the file.
  Reopen();
  EXPECT_TRUE(Prefs::Dump().empty());
}

TEST_F(PrefsTest, FilesArePrivate) {
  Prefs::SetInt("k", 1);
  // The log and its shared-memory file exist while the store is open. The log holds written values
  // too, so it needs the same permissions as the main file.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat sb {};
    auto f = db().string() + suffix;
    ASSERT_EQ(::stat(f.c_str(), &sb), 0) << f;
    // The mask drops the file type bits; 0600 means read and write for the owner only.
    EXPECT_EQ(sb.st_mode & 0777, 0600u) << f;
  }
}

TEST(PrefsClosed, UseBeforeOpenGivesDefaultsAndWarnsOnce) {
  // The store is shared by the whole process, so it is closed here in case it was left open.
  Prefs::Close();
  EXPECT_FALSE(Prefs::IsOpen());
  // A log listener may use the store itself (the on-screen console does): no deadlock.
  int heard = 0;
  // HasKey runs inside the warning that the first SetInt causes. It would hang if the store logged
  // while holding a lock that is not recursive, and would recurse if the warning were not marked
  // as given beforehand.
  auto id = qf::Log::messageReceived().AddUnbound([&](const std::string&, const std::string&, qf::LogType) {
    ++heard;
    Prefs::HasKey("k");
  });
  uint64_t seq = qf::Log::LastSeq();
  Prefs::SetInt("k", 1);
  Prefs::SetString("k", "v");
  Prefs::DeleteKey("k");
  Prefs::DeleteAll();
  EXPECT_EQ(Prefs::GetInt("k", 4), 4);
  EXPECT_EQ(Prefs::GetString("k", "d"), "d");
  EXPECT_FALSE(Prefs::HasKey("k"));
  EXPECT_TRUE(Prefs::Dump().empty());
  // The listener refers to the local counter, so it must go before this test returns.
  qf::Log::messageReceived().Remove(id);
  auto lines = qf::Log::Since(seq);
  // Eight calls on the closed store, plus the one from the listener, add up to a single line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].type, qf::LogType::Warning);
  EXPECT_NE(lines[0].text.find("before the settings store was opened"), std::string::npos) << lines[0].text;
  EXPECT_EQ(heard, 1);
}

TEST(PrefsOpen, ReportsWhichFileCannotBeOpened) {
  qf::test::TempDir dir;
  auto bad = dir / "no-such-dir" / "prefs.sqlite3";
  std::string err;
  EXPECT_FALSE(Prefs::Open(bad, &err));
  EXPECT_FALSE(Prefs::IsOpen());
  EXPECT_NE(err.find(bad.string()), std::string::npos) << err;

  // A file that is not a database.
  auto junk = dir / "junk.sqlite3";
  FILE* f = std::fopen(junk.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // SQLite does not read a file's header when it merely opens it, so this failure shows that Open
  // touches the database before it reports success.
  std::fputs("this is not an sqlite database, not at all, just some text of a decent length....", f);
  std::fclose(f);
  // Emptied so that the file name found below comes from this call.
  err.clear();
  EXPECT_FALSE(Prefs::Open(junk, &err));
  EXPECT_NE(err.find("junk.sqlite3"), std::string::npos) << err;
  EXPECT_FALSE(Prefs::IsOpen());

  // A failed Open leaves the store in use as it was.
  ASSERT_TRUE(Prefs::Open(dir / "good.sqlite3", &err)) << err;
  Prefs::SetString("marker", "kept");
  // The good store is still open at this point. The new file has to be proven usable before the
  // old connection is given up.
  EXPECT_FALSE(Prefs::Open(junk, &err));
  EXPECT_TRUE(Prefs::IsOpen());
  EXPECT_EQ(Prefs::GetString("marker"), "kept");
  // Written after the failed Open and read after a reopen, which shows the old store still takes
  // writes and not just reads.
  Prefs::SetInt("after", 1);
  Prefs::Close();
  ASSERT_TRUE(Prefs::Open(dir / "good.sqlite3", &err)) << err;
  EXPECT_EQ(Prefs::GetInt("after"), 1);
  Prefs::Close();
}

// A value whose Set has returned is kept even when the process is killed right afterwards.
TEST(PrefsCrash, WriteSurvivesSigkillOfTheWriter) {
  qf::test::TempDir dir;
  auto db = dir / "prefs.sqlite3";
  // An SQLite connection must not be carried across a fork, so none may be open when the child is
  // made.
  Prefs::Close();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    std::string err;
    // _exit ends the child at once, without running the test program's exit handlers a second
    // time. The codes tell a failed open from a failed pipe write.
    if (!Prefs::Open(db, &err)) ::_exit(3);
    Prefs::SetInt("coins", 1234);
    Prefs::SetFloat("money", 12.34f);
    Prefs::SetString("name", "玩家 \"one\"");
    for (int i = 0; i < 200; ++i) Prefs::SetInt("counter", i);
    char ok = 'w';
    // Sent only after every Set has returned, so the parent's kill cannot land in the middle of a
    // write.
    if (::write(fds[1], &ok, 1) != 1) ::_exit(4);
    // Keeps the child alive with its store open, so that neither Close nor a normal exit gets a
    // chance to save anything.
    for (;;) ::pause();
  }
  ::close(fds[1]);
  char got = 0;
  // Waits for the child's byte. The parent has closed its own write end, so a child that died
  // early makes read return 0 and the test fails instead of hanging.
  ASSERT_EQ(::read(fds[0], &got, 1), 1);
  ::close(fds[0]);
  ASSERT_EQ(got, 'w');
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Confirms that the signal ended the child; an exit with code 3 or 4 would prove nothing about
  // the crash.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  std::string err;
  ASSERT_TRUE(Prefs::Open(db, &err)) << err;
  EXPECT_EQ(Prefs::GetInt("coins"), 1234);
  EXPECT_EQ(Prefs::GetFloat("money"), 12.34f);
  EXPECT_EQ(Prefs::GetString("name"), "玩家 \"one\"");
  // The loop counts from 0 to 199, so the last write before the signal must be the one that is
  // kept.
  EXPECT_EQ(Prefs::GetInt("counter"), 199);
  Prefs::Close();
}

}  // namespace

TEST_F(PrefsTest, ASetOfTheStoredValueCommitsNothingAndAnyChangeIsStored) {
  // Every commit adds to the write-ahead log (no checkpoint folds it back in a test this small).
  auto logBytes = [&] { return std::filesystem::file_size(db().string() + "-wal"); };
  // Run twice with the same values: the first run creates the keys, the second must add no bytes
  // to the log.
  auto setAll = [] {
    Prefs::SetInt("n", 7);
    Prefs::SetInt("m", 8);
    Prefs::SetFloat("f", 0.f);
    Prefs::SetString("s", "same");
  };
  setAll();
  const auto before = logBytes();
  setAll();
  EXPECT_EQ(logBytes(), before) << "the same values again";

  struct Change {
    const char* what;
    std::function<void()> set;
    std::function<bool()> stored;
  };
  // The risky cases are those where a plain comparison sees no change: -0 equals 0, and 8 equals
  // 8.f though the type differs. Each stored check reads with a default that would fail it, so a
  // missing key cannot pass.
  const Change changes[] = {
      {"int", [] { Prefs::SetInt("n", 8); }, [] { return Prefs::GetInt("n", -1) == 8; }},
      {"float 0 to -0", [] { Prefs::SetFloat("f", -0.f); }, [] { return std::signbit(Prefs::GetFloat("f", 1.f)); }},
      {"string", [] { Prefs::SetString("s", "samE"); }, [] { return Prefs::GetString("s") == "samE"; }},
      {"same number, another type", [] { Prefs::SetFloat("m", 8.f); }, [] { return Prefs::GetFloat("m", -1.f) == 8.f; }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    // Measured again for each change, so that growth from an earlier one does not count.
    const auto size = logBytes();
    c.set();
    EXPECT_GT(logBytes(), size) << "committed";
    EXPECT_TRUE(c.stored());
  }
  Reopen();
  for (const auto& c : changes) EXPECT_TRUE(c.stored()) << c.what << " after reopening";
}

TEST_F(PrefsTest, FlushesReachTheStoreFileOnTheFlushingThreadWhileWritesGoOn) {
  // Enough commits to fill the write-ahead log several times over, each fill handing a checkpoint
  // to the flushing thread while the writes go on here.
  constexpr int kKeys = 4000;
  for (int i = 0; i < kKeys; ++i) Prefs::SetInt("k" + std::to_string(i), i);
  Prefs::SetString("last", "written");
  Prefs::Flush();
  // Flush hands the work to another thread, so copying before it is done could miss pages.
  qf::platform::WaitForBackgroundSyncs();
  // The main file alone, without its log, now holds every write.
  std::filesystem::path copy = dir_ / "copy.sqlite3";
  // Copied while the store is still open. Closing the last connection makes SQLite checkpoint by
  // itself, which would hide a flush that had not done so.
  std::filesystem::copy_file(db(), copy);
  Prefs::Close();
  std::string err;
  ASSERT_TRUE(Prefs::Open(copy, &err)) << err;
  // Steps of 97 sample 42 keys, from 0 to 3977, across the whole range; the final key, 3999, is
  // checked separately.
  for (int i = 0; i < kKeys; i += 97) EXPECT_EQ(Prefs::GetInt("k" + std::to_string(i), -1), i);
  EXPECT_EQ(Prefs::GetInt("k" + std::to_string(kKeys - 1), -1), kKeys - 1);
  EXPECT_EQ(Prefs::GetString("last"), "written");
}

namespace {
// The log's checkpoint sequence number (its header's bytes 12-15): one up each time a write starts
// the log over, which syncs the new header before it goes on.
// -1 when there is no header to read.
int64_t LogGeneration(const std::filesystem::path& wal) {
  unsigned char h[16] = {};
  FILE* f = std::fopen(wal.c_str(), "rb");
  if (!f) return -1;
  size_t n = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  // A log that exists but is shorter than this part of the header counts as having none.
  if (n != sizeof h) return -1;
  // The number is stored with its high byte first: 00 00 01 02 gives 258. Widening before the
  // shift keeps a high byte of 128 or more from turning the result negative.
  return (int64_t{h[12]} << 24) | (int64_t{h[13]} << 16) | (int64_t{h[14]} << 8) | int64_t{h[15]};
}
}  // namespace

TEST_F(PrefsTest, AfterAFlushTheLogIsStartedOverOnTheFlushingThreadNotInTheNextWrite) {
  std::filesystem::path wal = db().string() + "-wal";
  Prefs::SetInt("merges", 1);
  Prefs::SetString("name", "kept");
  int64_t before = LogGeneration(wal);
  // Without this, a missing log (-1) followed by a new one numbered 0 would pass as a step of one.
  ASSERT_GE(before, 0);
  Prefs::Flush();
  // The header is rewritten on the other thread, so it can be compared only once that thread has
  // finished.
  qf::platform::WaitForBackgroundSyncs();
  int64_t flushed = LogGeneration(wal);
  EXPECT_EQ(flushed, before + 1) << "the flushing thread starts the checkpointed log over";
  Prefs::SetInt("merges", 2);
  // The same number means this write did not have to restart the log, and so did not pay for the
  // sync of a new header.
  EXPECT_EQ(LogGeneration(wal), flushed) << "the next write appends to the log";
  Reopen();
  EXPECT_EQ(Prefs::GetInt("merges", -1), 2);
  EXPECT_EQ(Prefs::GetString("name"), "kept");
  // Exactly the two keys set above: starting the log over must leave no entry of its own in the
  // store.
  EXPECT_EQ(Prefs::Dump().size(), 2u);
}
