/*
 * Checks what DataManager keeps on disk and what it reports: the player record in Config.txt, and
 * the balance, counters and dates in the settings store. The tests change values through
 * DataManager, then compare the record's exact text or read back the analytics, attribution and
 * bridge files that DataTest's helpers parse. Several edit the record from outside, because a read
 * has to notice that although the game keeps the last text in memory. The last test follows the
 * spare files through which the record is replaced.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <thread>

#include "DataFixture.h"
#include "support/OpenFiles.h"
#include "game/rewards/MoneyManager.h"

namespace {

// Compared as a whole string, so field order, spacing and the lack of a line end are part of the
// expected format.
const char* kFresh = R"({"level":1,"exp":0,"maxScore":0,"levelScore":0,"score":0,"listSphereInfo":[]})";

using RecordTest = DataTest;

TEST_F(RecordTest, NoFileGivesAFreshRecordWrittenAsOneLineInFieldOrder) {
  // This first read is what creates the file checked below.
  EXPECT_EQ(DataManager::getScore(), 0);
  EXPECT_EQ(DataManager::getLevel(), 1);
  EXPECT_TRUE(DataManager::getSphereInfo().empty());
  EXPECT_EQ(RecordText(), kFresh);
  struct stat sb {};
  ASSERT_EQ(::stat((dir_ / "Config.txt").c_str(), &sb), 0);
  // Readable and writable by the owner alone; the mask leaves out the file type bits.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  // The other stores of a fresh install.
  EXPECT_EQ(DataManager::getCurrentMoney(), 0.f);
  EXPECT_EQ(DataManager::getGravityNum(), 3);
  EXPECT_EQ(DataManager::getUniversalNum(), 3);
  EXPECT_TRUE(DataManager::IsNat());
  EXPECT_FALSE(DataManager::isShowToday());
}

TEST_F(RecordTest, AWriteAfterTheRecordsDirectoryWentAwayMakesItAgain) {
  // The directory is made ready once per run; it must not be taken for granted after that.
  std::filesystem::path dir = dir_ / "record";
  // The directory does not exist yet, so the first save below has to create it.
  IOperate::Instance()->path = dir.string();
  DataManager::setExp(3);
  // Brings the outstanding writes to disk before the directory is taken away.
  IOperate::Instance()->Checkpoint();
  // The flushing thread may be removing a replaced copy in it meanwhile: removed until it is gone.
  std::error_code ec;
  // Errors are ignored here, since a try may collide with the flushing thread; the assertion after
  // the loop decides.
  for (int i = 0; i < 100 && std::filesystem::exists(dir); ++i) std::filesystem::remove_all(dir, ec);
  ASSERT_FALSE(std::filesystem::exists(dir));
  // The save itself has to notice that the directory is gone and make it again, with access for
  // the owner alone.
  DataManager::setExp(5);
  EXPECT_EQ(DataManager::getExp(), 5);
  struct stat sb {};
  ASSERT_EQ(::stat(dir.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0700u);
  IOperate::Instance()->Checkpoint();  // a flush of files that are there, without a word
  EXPECT_EQ(CountLog("cannot write"), 0);
  EXPECT_EQ(CountLog("cannot sync"), 0);
}

TEST_F(RecordTest, UnusableFirstLineGivesAFreshRecordAndIsLoggedOnce) {
  struct Case {
    const char* name;
    std::string text;
    // An empty first line counts as no record and stays silent; text that cannot be used is
    // logged.
    bool logged;
  };
  const Case cases[] = {
      {"empty file", "", false},
      {"empty first line", "\n{\"level\":7}", false},
      {"not JSON", "{\"level\":3,", true},
      {"not an object", "[1,2]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRecordText(c.text);
    // Moves the log's starting point, so each case counts its own lines and not those of the case
    // before.
    logStart_ = qf::Log::LastSeq();
    ClassPlayerInfo info = DataManager::getInfo();
    EXPECT_EQ(info.level, 1);
    EXPECT_EQ(RecordText(), kFresh) << "the fresh record replaces the unusable one";
    // The second read finds the fresh record written by the first, so the count below must not
    // grow.
    DataManager::getInfo();
    EXPECT_EQ(CountLog("does not hold a player record"), c.logged ? 1 : 0);
  }
}

TEST_F(RecordTest, ChangesReadModifyWriteTheFileAndMissingMembersKeepDefaults) {
  // Only the first line counts; members absent from it keep their initial values.
  WriteRecordText("{\"score\":40,\"level\":4}\n{\"level\":9}");
  // 4 comes from the first line; the 9 on the second line is ignored.
  EXPECT_EQ(DataManager::getLevel(), 4);
  EXPECT_EQ(DataManager::getExp(), 0);
  DataManager::addExp(2);
  // Each call reads the file, adds and writes: 0 + 2 + 2 gives the 4 expected below, while the
  // score of 40 has to survive every rewrite.
  DataManager::addExp(2);
  DataManager::setLevelScore(3);
  DataManager::addSphereInfo({7, {120.5, -33.25}, 16});
  DataManager::addSphereInfo({8, {0, 0}, 2});
  // The second line is gone after the first save, the members are in the fixed order whatever
  // order they were read in, and whole ball numbers are written with ".0".
  EXPECT_EQ(RecordText(),
            R"({"level":4,"exp":4,"maxScore":0,"levelScore":3,"score":40,"listSphereInfo":[)"
            R"({"id":7,"pos":[120.5,-33.25],"num":16.0},{"id":8,"pos":[0.0,0.0],"num":2.0}]})");
  // The file is re-read on every access: an outside change is seen at once.
  WriteRecordText(R"({"level":11,"listSphereInfo":[{"id":3,"pos":[1.5,2.5],"num":1024}]})");
  auto balls = DataManager::getSphereInfo();
  ASSERT_EQ(balls.size(), 1u);
  EXPECT_EQ(balls[0].id, 3);
  EXPECT_EQ(balls[0].pos[1], 2.5);
  EXPECT_EQ(balls[0].num, 1024);
  // Replaces the list alone; the level of 11 set from outside must stay.
  DataManager::setSphereInfo({});
  EXPECT_EQ(DataManager::getLevel(), 11);
  EXPECT_TRUE(DataManager::getSphereInfo().empty());
}

TEST_F(RecordTest, AnEditInPlaceIsSeenByTheNextReadEvenAtTheSameSizeAndTime) {
  // The game reads its record again only when the file's stamp changed: an edit that keeps the
  // inode and the size, made at once, and one that then puts the modification time back.
  const std::filesystem::path file = dir_ / "Config.txt";
  // Without fine-grained timestamps (Linux before 6.13) an edit within a clock tick of the game's
  // look keeps the change time; the edit then waits a tick.
  bool fineTimes = true;
  const std::filesystem::path probe = dir_ / "probe";
  for (int i = 0; i < 3; ++i) {  // a tick may fall between two edits, not between three pairs
    struct stat a {}, b {};
    std::ofstream(probe) << "a";
    ::stat(probe.c_str(), &a);
    // Same length as the first text, so inode and size stay equal and time is all that tells the
    // two writes apart.
    std::ofstream(probe) << "b";
    ::stat(probe.c_str(), &b);
    // Stays true only if the change time moved within all three pairs.
    fineTimes = fineTimes && (a.st_ctim.tv_nsec != b.st_ctim.tv_nsec || a.st_ctim.tv_sec != b.st_ctim.tv_sec);
  }
  std::filesystem::remove(probe);
  for (bool keepTime : {false, true}) {
    SCOPED_TRACE(keepTime ? "modification time put back" : "plain edit");
    DataManager::setExp(3);
    // This read makes sure the game has looked at the file and knows its stamp before the edit.
    ASSERT_EQ(DataManager::getExp(), 3);
    std::string text = RecordText();
    const size_t at = text.find("\"exp\":3");
    ASSERT_NE(at, std::string::npos);
    // The digit is the seventh character of the text found, hence the offset of 6; replacing one
    // digit keeps the size.
    text[at + 6] = '4';
    struct stat before {}, after {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    // Longer than a clock tick, so the edit gets a change time of its own even with coarse
    // timestamps.
    if (!fineTimes) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
      // Truncating and rewriting keeps the inode, which replacing the file would not.
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << text;
    }
    if (keepTime) {
      // Access and modification time can be set back, but the change time cannot: it moves with
      // this very call, and that is what gives the edit away.
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // Confirms the set-up: if inode or size had changed, the read below would prove nothing about
    // the times.
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(DataManager::getExp(), 4);
    // 4 + 1 = 5 shows that the change builds on the edited file; from a remembered 3 it would have
    // written 4.
    DataManager::addExp(1);
    EXPECT_NE(RecordText().find("\"exp\":5"), std::string::npos);
  }
  // Removed: a fresh record, as before.
  std::filesystem::remove(file);
  EXPECT_EQ(DataManager::getExp(), 0);
  EXPECT_EQ(RecordText(), kFresh);
}

TEST_F(RecordTest, ASaveOfTheTextInPlaceLeavesTheFileAlone) {
  DataManager::setExp(2);
  struct stat before {}, after {};
  ASSERT_EQ(::stat((dir_ / "Config.txt").c_str(), &before), 0);
  DataManager::setExp(2);
  DataManager::saveInfo(DataManager::getInfo());
  ASSERT_EQ(::stat((dir_ / "Config.txt").c_str(), &after), 0);
  // A save that is written puts a new file in place of the old one, so an unchanged inode means
  // that nothing was written.
  EXPECT_EQ(after.st_ino, before.st_ino) << "not written again";
  // Once the file holds something else, the same save is written.
  WriteRecordText(R"({"level":1,"exp":9})");
  // Level 1 and exp 2 are what the game itself saved last. Comparing with its own last text alone
  // would skip this save and leave the 9 in the file.
  DataManager::saveInfo(ClassPlayerInfo{1, 2});
  EXPECT_NE(RecordText().find("\"exp\":2"), std::string::npos);
  EXPECT_EQ(DataManager::getExp(), 2);
}

TEST_F(RecordTest, EverySaveIsWhatTheSerialiserMakesOfTheRecord) {
  // Saves that keep the balls reuse the last text's list: the file must still read byte for byte
  // as the record serialised whole.
  const std::vector<SphereInfo> balls = {{7, {120.5, -33.25}, 16}, {-3, {0.0, 1e-300}, 2}, {INT_MAX, {1e300, 0.1}, 1024}};
  // -0.0 equals 0.0 in a comparison but is written with its sign, so a plain == on the balls would
  // reuse the wrong list text.
  std::vector<SphereInfo> negativeZero = balls;
  negativeZero[1].pos[0] = -0.0;
  struct Case {
    const char* what;
    ClassPlayerInfo info;
  };
  // The order matters: each case is saved over the one before, which decides whether the list's
  // text can be reused. The fields are level, exp, maxScore, levelScore, score and the balls.
  const Case cases[] = {
      {"balls first", {4, 10, 200, 3, 150, balls}},
      {"new numbers, same balls", {4, 12, 210, 3, 160, balls}},
      {"numbers at the ends of their range", {INT_MIN, INT_MAX, -1, 0, INT_MIN, balls}},
      {"a ball at -0 instead of 0", {4, 12, 210, 3, 160, negativeZero}},
      {"back to 0", {4, 14, 210, 3, 170, balls}},
      {"a ball fewer", {4, 16, 210, 3, 180, {balls[0], balls[2]}}},
      {"no balls", {5, 0, 210, 3, 0, {}}},
      {"no balls again", {5, 2, 210, 3, 10, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DataManager::saveInfo(c.info);
    EXPECT_EQ(RecordText(), DataManager::ToJson(c.info));
    // Reads the file back as well, which covers the extreme numbers and the sign of zero on the
    // way in.
    EXPECT_EQ(DataManager::ToJson(DataManager::getInfo()), DataManager::ToJson(c.info));
  }
  // After an outside edit the next save with the same balls is whole again.
  WriteRecordText(R"({"listSphereInfo":[{"id":1,"pos":[1,2],"num":4}], "level":2})");
  // The outside text has other spacing, whole numbers for the position and missing members; none
  // of that may be carried into the next save.
  ClassPlayerInfo read = DataManager::getInfo();
  read.exp = 9;
  DataManager::saveInfo(read);
  EXPECT_EQ(RecordText(), DataManager::ToJson(read));
}

TEST_F(RecordTest, AddScoreRaisesTheBestScoreAndReportsBoth) {
  DataManager::setRecordMaxScore(100);
  DataManager::setScore(0);  // after a retry: score back to 0, best kept
  DataManager::addScore(95);
  EXPECT_EQ(DataManager::getMaxScore(), 100) << "95 is below the best";
  // 95 + 10 = 105 passes the 100, so the record's best, the lifetime best and both reports rise
  // together.
  DataManager::addScore(10);
  EXPECT_EQ(DataManager::getScore(), 105);
  EXPECT_EQ(DataManager::getMaxScore(), 105);
  EXPECT_EQ(DataManager::getMaxMaxScore(), 105);
  auto sets = UserSets();
  EXPECT_EQ(sets["jifen_time"], 105);
  EXPECT_EQ(sets["high_grade"], 105);
  // Only a rise of the lifetime best is reported.
  auto before = Analytics("user_set").size();
  // 50 lies below the lifetime best of 105, so neither the value nor the number of reports may
  // change.
  DataManager::setMaxScore(50);
  EXPECT_EQ(DataManager::getMaxMaxScore(), 105);
  EXPECT_EQ(Analytics("user_set").size(), before);
}

TEST_F(RecordTest, AddsToAnOutsizedRecordStopAtTheLargestNumber) {
  const std::string max = std::to_string(INT_MAX);
  WriteRecordText("{\"level\":" + max + ",\"exp\":" + max + ",\"levelScore\":" + max + ",\"score\":" + max + "}");
  // Adding to the largest int would overflow, which is undefined for signed numbers, so the sums
  // have to stop at INT_MAX.
  DataManager::addScore(10);
  DataManager::addExp(2);
  DataManager::addLevel(1);
  DataManager::addLevelScore(1);
  EXPECT_EQ(DataManager::getScore(), INT_MAX);
  // The text above has no maxScore, so it starts at 0 and is raised by addScore to the capped
  // score.
  EXPECT_EQ(DataManager::getMaxScore(), INT_MAX);
  EXPECT_EQ(DataManager::getExp(), INT_MAX);
  EXPECT_EQ(DataManager::getLevel(), INT_MAX);
  EXPECT_EQ(DataManager::getLevelScore(), INT_MAX);
}

TEST_F(RecordTest, AddLevelReportsOnlyANewHighestLevel) {
  DataManager::setLevel(3);
  qf::Prefs::SetInt(DataManager::KEY_MAX_LEVEL, 5);
  // 3 + 1 = 4 stays below the stored highest level of 5: the level rises, but no event goes out.
  DataManager::addLevel(1);
  EXPECT_EQ(DataManager::getLevel(), 4);
  EXPECT_EQ(DataManager::getMaxLevel(), 5);
  EXPECT_TRUE(TrackedEvents().empty());

  DataManager::setLevel(5);
  // 5 + 1 = 6 passes the highest level, which sends the event and the user properties around it.
  DataManager::addLevel(1);
  EXPECT_EQ(DataManager::getMaxLevel(), 6);
  auto sets = Analytics("user_set");
  ASSERT_GE(sets.size(), 2u);
  EXPECT_EQ(sets.front()["properties"], Json({{"high_merge_number", 6}})) << "set before the event";
  EXPECT_EQ(sets.back()["properties"], Json({{"high_jifen", 6}}));
  auto tracks = Analytics("track");
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0]["event"], "level_up");
  EXPECT_EQ(tracks[0]["properties"], Json({{"Leve", 6}}));
}

TEST_F(RecordTest, StageCounterRiseTellsTheActivity) {
  DataManager::addLevelScore(1);
  DataManager::addLevelScore(2);
  auto msgs = Lines("bridge.jsonl");
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0]["method"], "sendMsg");
  EXPECT_EQ(msgs[0]["args"], Json({"highlevel_over1"}));
  // The number in the name is the new total, 1 + 2 = 3, not the amount added.
  EXPECT_EQ(msgs[1]["args"], Json({"highlevel_over3"}));
  EXPECT_EQ(DataManager::getLevelScore(), 3);
}

// ---- Money ----

using MoneyTest = DataTest;

struct Listener : OnMoneyChangeListener {
  std::vector<float> got;
  void onMoneyChange(float v) override { got.push_back(v); }
};

TEST_F(MoneyTest, AddMoneyRoundsToCentsAndTellsListenersAnalyticsAndTheServer) {
  Listener l;
  // The manager is given a pointer to a local object, so the listener has to be removed before the
  // test ends.
  MoneyManager::addListener(&l);
  qf::Prefs::SetFloat("key_current_money", 1.f);
  DataManager::addMoney(0.123f);
  EXPECT_EQ(qf::Prefs::GetFloat("key_current_money"), 1.12f);
  qf::Prefs::SetFloat("key_current_money", 5.f);
  DataManager::addMoney(-1.234f);
  // 5 - 1.234 = 3.766, stored as 3.77. The 1.123 above went down to 1.12, so both directions are
  // covered.
  EXPECT_EQ(qf::Prefs::GetFloat("key_current_money"), 3.77f);
  MoneyManager::removeListener(&l);
  EXPECT_EQ(l.got, (std::vector<float>{1.12f, 3.77f}));
  // One server call for each of the two changes.
  EXPECT_EQ(synData, 2);
  EXPECT_EQ(UserSets()["money_number"].get<double>(), -1.234) << "the unrounded amount, set not summed";
}

TEST_F(MoneyTest, SetCurrentMoneyStoresAsGivenAndTellsTheListeners) {
  Listener l;
  MoneyManager::addListener(&l);
  DataManager::setCurrentMoney(12.345f);
  MoneyManager::removeListener(&l);
  // Unlike addMoney, this keeps all decimals in the store; rounding happens when the balance is
  // read.
  EXPECT_EQ(qf::Prefs::GetFloat("key_current_money"), 12.345f);
  EXPECT_EQ(DataManager::getCurrentMoney(), 12.35f) << "reads are rounded";
  EXPECT_EQ(l.got, (std::vector<float>{12.35f})) << "the server's balance reaches the listeners";
  EXPECT_EQ(synData, 1);
}

TEST_F(MoneyTest, TwoDecimalTextRoundsTheExactValueHalfAwayFromZero) {
  // Cases where common shortcuts go wrong: rounding half to even would turn 1.125 into 1.12,
  // rounding the decimal text instead of the float would turn 2.675 into 2.68, and -0.004 must not
  // come out as "-0.00".
  const std::pair<float, const char*> cases[] = {
      {0.f, "0.00"},       {1.125f, "1.13"},  // exactly half a cent, as a float
      {2.675f, "2.67"},                        // the float lies just below 2.675
      {0.005f, "0.00"} /* just below half a cent */, {-1.125f, "-1.13"}, {-0.004f, "0.00"}, {99.995f, "100.00"},
      {86.65f, "86.65"},   {1234567.f, "1234567.00"},
  };
  for (auto [v, want] : cases) EXPECT_EQ(DataManager::ToF2(v), want) << v;
}

