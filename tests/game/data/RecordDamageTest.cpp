// Hand-edited, damaged and hostile saved records: what still reads is kept, what cannot be read is
// moved aside rather than overwritten, and nothing that would make the record unreadable is written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <limits>

#include "DataFixture.h"
#include "engine/core/GameObject.h"
#include "engine/ui/Graphic.h"
#include "game/frame/LogicMgr.h"
#include "game/ui/LogicTips.h"

namespace {

namespace fs = std::filesystem;

class RecordDamageTest : public DataTest {
 protected:
  std::vector<fs::path> SetAside() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      if (e.path().filename().string().rfind("Config.txt.bad-", 0) == 0) out.push_back(e.path());
    return out;
  }
  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  int Tips() {
    int n = 0;
    for (auto* go : qf::GameObject::FindGameObjectsWithTag("Untagged")) n += go->name() == "PanelTips";
    return n;
  }
};

// Runs `queue` while the flushing thread is held, then puts a socket where `file` was: the flushes
// it queued find the file there yet cannot open it, and fail (as root too).
void FailFlushesOf(const fs::path& file, const std::function<void()>& queue) {
  std::promise<void> release;
  qf::platform::RunInBackground([held = release.get_future().share()] { held.wait(); });
  queue();
  fs::remove(file);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(file.string().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, file.c_str());
  EXPECT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(sock);
  release.set_value();
  qf::platform::WaitForBackgroundSyncs();
  fs::remove(file);
}

TEST_F(RecordDamageTest, EveryMemberAndBallThatReadsIsKept) {
  const std::string many = [] {
    std::string balls;
    for (int i = 0; i < 250; ++i) balls += (i ? "," : "") + std::string(R"({"id":1,"pos":[0,0],"num":2})");
    return R"({"level":3,"listSphereInfo":[)" + balls + "]}";
  }();
  struct Case {
    const char* name;
    std::string text;
    int level, exp, maxScore, levelScore, score;
    size_t balls;
    const char* logged;  // part of the line that says what was left out or clamped
  } cases[] = {
      {"a ball written with a null place",
       R"({"level":7,"exp":3,"maxScore":900,"levelScore":2,"score":40,"listSphereInfo":[)"
       R"({"id":1,"pos":[null,0],"num":8},{"id":2,"pos":[10,20],"num":16}]})",
       7, 3, 900, 2, 40, 1, "ball 0 left out"},
      {"a ball of the wrong shape", R"({"level":2,"listSphereInfo":[{"id":1,"pos":[1],"num":2},5]})", 2, 0, 0, 0, 0, 0,
       "ball 1 left out"},
      {"a member of the wrong kind", R"({"level":"three","score":12})", 1, 0, 0, 0, 12, 0, "member 'level'"},
      {"a list that is not a list", R"({"level":4,"listSphereInfo":{"id":1}})", 4, 0, 0, 0, 0, 0, "not a list"},
      {"beyond the int range", R"({"level":1e10,"maxScore":5000000000,"exp":-1e12,"score":"99999999999999999999"})",
       INT_MAX, INT_MIN, INT_MAX, 0, INT_MAX, 0, "out of range"},
      {"fractions and text numbers", R"({"level":2.9,"score":" +15","exp":true})", 2, 1, 0, 0, 15, 0, nullptr},
      {"numbers beyond a double",
       R"({"level":6,"score":1e999,"exp":4,"listSphereInfo":[{"id":1,"pos":[0,0],"num":1e999},)"
       R"({"id":2,"pos":[-1E+999,0],"num":8},{"id":3,"pos":[5,5],"num":4,"tag":"1e999"}]})",
       6, 4, 0, 0, 0, 1, "beyond the range of a double"},
      {"more balls than a board holds", many, 3, 0, 0, 0, 0, DataManager::kMaxSavedBalls, "50 balls beyond the first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRecordText(c.text);
    logStart_ = qf::Log::LastSeq();
    ClassPlayerInfo info = DataManager::getInfo();
    EXPECT_EQ(info.level, c.level);
    EXPECT_EQ(info.exp, c.exp);
    EXPECT_EQ(info.maxScore, c.maxScore);
    EXPECT_EQ(info.levelScore, c.levelScore);
    EXPECT_EQ(info.score, c.score);
    EXPECT_EQ(info.listSphereInfo.size(), c.balls);
    EXPECT_EQ(RecordText(), c.text) << "a damaged record is not replaced by a fresh one";
    EXPECT_TRUE(SetAside().empty());
    if (c.logged) {
      EXPECT_GE(CountLog(c.logged), 1) << ::testing::PrintToString(LogSince());
    }
    // Read on every access, said once.
    size_t lines = LogSince().size();
    DataManager::getInfo();
    EXPECT_EQ(LogSince().size(), lines);
  }
  // The next save writes only what was kept, as a record that reads back whole.
  WriteRecordText(cases[0].text);
  DataManager::addScore(5);
  EXPECT_EQ(RecordText(),
            R"({"level":7,"exp":3,"maxScore":900,"levelScore":2,"score":45,"listSphereInfo":[)"
            R"({"id":2,"pos":[10.0,20.0],"num":16.0}]})");
}

TEST_F(RecordDamageTest, BallsThatAreNotFiniteAreNeverWritten) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  ClassPlayerInfo info;
  info.level = 5;
  info.listSphereInfo = {{1, {1e300, 0}, 8}, {2, {nan, 0}, 4}, {3, {0, -inf}, 4}, {4, {0, 0}, nan}, {5, {3, 4}, 32}};
  DataManager::saveInfo(info);
  EXPECT_EQ(RecordText(), R"({"level":5,"exp":0,"maxScore":0,"levelScore":0,"score":0,"listSphereInfo":[)"
                          R"({"id":1,"pos":[1e+300,0.0],"num":8.0},{"id":5,"pos":[3.0,4.0],"num":32.0}]})");
  EXPECT_EQ(CountLog("3 ball(s)"), 1);
  EXPECT_EQ(DataManager::getLevel(), 5);
}

