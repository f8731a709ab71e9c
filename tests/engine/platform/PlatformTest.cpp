/*
 * Exercises the platform layer against the real file system, environment and child processes:
 * where the data directory goes and with which modes, atomic writes, the stored device id, and the
 * opening of URLs. The file tests work in temporary directories and compare both contents and
 * permission bits. Much of the state behind these calls is process-wide (data directory, quit
 * flag, vibrate count, opened URLs), so tests clear it or take a baseline before they check it.
 */
#include "engine/platform/Platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

namespace pf = qf::platform;
namespace fs = std::filesystem;

// Keeps the nine permission bits, since st_mode also carries the file type. A failed stat is
// reported without ending the test, and the zeroed struct then gives 0.
mode_t ModeOf(const fs::path& p) {
  struct stat sb {};
  EXPECT_EQ(::stat(p.c_str(), &sb), 0) << p;
  return sb.st_mode & 0777;
}

// The temporary stream closes at the end of the statement, so the text is in the file before the
// caller goes on.
void WriteText(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

using qf::test::ScopedEnv;

TEST(DataDir, DefaultFollowsXdgDataHomeThenHome) {
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/srv/xdg");
    EXPECT_EQ(pf::DefaultDataDir(), fs::path("/srv/xdg/quillfern"));
  }
  ScopedEnv home("HOME", "/home/someone");
  // The cast gives all entries one type, which the deduced list needs. None of these values is an
  // absolute path, so each must lead to the fallback under HOME.
  for (const char* v : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    ScopedEnv xdg("XDG_DATA_HOME", v);
    EXPECT_EQ(pf::DefaultDataDir(), fs::path("/home/someone/.local/share/quillfern"));
  }
}

TEST(DataDir, CreatesPrivateDirectoryWithParents) {
  qf::test::TempDir tmp;
  auto dir = tmp / "a" / "b" / "quillfern";
  // With a mask of 077, even a directory requested as 0777 would come out as 0700 and the mode
  // checks would prove nothing. The mask is put back before the ASSERT, which may leave the test
  // early.
  mode_t old = ::umask(0);
  std::string err;
  bool ok = pf::PrepareDataDir(dir, &err);
  ::umask(old);
  ASSERT_TRUE(ok) << err;
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(ModeOf(tmp / "a"), 0700u);
  // An existing directory others cannot write in is used as it is; preparing again is fine.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  ASSERT_TRUE(pf::PrepareDataDir(dir, &err)) << err;
  // Still 0755: preparing does not tighten a directory that already exists.
  EXPECT_EQ(ModeOf(dir), 0755u);
}

TEST(DataDir, FailureNamesTheDirectoryAndTheReason) {
  qf::test::TempDir tmp;
  WriteText(tmp / "plainfile", "x");
  struct Case {
    fs::path dir;
    std::string reason;
  } cases[] = {
      {tmp / "plainfile" / "quillfern", "is not a directory"},
      {tmp / "plainfile", "is not a directory"},
      {"", "empty"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_FALSE(pf::PrepareDataDir(c.dir, &err)) << c.dir;
    EXPECT_NE(err.find(c.dir.string()), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }
  if (::geteuid() != 0) {  // root ignores directory permissions
    auto locked = tmp / "locked";
    // Mode 0500 lets the owner list and enter the directory but not create "sub" in it.
    ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
    std::string err;
    EXPECT_FALSE(pf::PrepareDataDir(locked / "sub", &err));
    EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
    ::chmod(locked.c_str(), 0700);
  }
}

TEST(Files, WriteFileAtomicReplacesContentWithPrivateFile) {
  qf::test::TempDir tmp;
  auto f = tmp / "Config.txt";
  // The old text is longer so that a tail left by overwriting in place would show, and its 0644
  // mode proves that 0600 is not inherited from the replaced file.
  WriteText(f, "old content that is longer than the new one");
  ASSERT_EQ(::chmod(f.c_str(), 0644), 0);
  std::string err;
  ASSERT_TRUE(pf::WriteFileAtomic(f, "{\"level\":1}", &err)) << err;
  EXPECT_EQ(pf::ReadFile(f), "{\"level\":1}");
  EXPECT_EQ(ModeOf(f), 0600u);
  ASSERT_TRUE(pf::WriteFileAtomic(tmp / "empty", "", &err)) << err;
  // The result is optional: an empty file gives an empty string, while a failed read gives no
  // value.
  EXPECT_EQ(pf::ReadFile(tmp / "empty"), "");
  EXPECT_EQ(ModeOf(tmp / "empty"), 0600u);
  // Nothing but the two files is left behind.
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(tmp.path())) ++n;
  EXPECT_EQ(n, 2);

  // Without a sync, the replaced content goes on the flushing thread; nothing is left once it ran.
  for (const char* text : {"first", "second, longer", "third"})
    ASSERT_TRUE(pf::WriteFileAtomic(f, text, &err, false)) << err;
  pf::WaitForBackgroundSyncs();
  EXPECT_EQ(pf::ReadFile(f), "third");
  n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(tmp.path())) ++n;
  EXPECT_EQ(n, 2);

  EXPECT_FALSE(pf::WriteFileAtomic(tmp / "missing" / "x", "data", &err));
  EXPECT_NE(err.find("missing"), std::string::npos) << err;
  EXPECT_FALSE(pf::ReadFile(tmp / "missing" / "x"));
  // A directory cannot be read as a file, so it gives no value either.
  EXPECT_FALSE(pf::ReadFile(tmp.path()));
}

