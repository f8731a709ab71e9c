// The data directory against other users, a second game and planted files: refused or left alone,
// never followed, never chmod-ed when it is not the game's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/platform/JsonLines.h"
#include "engine/platform/Platform.h"
#include "engine/store/Prefs.h"
#include "support/OpenFiles.h"
#include "support/TempDir.h"

namespace {

namespace pf = qf::platform;
namespace fs = std::filesystem;

// Uses lstat, so a link would report its own mode and not its target's. The mask keeps the sticky
// and set-id bits as well, so 01777 comes back whole.
mode_t ModeOf(const fs::path& p) {
  struct stat sb {};
  EXPECT_EQ(::lstat(p.c_str(), &sb), 0) << p;
  return sb.st_mode & 07777;
}
// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// cleanly.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DataDirSafety, ADirectoryOthersMayWriteInIsRefusedAndLeftAsItIs) {
  qf::test::TempDir tmp;
  struct Case {
    mode_t mode;
    // Write permission for group or others decides: 0755 passes, 0775 fails on the group's bit and
    // 0757 on the others'. The sticky bit in 01777 does not make up for it.
    bool accepted;
  } cases[] = {{0700, true}, {0755, true}, {0750, true}, {0775, false}, {0757, false}, {0777, false}, {01777, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.mode);
    fs::path dir = tmp / "d";
    fs::remove_all(dir);
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // mkdir's mode is cut by the umask: under 022 a 0775 directory would come out as 0755 and be
    // accepted. chmod sets the exact bits.
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    std::string err;
    EXPECT_EQ(pf::PrepareDataDir(dir, &err), c.accepted) << err;
    EXPECT_EQ(ModeOf(dir), c.mode) << "an existing directory is never chmod-ed";
    if (!c.accepted) {
      EXPECT_NE(err.find("other users may write in it"), std::string::npos) << err;
    }
  }
  if (::geteuid() == 0) {  // only root can give a directory away
    fs::path theirs = tmp / "theirs";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    // The mode stays 0700, which passes the check above, so only the owner can be the cause of the
    // refusal.
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    std::string err;
    EXPECT_FALSE(pf::PrepareDataDir(theirs, &err));
    EXPECT_NE(err.find("belongs to another user"), std::string::npos) << err;
  }
}