TEST_F(MoneyTest, BalanceMarkersFireOncePerInstallInOrder) {
  qf::Prefs::SetFloat("key_current_money", 86.64f);
  DataManager::getCurrentMoney();
  // 86.64 is one cent short of the first marker.
  EXPECT_TRUE(AfEvents().empty());
  qf::Prefs::SetFloat("key_current_money", 86.65f);
  EXPECT_EQ(DataManager::getCurrentMoney(), 86.65f);
  DataManager::getCurrentMoney();
  // Drops what is in memory but keeps the settings store, so the read after it shows that the
  // marker's flag is stored.
  Restart();
  DataManager::getCurrentMoney();
  EXPECT_EQ(AfEvents(), (std::vector<std::string>{"Dollar_num_reach_86"}));
  // The flag's key is the bare number as text. The marker at 90 has no key yet, as the balance
  // never got there.
  EXPECT_EQ(qf::Prefs::GetFloat("86"), 1.f);
  EXPECT_FALSE(qf::Prefs::HasKey("90"));
}

TEST_F(MoneyTest, AJumpPastBothMarkersSendsBothOnOneReadInOrder) {
  qf::Prefs::SetFloat("key_current_money", 10.f);
  // A read at 10 sends nothing, so both markers below come from the jump to 95.
  DataManager::getCurrentMoney();
  DataManager::addMoney(85.f);
  // No read stands between addMoney and this check: addMoney reads the new balance itself and so
  // sets the markers off.
  EXPECT_EQ(AfEvents(), (std::vector<std::string>{"Dollar_num_reach_86", "Dollar_num_reach_90"}));
  DataManager::getCurrentMoney();
  EXPECT_EQ(AfEvents().size(), 2u);
}