TEST_F(RecordDamageTest, ARecordThatCannotBeReadIsMovedAsideBeforeAFreshOneIsWritten) {
  const std::string kFresh = DataManager::ToJson(ClassPlayerInfo());
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string kept;  // what the set-aside file holds
  };
  const std::string target = (dir_ / "elsewhere.txt").string();
  std::string big(IOperate::kMaxFileBytes + 10, ' ');
  big.replace(0, 11, "{\"level\":9}");
  const std::string deep = "{\"level\":5,\"listSphereInfo\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  Case cases[] = {
      {"not JSON", [&] { WriteRecordText("{\"level\":8,"); }, "{\"level\":8,"},
      {"not an object", [&] { WriteRecordText("[8]"); }, "[8]"},
      {"nested 100000 deep", [&] { WriteRecordText(deep); }, deep},
      {"larger than a record can be", [&] { WriteRecordText(big); }, big},
      {"a directory", [&] { fs::create_directory(dir_ / "Config.txt"); }, ""},
      {"a planted link", [&] {
         std::ofstream(target) << "not yours";
         fs::create_symlink(target, dir_ / "Config.txt");
       }, "not yours"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& p : SetAside()) fs::remove_all(p);
    fs::remove_all(dir_ / "Config.txt");
    c.plant();
    logStart_ = qf::Log::LastSeq();
    EXPECT_EQ(DataManager::getLevel(), 1);
    auto aside = SetAside();
    ASSERT_EQ(aside.size(), 1u);
    if (fs::is_regular_file(aside[0])) {
      EXPECT_EQ(Slurp(aside[0]), c.kept);
    }
    EXPECT_EQ(RecordText(), kFresh);
    EXPECT_EQ(CountLog("moved to Config.txt.bad-"), 1) << ::testing::PrintToString(LogSince());
  }
  EXPECT_EQ(Slurp(target), "not yours") << "the link's target is never written";
  // Absent or empty is nothing to keep: created without a set-aside copy.
  for (auto& p : SetAside()) fs::remove_all(p);
  fs::remove(dir_ / "Config.txt");
  EXPECT_EQ(DataManager::getLevel(), 1);
  WriteRecordText("");
  EXPECT_EQ(DataManager::getLevel(), 1);
  EXPECT_TRUE(SetAside().empty());
}

TEST_F(RecordDamageTest, FailingSavesAreLoggedOncePerKindAndToldOnce) {
  DataManager::saveInfo(ClassPlayerInfo());
  // Files may not grow beyond 16 bytes: every save fails as on a full disk.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit tiny = old;
  tiny.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  for (int i = 0; i < 40; ++i) DataManager::addScore(10);
  ::setrlimit(RLIMIT_FSIZE, &old);
  qf::Engine::Get().RunFrames(2);

  int warnings = 0;
  for (auto& l : qf::Log::Since(logStart_)) warnings += l.type == qf::LogType::Warning && l.text.find("Config.txt") != std::string::npos;
  EXPECT_EQ(warnings, 1) << ::testing::PrintToString(LogSince());
  // The SDK record lines of each score (analytics) fail alike, and are said once too.
  EXPECT_EQ(CountLog("analytics: cannot write"), 1) << ::testing::PrintToString(LogSince());
  EXPECT_EQ(DataManager::getScore(), 0) << "nothing was saved";
  int tips = 0;
  for (auto* go : qf::GameObject::FindGameObjectsWithTag("Untagged")) tips += go->name() == "PanelTips";
  EXPECT_EQ(tips, 1);
  qf::GameObject* tip = LogicMgr::GetInstance()->GetLogic<LogicTips>()->LastTips.get();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->transform()->Find("TipsSprite/Label")->gameObject()->GetComponent<qf::Text>()->text(),
            "Storage is full or cannot be written: your progress is not being saved")
      << "in the game's language";
}

// The device id is made again when it is lost: a failed flush of it is a warning, not a save failure
// the player is told of. One of the record is.
TEST_F(RecordDamageTest, AFailedFlushTellsThePlayerOnlyWhenItIsTheRecords) {
  DataManager::saveInfo(ClassPlayerInfo());
  IOperate::Instance()->Checkpoint(true);  // the record's flushes are under way: their failures are told
  qf::platform::TakeBackgroundSyncErrors();  // an earlier test's, where one program runs them all

  qf::test::TempDir install;
  qf::platform::SetDataDir(install.path());
  FailFlushesOf(install / "device_id", [] { EXPECT_EQ(qf::platform::DeviceUniqueIdentifier().size(), 32u); });
  qf::platform::SetDataDir(dir_.path());
  qf::Engine::Get().RunFrames(2);
  EXPECT_EQ(CountLog("cannot sync '" + (install / "device_id").string()), 1) << ::testing::PrintToString(LogSince());
  EXPECT_EQ(Tips(), 0) << "the record is fine";

  DataManager::addScore(10);
  FailFlushesOf(dir_ / "Config.txt", [] { IOperate::Instance()->Checkpoint(); });
  qf::Engine::Get().RunFrames(2);
  EXPECT_EQ(CountLog("cannot sync '" + (dir_ / "Config.txt").string()), 1) << ::testing::PrintToString(LogSince());
  EXPECT_EQ(Tips(), 1);
}

}  // namespace