// Needs a second process, because a process that already holds the lock may take it again, as the
// last line shows.
TEST(DataDirSafety, OneProcessAtATimeHoldsTheDirectory) {
  qf::test::TempDir tmp;
  // The child reports its lock result through ready, then blocks on done, so it holds the lock for
  // as long as the parent needs.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child never unlocks; its end releases the lock. It leaves by _exit, which skips the exit
  // handlers and buffered output copied from the parent.
  if (pid == 0) {  // another game holding the directory until told to end
    std::string e;
    char c = pf::LockDataDir(tmp.path(), &e) ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  // Blocks until the child has tried the lock; without this the parent could get there first.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  std::string err;
  EXPECT_FALSE(pf::LockDataDir(tmp.path(), &err));
  EXPECT_NE(err.find("another instance of the game is running"), std::string::npos) << err;
  (void)!::write(done[1], &c, 1);
  int status = 0;
  // The lock is sure to be free only once the child has ended, so this wait comes before the next
  // attempt.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  EXPECT_TRUE(pf::LockDataDir(tmp.path(), &err)) << "free once the other has ended: " << err;
  EXPECT_TRUE(pf::LockDataDir(tmp.path(), &err)) << "and this process may ask again";
}

TEST(DataDirSafety, TemporaryFilesOfInterruptedWritesAreRemoved) {
  qf::test::TempDir tmp;
  for (const char* name : {".Config.txt.tmp-a1B2c3", ".device_id.tmp-XyZ123", ".Config.txt.old-41-7", "Config.txt",
                           "notes.tmp-1", "notes.old-2", "prefs.sqlite3"})
    std::ofstream(tmp / name) << "x";
  fs::create_directory(tmp / ".dir.tmp-000000");
  // Two .tmp- names and one .old- name. A leading dot is needed too, so notes.tmp-1 stays, and the
  // directory stays although its name fits.
  EXPECT_EQ(pf::RemoveStaleTempFiles(tmp.path()), 3);
  for (const char* kept : {"Config.txt", "notes.tmp-1", "notes.old-2", "prefs.sqlite3", ".dir.tmp-000000"})
    EXPECT_TRUE(fs::exists(tmp / kept)) << kept;
  EXPECT_FALSE(fs::exists(tmp / ".Config.txt.tmp-a1B2c3"));
  EXPECT_FALSE(fs::exists(tmp / ".Config.txt.old-41-7"));
}

TEST(DataDirSafety, PlantedLinksAreNeverFollowed) {
  qf::test::TempDir tmp;
  fs::path target = tmp / "victim";
  std::ofstream(target) << "precious\n";
  // Set explicitly and different from the 0600 the game gives its own files, so the last check
  // would notice a chmod through a link.
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  fs::create_symlink(target, tmp / "analytics.jsonl");
  std::string err;
  EXPECT_FALSE(pf::AppendJsonLine(tmp / "analytics.jsonl", {{"type", "track"}}, &err));
  EXPECT_NE(err.find("symbolic link"), std::string::npos) << err;

  fs::create_symlink(target, tmp / "prefs.sqlite3");
  EXPECT_FALSE(qf::Prefs::Open(tmp / "prefs.sqlite3", &err));
  EXPECT_NE(err.find("symbolic link"), std::string::npos) << err;
  // The database path itself is free here; only the -wal file beside it is a link. SQLite opens
  // that file by name, so the check has to cover it too.
  fs::path other = tmp / "other.sqlite3";
  fs::create_symlink(target, tmp / "other.sqlite3-wal");
  EXPECT_FALSE(qf::Prefs::Open(other, &err));
  EXPECT_NE(err.find("-wal is not a regular file"), std::string::npos) << err;

  // Checked after all three refusals: neither the content nor the mode of the target has changed.
  EXPECT_EQ(Slurp(target), "precious\n");
  EXPECT_EQ(ModeOf(target), 0644u);
}

// Spares are temporary files made ahead of time. Each write uses one up and leaves the replaced
// file open; StartSpareFileWork then has the background thread close those and make new spares.
TEST(DataDirSafety, SpareFilesReplaceTheRecordAndLeaveOnlyItBehind) {
  qf::test::TempDir tmp;
  const fs::path f = tmp / "Config.txt";
  auto names = [&](const char* part) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(tmp.path())) n += e.path().filename().string().find(part) != std::string::npos;
    return n;
  };
  // Spares an earlier test of the program left for its own file would go with the first new ones.
  pf::DropSpareFiles();
  // Taken after the drop, so descriptors held for earlier spares do not count in the baseline.
  const auto openBefore = qf::test::OpenFiles();
  std::string err;
  ASSERT_TRUE(pf::WriteFileAtomic(f, "0", &err, false)) << err;
  pf::KeepSpareFilesFor(f);
  pf::WaitForBackgroundSyncs();  // the spares' work starts there too
  // Read from the directory instead of fixed, so the rounds below use up exactly as many spares as
  // there are.
  const int spares = names(".tmp-");
  ASSERT_GT(spares, 1);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // A frame's writes take spares; until the frame's end nothing else happens in the directory.
    for (int i = 1; i <= spares; ++i) {
      // Renaming can change a file's ctime, so a status taken before the file reached its final
      // name could differ from the lstat result.
      struct stat written {}, at {};
      ASSERT_TRUE(pf::WriteFileAtomic(f, std::to_string(i), &err, false, &written)) << err;
      EXPECT_EQ(Slurp(f), std::to_string(i));
      EXPECT_EQ(ModeOf(f), 0600u);
      ASSERT_EQ(::lstat(f.c_str(), &at), 0);
      EXPECT_EQ(written.st_ino, at.st_ino) << "the status given is the new file's";
      EXPECT_EQ(written.st_ctim.tv_nsec, at.st_ctim.tv_nsec);
      EXPECT_EQ(written.st_size, at.st_size);
    }
    EXPECT_EQ(names(".tmp-"), 0) << "no write made a temporary file of its own";
    EXPECT_EQ(names(".old-"), 0);
    // The replaced contents are gone from the directory, not yet freed: that waits for the frame's end.
    EXPECT_EQ(qf::test::OpenFiles(tmp.path(), true).size(), static_cast<size_t>(spares));
    // Only starts the work; the wait below is needed before counting, or the counts would race
    // with the background thread.
    pf::StartSpareFileWork();  // the end of the frame
    pf::WaitForBackgroundSyncs();
    EXPECT_EQ(names(".tmp-"), spares) << "made again";
    EXPECT_EQ(qf::test::OpenFiles(tmp.path(), true), std::vector<std::string>{}) << "the replaced contents are let go";
  }
  // Writes with no frame's end between them (a loop at start-up, a frame of many saves): once the
  // spares run out, each write hands the work on itself while the flushing thread makes new ones.
  for (int i = 1; i <= 40; ++i) {
    ASSERT_TRUE(pf::WriteFileAtomic(f, "burst " + std::to_string(i), &err, false)) << err;
    ASSERT_EQ(Slurp(f), "burst " + std::to_string(i));
  }
  pf::StartSpareFileWork();
  pf::WaitForBackgroundSyncs();
  EXPECT_EQ(names(".tmp-"), spares);
  EXPECT_EQ(qf::test::OpenFiles(tmp.path(), true), std::vector<std::string>{});
  // Leaves a replaced file still open and one spare used, so the drop has to clear up both unused
  // spares and pending closes.
  ASSERT_TRUE(pf::WriteFileAtomic(f, std::to_string(spares), &err, false)) << err;
  pf::DropSpareFiles();
  EXPECT_EQ(names(".tmp-") + names(".old-"), 0);
  EXPECT_EQ(qf::test::OpenFiles(), openBefore) << "no descriptor is left open";
  EXPECT_EQ(Slurp(f), std::to_string(spares));
  struct stat sb {};
  ASSERT_EQ(::stat(f.c_str(), &sb), 0);
  // One link means no spare or old name still refers to the record's file.
  EXPECT_EQ(sb.st_nlink, 1u);
}