TEST_F(MoneyTest, MarkerUsesTheRoundedBalance) {
  qf::Prefs::SetFloat("key_current_money", 89.996f);  // rounds to 90.00
  EXPECT_EQ(DataManager::getCurrentMoney(), 90.f);
  // The stored 89.996 is below 90, so the second marker proves that the rounded value is compared.
  EXPECT_EQ(AfEvents(), (std::vector<std::string>{"Dollar_num_reach_86", "Dollar_num_reach_90"}));
}

// ---- Counters ----

using CounterTest = DataTest;

TEST_F(CounterTest, MergeMilestonesGoToAttribution) {
  // Goes two past the last milestone, to show that 11 and 12 send nothing.
  for (int i = 0; i < 12; ++i) DataManager::compositeBall();
  EXPECT_EQ(DataManager::getCompositeBall(), 12);
  EXPECT_EQ(AfEvents(), (std::vector<std::string>{"newuser_merge_1", "newuser_merge_3", "newuser_merge_5",
                                                  "newuser_merge_7", "newuser_merge_10"}));
}

TEST_F(CounterTest, VideoAndInterstitialMilestonesAndTotals) {
  // Runs on to 40, which is a multiple of 10 but has no attribution event. The two event families
  // also differ in spelling: over10 for videos, over_10 for interstitials.
  for (int i = 0; i < 40; ++i) DataManager::addRv();
  for (int i = 0; i < 31; ++i) DataManager::addInter();
  EXPECT_EQ(DataManager::getRvCount(), 40);
  EXPECT_EQ(DataManager::getInterCount(), 31);
  EXPECT_EQ(AfEvents(), (std::vector<std::string>{"adRVshow_over10", "adRVshow_over20", "adRVshow_over30",
                                                  "adFSVshow_over_10", "adFSVshow_over_20",
                                                  "adFSVshow_over_30"}));
  auto sets = UserSets();
  EXPECT_EQ(sets["RV_totalshow"], 40) << "every read reports the total";
  EXPECT_EQ(sets["Inter_totalshow"], 31);
}