TEST(Device, IdIsMadeOnceAndKeptPerDataDir) {
  qf::test::TempDir a, b;
  pf::SetDataDir(a.path());
  std::string id = pf::DeviceUniqueIdentifier();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_EQ(ModeOf(a / "device_id"), 0600u);
  EXPECT_EQ(pf::DeviceUniqueIdentifier(), id);

  // Changing the directory must also drop the id remembered for the previous one.
  pf::SetDataDir(b.path());
  std::string other = pf::DeviceUniqueIdentifier();
  EXPECT_NE(other, id);
  pf::SetDataDir(a.path());
  EXPECT_EQ(pf::DeviceUniqueIdentifier(), id);  // read back from the file

  // Written while the other directory is current; the switch that follows makes the next call look
  // at this file, reject it and store a new id.
  WriteText(b / "device_id", "not an id\n");
  pf::SetDataDir(b.path());
  std::string fresh = pf::DeviceUniqueIdentifier();
  EXPECT_EQ(fresh.size(), 32u);
  EXPECT_EQ(pf::ReadFile(b / "device_id"), fresh + "\n");
}

TEST(Device, ScreenVibrateQuit) {
  EXPECT_EQ(pf::ScreenWidth(), 1080);
  EXPECT_EQ(pf::ScreenHeight(), 1920);
  pf::SetScreenSize(720, 1280);
  EXPECT_EQ(pf::ScreenWidth(), 720);
  EXPECT_EQ(pf::ScreenHeight(), 1280);

  // The count runs for the whole process, hence the baseline. Three calls are counted but only two
  // reach the hook, which is removed before the local it captures goes away.
  int before = pf::VibrateCount(), hooked = 0;
  pf::SetVibrateHook([&] { ++hooked; });
  pf::Vibrate();
  pf::Vibrate();
  pf::SetVibrateHook(nullptr);
  pf::Vibrate();
  EXPECT_EQ(pf::VibrateCount(), before + 3);
  EXPECT_EQ(hooked, 2);

  EXPECT_FALSE(pf::QuitRequested());
  pf::Quit();
  EXPECT_TRUE(pf::QuitRequested());
  pf::ResetQuit();
  EXPECT_FALSE(pf::QuitRequested());
  EXPECT_FALSE(pf::AppVersion().empty());
}

TEST(OpenURL, RefusesWhatIsNotAWebOrMailAddress) {
  ScopedEnv noOpen("QF_NO_OPEN_URL", "1");
  pf::ClearOpenedURLs();
  // Covers words an opener would take as options, other schemes, addresses with nothing after the
  // prefix, and blanks or line breaks.
  for (const char* bad : {"-x", "--help", "file:///etc/passwd", "/etc/passwd", "javascript:alert(1)",
                          "http:/no-host", "https://", "mailto:", "https://a b", "https://x\n-y", ""}) {
    EXPECT_FALSE(pf::OpenURL(bad)) << bad;
  }
  EXPECT_TRUE(pf::OpenedURLs().empty());
  EXPECT_TRUE(pf::OpenURL("https://example.com/privacy"));
  EXPECT_TRUE(pf::OpenURL("mailto:help@example.com?subject=Quillfern-0.1.0-abc"));
  EXPECT_TRUE(pf::OpenURL("HTTP://example.com"));
  EXPECT_EQ(pf::OpenedURLs(), (std::vector<std::string>{"https://example.com/privacy",
                                                        "mailto:help@example.com?subject=Quillfern-0.1.0-abc",
                                                        "HTTP://example.com"}));
}

// The opener gets the URL as exactly one argument: no shell ever sees it.
TEST(OpenURL, StartsTheOpenerWithTheUrlAsOneArgument) {
  qf::test::TempDir tmp;
  auto out = tmp / "args";
  auto script = tmp / "xdg-open";
  WriteText(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + out.string() + ".part'\nmv '" +
                        out.string() + ".part' '" + out.string() + "'\n");
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
  // The temporary directory comes first so that this xdg-open is found before an installed one;
  // the rest lets the script find mv.
  std::string path = tmp.path().string() + ":/usr/bin:/bin";
  ScopedEnv envPath("PATH", path.c_str());
  ScopedEnv display("DISPLAY", ":99");
  ScopedEnv noOpen("QF_NO_OPEN_URL", nullptr);
  pf::SetOpenURLSuppressed(false);

  // Full of shell syntax: if a shell expanded it, a file named "pwned" would appear in the working
  // directory. ${IFS} stands in for a blank.
  const std::string url = "https://example.com/a?q=$(touch${IFS}pwned)&b=`id`;c|d";
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(pf::OpenURL(url));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  std::optional<std::string> got;
  // Polls for up to 500 x 10 ms, five seconds, and stops as soon as the file can be read.
  for (int i = 0; i < 500 && !(got = pf::ReadFile(out)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(got) << "the opener never ran";
  EXPECT_EQ(*got, "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists("pwned"));

  // Suppressed: recorded, not started.
  fs::remove(out);
  pf::SetOpenURLSuppressed(true);
  EXPECT_TRUE(pf::OpenURL("https://example.com/2"));
  // A start that must not happen cannot be waited for, so this gives a wrongly started script time
  // to leave its file.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(pf::OpenedURLs().back(), "https://example.com/2");
  pf::SetOpenURLSuppressed(false);
}

}  // namespace