TEST(DataDirSafety, RecordLinesGoToTheFileNowAtThePath) {
  // The file stays open between lines: a move, a removal or a planted link at its path is seen.
  qf::test::TempDir tmp;
  fs::path f = tmp / "analytics.jsonl", moved = tmp / "moved.jsonl", target = tmp / "victim";
  std::string err;
  ASSERT_TRUE(pf::AppendJsonLine(f, {{"n", 0}}, &err)) << err;
  fs::rename(f, moved);
  // A descriptor kept from the first line would still lead to moved.jsonl; the line has to go to a
  // new file at f.
  ASSERT_TRUE(pf::AppendJsonLine(f, {{"n", 1}}, &err)) << err;
  EXPECT_EQ(Slurp(moved), "{\"n\":0}\n");
  EXPECT_EQ(Slurp(f), "{\"n\":1}\n");
  fs::remove(f);
  // Written through the old descriptor, this line would land in a file with no name and be lost.
  ASSERT_TRUE(pf::AppendJsonLine(f, {{"n", 2}}, &err)) << err;
  EXPECT_EQ(Slurp(f), "{\"n\":2}\n");
  EXPECT_EQ(ModeOf(f), 0600u);

  std::ofstream(target) << "precious\n";
  fs::remove(f);
  fs::create_symlink(target, f);
  EXPECT_FALSE(pf::AppendJsonLine(f, {{"n", 3}}, &err));
  EXPECT_NE(err.find("symbolic link"), std::string::npos) << err;
  EXPECT_EQ(Slurp(target), "precious\n");
  // Removes the link, not its target. The append after it shows that a refusal does not block
  // later lines.
  fs::remove(f);
  ASSERT_TRUE(pf::AppendJsonLine(f, {{"n", 4}}, &err)) << err;
  EXPECT_EQ(Slurp(f), "{\"n\":4}\n");
}

TEST(DataDirSafety, RecordFilesRotateAtTheirCapKeepingOneOldFile) {
  qf::test::TempDir tmp;
  fs::path f = tmp / "bridge.jsonl";
  std::string err;
  ASSERT_TRUE(pf::AppendJsonLine(f, {{"n", 0}}, &err)) << err;
  // Extends the file with zeros to exactly the cap, without writing that many lines. Reaching the
  // cap is enough for the next append to rotate first.
  fs::resize_file(f, pf::kMaxJsonLinesBytes);
  ASSERT_TRUE(pf::AppendJsonLine(f, {{"n", 1}}, &err)) << err;
  EXPECT_EQ(fs::file_size(tmp / "bridge.jsonl.1"), static_cast<uintmax_t>(pf::kMaxJsonLinesBytes));
  EXPECT_EQ(Slurp(f), "{\"n\":1}\n");
  // The 5 extra bytes tell the two old files apart: bridge.jsonl.1 at cap + 5 proves the newer one
  // replaced the older.
  fs::resize_file(f, pf::kMaxJsonLinesBytes + 5);
  ASSERT_TRUE(pf::AppendJsonLine(f, {{"n", 2}}, &err)) << err;
  EXPECT_EQ(fs::file_size(tmp / "bridge.jsonl.1"), static_cast<uintmax_t>(pf::kMaxJsonLinesBytes + 5)) << "one old file";
  EXPECT_EQ(Slurp(f), "{\"n\":2}\n");
  EXPECT_FALSE(fs::exists(tmp / "bridge.jsonl.2"));
  EXPECT_EQ(ModeOf(f), 0600u);
}

}  // namespace