TEST_F(CounterTest, StocksAndDialogCounters) {
  // False takes one away and true gives one back, starting from the 3 of a fresh install.
  DataManager::setGravityNum(false);
  EXPECT_EQ(DataManager::getGravityNum(), 2);
  DataManager::setGravityNum(true);
  EXPECT_EQ(DataManager::getGravityNum(), 3);
  DataManager::setUniversalNum(false);
  DataManager::setUniversalNum(false);
  EXPECT_EQ(DataManager::getUniversalNum(), 1);
  DataManager::addGiveUpNum();
  DataManager::addGiveUpNum();
  DataManager::addLevelNum();
  EXPECT_EQ(DataManager::getGiveUpNum(), 2);
  EXPECT_EQ(DataManager::getLevelNum(), 1);
  DataManager::resetGiveUpNum();
  // One reset clears both counters, the give-ups and the levels.
  EXPECT_EQ(DataManager::getGiveUpNum() + DataManager::getLevelNum(), 0);
  DataManager::SetNat(false);
  EXPECT_FALSE(DataManager::IsNat());
}

// ---- Dates ----

using DateTest = DataTest;

// Minute and second are fixed at 30 and 15, which is why the expected texts below end in 30:15.
LocalDateTime At(int y, int mo, int d, int h = 10) { return {y, mo, d, h, 30, 15}; }

