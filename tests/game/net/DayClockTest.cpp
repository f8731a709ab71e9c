/*
 * Checks the clock that takes the day from the Date header of web sites and clears the red packet
 * counter when a later day begins. Loopback servers play the sites. Check lists two of them in the
 * settings, creates a fresh clock object and runs the engine until its coroutine ends. The last
 * accepted time stays in Prefs under Time, so consecutive checks within a test build on each
 * other.
 */
#include "game/net/GetCurrentTime.h"

#include "NetFixture.h"
#include "game/data/Withdraw_task.h"

using qf::test::LoopbackPeer;
using qf::test::RawRequest;

namespace {

class DayClockTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    setenv("TZ", "UTC", 1);  // web dates below read as the same calendar day locally
    // Makes the C library take up the changed TZ; setting the variable alone need not affect
    // conversions to local time.
    tzset();
    // Static, so TearDown has to put the 10 seconds back; at zero a retry does not hold up the
    // test.
    GetCurrentTime::retryDelaySeconds = 0;
  }
  void TearDown() override {
    GetCurrentTime::retryDelaySeconds = 10;
    unsetenv("TZ");
    tzset();
    NetTest::TearDown();
  }
  // A site answering every request with this date header.
  static LoopbackPeer::Answer Dated(const std::string& date) {
    // The date is captured by copy because the handler runs long after this function's argument
    // may be gone.
    return [date](const RawRequest&, int fd) {
      LoopbackPeer::Send(fd, 200, "<html>ignored</html>", {{"DATE", date}});
      return true;
    };
  }
  void Check(const std::string& first, const std::string& second) {
    Set("day_clock_sites", first + ", " + second);
    auto* clock = qf::GameObject::Create("Clock")->AddComponent<GetCurrentTime>();
    qf::Engine::Get().RunFrames(1);  // starts the check
    // No coroutine left means the check has finished, which holds only as long as nothing else in
    // the test starts one.
    ASSERT_TRUE(Pump([&] { return qf::Engine::Get().routineCount() == 0; }));
    qf::Engine::Get().DestroyImmediate(clock->gameObject());
  }
};

TEST_F(DayClockTest, ReadsHttpDates) {
  // Only this exact form in GMT is read. Refused below are an impossible day, another zone, the
  // older dashed form, hour 25, an unknown month and trailing text.
  EXPECT_EQ(GetCurrentTime::ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), (LocalDateTime{1994, 11, 6, 8, 49, 37}));
  for (const char* bad : {"", "Sun, 31 Feb 2025 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 PST",
                          "Sunday, 06-Nov-94 08:49:37 GMT", "Sun, 06 Nov 1994 25:00:00 GMT", "Sun, 06 Xyz 1994 08:49:37 GMT",
                          "Sun, 06 Nov 1994 08:49:37 GMT trailing"})
    EXPECT_FALSE(GetCurrentTime::ParseHttpDate(bad).has_value()) << bad;
}

// The web date, not the device clock, decides; and calendar days count, across a year's end too.
TEST_F(DayClockTest, ALaterCalendarDayStartsANewDayOfRedPackets) {
  LocalDateTime::nowOverride = [] { return LocalDateTime{2030, 1, 1, 0, 0, 0}; };  // a device clock far ahead
  struct Step {
    const char* webDate;
    const char* storedAfter;
    int redintAfter;
  } steps[] = {
      {"Thu, 10 Apr 2025 23:59:00 GMT", "2025-04-10 23:59:00", 5},  // first check: the reference, counter kept
      {"Thu, 10 Apr 2025 08:00:00 GMT", "2025-04-10 23:59:00", 5},  // same day
      {"Fri, 11 Apr 2025 00:01:00 GMT", "2025-04-11 00:01:00", 0},  // next day
      {"Wed, 31 Dec 2025 12:00:00 GMT", "2025-12-31 12:00:00", 0},
      {"Thu, 01 Jan 2026 00:00:05 GMT", "2026-01-01 00:00:05", 0},  // day 1 after day 365
  };
  for (const Step& s : steps) {
    // Set anew for every step, so that 5 afterwards means kept and 0 means cleared by this very
    // check.
    Withdraw_task::setRedint(5);
    LoopbackPeer site(Dated(s.webDate));
    Check(site.url(), site.url());
    // The stored time moves only with the day. 08:00 after 23:59 on the same date leaves it alone,
    // while 00:01 on the next date replaces it, though just two minutes have passed.
    EXPECT_EQ(qf::Prefs::GetString("Time"), s.storedAfter) << s.webDate;
    EXPECT_EQ(Withdraw_task::getRedint(), s.redintAfter) << s.webDate;
    // Both entries name the same site, so a single request also shows that the second is not asked
    // once the first has answered.
    EXPECT_EQ(site.requests().size(), 1u);
  }
}

TEST_F(DayClockTest, AnUnreachableFirstSiteHandsOverToTheSecond) {
  qf::Prefs::SetString("Time", "2025-04-10 10:00:00");
  Withdraw_task::setRedint(3);
  LoopbackPeer down([](const RawRequest&, int fd) {
    LoopbackPeer::Send(fd, 503, "");
    return false;
  });
  LoopbackPeer second(Dated("Sat, 12 Apr 2025 09:00:00 GMT"));
  Check("http://127.0.0.1:" + std::to_string(qf::test::ClosedPort()) + "/", second.url());
  EXPECT_EQ(second.requests().size(), 1u);
  EXPECT_EQ(qf::Prefs::GetString("Time"), "2025-04-12 09:00:00");
  EXPECT_EQ(Withdraw_task::getRedint(), 0);

  // A site answering with an error status counts as unreachable too.
  Withdraw_task::setRedint(3);
  LoopbackPeer third(Dated("Sun, 13 Apr 2025 09:00:00 GMT"));
  Check(down.url(), third.url());
  EXPECT_EQ(down.requests().size(), 1u);
  EXPECT_EQ(qf::Prefs::GetString("Time"), "2025-04-13 09:00:00");
  EXPECT_EQ(Withdraw_task::getRedint(), 0);
}

TEST_F(DayClockTest, AnAnswerWithoutAUsableDateChangesNothing) {
  qf::Prefs::SetString("Time", "2025-04-10 10:00:00");
  Withdraw_task::setRedint(3);
  LoopbackPeer site([](const RawRequest&, int fd) {
    LoopbackPeer::Send(fd, 200, "", {{"Date", "yesterday"}});
    return true;
  });
  Check(site.url(), site.url());
  // An answer without a readable date still counts as an answer, so the second entry is not tried
  // either.
  EXPECT_EQ(site.requests().size(), 1u);  // no retry
  EXPECT_EQ(qf::Prefs::GetString("Time"), "2025-04-10 10:00:00");
  EXPECT_EQ(Withdraw_task::getRedint(), 3);
}

}  // namespace
