#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "DataFixture.h"

namespace {

using RecordCrashTest = DataTest;

// A record big enough that each save takes a while, so kills land mid-write.
ClassPlayerInfo Board(int n) {
  ClassPlayerInfo info;
  info.level = 2 + n % 50;
  info.score = n;
  info.maxScore = n;
  for (int i = 0; i < 60; ++i) info.listSphereInfo.push_back({i, {i * 10.5, i * 7.25}, double(2 << (i % 10))});
  return info;
}

TEST_F(RecordCrashTest, KilledMidSaveLeavesACompleteRecord) {
  DataManager::saveInfo(Board(0));
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delayUs(0, 4000);
  int changed = 0;
  for (int round = 0; round < 200; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      DataManager::saveInfo(Board(1));
      qf::platform::WaitForBackgroundSyncs();  // spares made: the saves go through them, then without
      (void)!::write(ready[1], "r", 1);
      for (int n = 2;; ++n) DataManager::saveInfo(Board(n));
    }
    ::close(ready[1]);
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1) << "the child saves";  // a slow fork must not eat the delay
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    std::string text = RecordText();
    ClassPlayerInfo info;
    try {
      info = Json::parse(text).get<ClassPlayerInfo>();
    } catch (const std::exception& e) {
      FAIL() << "round " << round << ": the record is damaged: " << e.what() << "\n" << text.substr(0, 200);
    }
    ASSERT_GE(info.level, 2) << "round " << round << ": a fresh record replaced the saved one";
    ASSERT_EQ(info.listSphereInfo.size(), 60u) << "round " << round;
    ASSERT_EQ(text.find('\n'), std::string::npos);
    ASSERT_GE(DataManager::getLevel(), 2);
    changed += info.score > 1;
  }
  std::printf("%d of 200 kills landed after the child's first saves\n", changed);
  // What the kills left beside the record are temporary names, which the next start removes; the
  // record keeps its one name and reads as before.
  const std::string kept = RecordText();
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = e.path().filename().string();
    if (name == "Config.txt" || name.rfind("prefs.sqlite3", 0) == 0) continue;
    EXPECT_TRUE(name.rfind(".Config.txt.tmp-", 0) == 0 || name.rfind(".Config.txt.old-", 0) == 0) << name;
  }
  qf::platform::WaitForBackgroundSyncs();
  qf::platform::DropSpareFiles();
  qf::platform::RemoveStaleTempFiles(dir_.path());
  struct stat sb {};
  ASSERT_EQ(::stat((dir_ / "Config.txt").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_nlink, 1u);
  EXPECT_EQ(RecordText(), kept);
}

}  // namespace