TEST_F(DateTest, CreateTimeIsStoredOnceAndReadsBackToTheSecond) {
  LocalDateTime now = At(2025, 3, 1, 9);
  // The clock reads the local variable on each call, so assigning to now moves the time;
  // DataTest's TearDown removes the override.
  LocalDateTime::nowOverride = [&] { return now; };
  DataManager::setCreateTime();
  now = At(2025, 3, 5);
  // Four days later the stored time must stand, and no second user_set_once line may appear.
  DataManager::setCreateTime();
  EXPECT_EQ(LocalDateTime::Parse(DataManager::getCreateTime()), At(2025, 3, 1, 9));
  auto once = Analytics("user_set_once");
  ASSERT_EQ(once.size(), 1u);
  EXPECT_EQ(once[0]["properties"], Json({{"create_time_new", "2025-03-01 09:30:15.000"}}));
}

TEST_F(DateTest, Day2OpenIsTheNextCalendarDay) {
  struct Case {
    const char* name;
    LocalDateTime created, login;
    bool sent;
  };
  // The calendar day counts, not 24 hours: 23:30 to 00:30 is one hour and still the next day. The
  // last case has the same month and the following day number, so a check that left out the year
  // would send it.
  const Case cases[] = {
      {"next day", At(2025, 3, 1, 23), At(2025, 3, 2, 0), true},
      {"two days later", At(2025, 3, 1), At(2025, 3, 3), false},
      {"same day", At(2025, 3, 1, 8), At(2025, 3, 1, 22), false},
      {"across the year's end", At(2024, 12, 31), At(2025, 1, 1), true},
      {"leap day", At(2024, 2, 28), At(2024, 2, 29), true},
      {"a year and a day later", At(2024, 3, 1), At(2025, 3, 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh install: a stored create time or day-two flag from the case before
    // would decide the result.
    qf::Prefs::DeleteAll();
    std::filesystem::remove(dir_ / "attribution.jsonl");
    LocalDateTime now = c.created;
    LocalDateTime::nowOverride = [&] { return now; };
    DataManager::setCreateTime();
    now = c.login;
    DataManager::setLoginTime();
    // The second login on the same day must not send the event again.
    DataManager::setLoginTime();
    EXPECT_EQ(AfEvents(), c.sent ? std::vector<std::string>{"day2open"} : std::vector<std::string>{});
    EXPECT_EQ(qf::Prefs::GetInt("KEY_TWO_OPEN"), c.sent ? 1 : 0);
  }
}

TEST_F(DateTest, UnparsableCreateTimeSkipsTheDayTwoCheck) {
  // A text in another date format cannot be parsed; the login is still reported, but the day-two
  // check is left out and its flag stays 0.
  qf::Prefs::SetString(DataManager::KEY_CREATE_TIME, "3/1/2025 9:30:15 AM");
  LocalDateTime::nowOverride = [] { return At(2025, 3, 2); };
  DataManager::setLoginTime();
  EXPECT_TRUE(AfEvents().empty());
  EXPECT_EQ(qf::Prefs::GetInt("KEY_TWO_OPEN"), 0);
  auto sets = Analytics("user_set");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0]["properties"],
            Json({{"last_login_time_new", "2025-03-02 10:30:15.000"}, {"last_login_time", "2025-03-02 10:30:15.000"}}));
}

TEST_F(DateTest, RatingDialogDayOfYear) {
  LocalDateTime now = At(2024, 12, 31);
  LocalDateTime::nowOverride = [&] { return now; };
  DataManager::showEvaluate();
  // 2024 is a leap year, so 31 December is day 366. The next day is day 1, which differs, and the
  // dialog counts as not shown.
  EXPECT_EQ(qf::Prefs::GetInt(DataManager::KEY_EVALUATE_LAST_SHOW), 366);
  EXPECT_TRUE(DataManager::isShowToday());
  now = At(2025, 1, 1);
  EXPECT_FALSE(DataManager::isShowToday());
}

}  // namespace

namespace {
// The names in a data directory other than the settings store's.
std::vector<std::string> NamesIn(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // Searching at position 0 alone makes this a prefix test, so files the store keeps beside its
    // database under a longer name are left out too.
    if (name.rfind("prefs.sqlite3", 0) != 0) out.push_back(name);
  }
  // A directory is listed in no fixed order; sorting lets the result be compared with a list.
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

TEST_F(RecordTest, SavesThroughSpareFilesKeepOneRecordAndLeaveNoNamesBehind) {
  const std::filesystem::path file = dir_ / "Config.txt";
  // Lets earlier background work end, so that the open files counted next are a steady starting
  // point.
  qf::platform::WaitForBackgroundSyncs();
  // The record's descriptors (the settings store keeps its own).
  auto recordFiles = [&](bool unlinked) {
    auto open = qf::test::OpenFiles(dir_.path(), unlinked);
    std::erase_if(open, [&](const std::string& f) { return f.rfind((dir_ / "prefs.sqlite3").string(), 0) == 0; });
    return open;
  };
  const auto openBefore = recordFiles(false);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int n = 1; n <= 40; ++n) {
      // The value is new every time, because a save of the text already in place would not be
      // written.
      DataManager::setExp(round * 100 + n);
      ASSERT_EQ(DataManager::getExp(), round * 100 + n);
      if (n % 3 == 0) qf::Engine::Get().Tick();  // a frame's end hands the spares' work on
      // Ticks and waits fall at different steps, 3 and 7, so saves meet the background work at
      // various stages.
      if (n % 7 == 0) qf::platform::WaitForBackgroundSyncs();
    }
    qf::platform::WaitForBackgroundSyncs();
    // The frame's end hands over the last replaced files, and the wait after it lets that work
    // finish before the files are counted.
    qf::Engine::Get().Tick();
    qf::platform::WaitForBackgroundSyncs();
    EXPECT_NE(RecordText().find("\"exp\":" + std::to_string(round * 100 + 40)), std::string::npos);
    // While the game runs: the record and a few spares, and no replaced record held open.
    size_t tmp = 0;
    // Counts the spares by the start of their name.
    for (const auto& name : NamesIn(dir_.path())) tmp += name.rfind(".Config.txt.tmp-", 0) == 0;
    EXPECT_GT(tmp, 0u) << "spares are kept ready";
    EXPECT_LE(tmp, 6u);
    // Asks for files that are open but have no name any more, which is how a replaced record would
    // linger.
    EXPECT_EQ(recordFiles(true), std::vector<std::string>{}) << "replaced records are let go at the frame's end";
    struct stat sb {};
    ASSERT_EQ(::stat(file.c_str(), &sb), 0);
    // One link means that the record shares its file with no spare name.
    EXPECT_EQ(sb.st_nlink, 1u);
    // A pause: only the files themselves, and nothing of them open.
    IOperate::Instance()->Checkpoint(true);
    // With true the checkpoint also gives up the spares, so just the record is left; the next
    // round has to make new ones.
    EXPECT_EQ(NamesIn(dir_.path()), (std::vector<std::string>{"Config.txt"}));
    EXPECT_EQ(recordFiles(false), openBefore);
    EXPECT_EQ(DataManager::getExp(), round * 100 + 40);
  }
}
