/*
 * Follows the rating dialog from offer to answer. Config::ShowFeedFack decides on the offer from
 * the server configuration, the paid packets, the dismissals, the stored answer and the day of the
 * last showing. The dialog then lights its stars and, on Btn_Sure, opens a mail or the store and
 * records the answer. This state outlasts a single dialog, so the loops put back what the next
 * case depends on. The last two tests check the mail link itself.
 */
#include <gtest/gtest.h>

#include "engine/store/Prefs.h"
#include "game/dialogs/DialogFixture.h"
#include "game/dialogs/Panel_FeedFack.h"

namespace {
constexpr PanelName kRate = PanelName::Panel_FeedFack;

// Reads the mark's own active flag, so a hidden parent makes no difference. A star without a
// Checkmark child counts as unlit.
bool Lit(DialogTest* t, Panel_FeedFack* d, size_t i) {
  (void)t;
  qf::Transform* mark = d->Items[i]->transform()->Find("Checkmark");
  return mark && mark->gameObject()->activeSelf();
}
}  // namespace

TEST_F(DialogTest, RatingIsOfferedOnlyWhenTheServerAllowsItAndThePlayerHasNotAnsweredYet) {
  EXPECT_FALSE(Config::ShowFeedFack());  // no stored configuration: never
  ConfigInfo info = HttpDataManager::DefaultConfig();
  info.five_dialog = true;
  // This is the number of paid packets needed: two are refused below and three are enough.
  info.current_time = 3;
  HttpDataManager::saveConfig(info);
  struct Case {
    const char* what;
    int paid, dismissed;
    bool rated, shownToday, offered;
  };
  // Each refused case fails on one condition alone. Four dismissals still allow the offer and the
  // fifth ends it; nine paid packets do not help on a day when it was already shown.
  for (Case c : {Case{"two paid packets", 2, 0, false, false, false}, Case{"three", 3, 0, false, false, true},
                 Case{"four dismissals", 3, 4, false, false, true}, Case{"five", 3, 5, false, false, false},
                 Case{"rated", 3, 0, true, false, false}, Case{"shown today", 9, 0, false, true, false}}) {
    qf::Prefs::DeleteKey("key_evaluate_last_show");
    config->GetMoneyAward = c.paid;
    DataManager::setOpenFeedFackNum(c.dismissed);
    Config::setIsFeedFack(c.rated);
    if (c.shownToday) DataManager::showEvaluate();
    EXPECT_EQ(Config::ShowFeedFack(), c.offered) << c.what;
  }
  // With the threshold at zero, a player with no paid packets gets the offer.
  info.current_time = 0;
  HttpDataManager::saveConfig(info);
  Config::setIsFeedFack(false);
  DataManager::setOpenFeedFackNum(0);
  qf::Prefs::DeleteKey("key_evaluate_last_show");
  config->GetMoneyAward = 0;
  EXPECT_TRUE(Config::ShowFeedFack());
  // Opening it marks today: no second offer the same day.
  ASSERT_NE(Show<Panel_FeedFack>(kRate), nullptr);
  EXPECT_FALSE(Config::ShowFeedFack());
}

TEST_F(DialogTest, StarsLightUpToTheOneTappedAndTheChoiceDecidesMailOrStore) {
  struct Case {
    std::vector<int> taps;  // stars tapped in order, 1-based
    int rating;
    bool mail;
  };
  // With no tap the rating stays at its starting 3. Tapping 4 and then 2 leaves 2, so a lower star
  // puts out the higher ones. Ratings of 2 and 3 go to mail, 4 and 5 to the store.
  for (const Case& c : {Case{{}, 3, true}, Case{{4, 2}, 2, true}, Case{{2, 4}, 4, false}, Case{{5}, 5, false}}) {
    SCOPED_TRACE(testing::Message() << "rating " << c.rating);
    qf::platform::ClearOpenedURLs();
    Config::setIsFeedFack(false);
    config->isOpenLottery = true;
    int judged = 0;
    // The weights tell the failures apart: one call after the flag is down gives 1, two such calls
    // give 2, and a call while the flag is still up adds 100.
    config->JudgeLevelUp.AddUnbound([&] { judged += config->isOpenLottery ? 100 : 1; });
    auto* d = Show<Panel_FeedFack>(kRate);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->Items.size(), 5u);
    for (int k : c.taps) {
      Tap(kRate, std::to_string(k));
      Later();
    }
    EXPECT_EQ(d->FeedfackNum, c.rating);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(Lit(this, d, i), static_cast<int>(i) < c.rating) << i;
    Tap(kRate, "Btn_Sure", 2);
    EXPECT_FALSE(mgr()->IsRegistered(kRate));
    ASSERT_EQ(qf::platform::OpenedURLs().size(), 1u);
    const std::string& url = qf::platform::OpenedURLs()[0];
    if (c.mail) {
      EXPECT_EQ(url.rfind("mailto:", 0), 0u) << url;
    } else {
      EXPECT_EQ(url, BuildSettings::Str("store_url"));
    }
    EXPECT_TRUE(Config::isFeedFack());
    EXPECT_EQ(qf::Prefs::GetString("feedFack"), "True");
    EXPECT_FALSE(config->isOpenLottery);
    EXPECT_EQ(judged, 1);
    config->JudgeLevelUp = {};
    Later();
  }
}

TEST_F(DialogTest, DismissingCountsOnceAndTheFifthEndsTheOffers) {
  ConfigInfo info = HttpDataManager::DefaultConfig();
  info.five_dialog = true;
  HttpDataManager::saveConfig(info);
  for (int i = 1; i <= 5; ++i) {
    qf::Prefs::DeleteKey("key_evaluate_last_show");  // a later day
    EXPECT_TRUE(Config::ShowFeedFack()) << i;
    auto* d = Show<Panel_FeedFack>(kRate);
    ASSERT_NE(d, nullptr);
    // Two quick taps on one showing must add a single dismissal.
    Tap(kRate, "Btn_Close", 2);
    EXPECT_EQ(d->openFeedFackNum, i);
    EXPECT_EQ(DataManager::getOpenFeedFackNum(), i);
    Later();
  }
  // With the day mark gone, the five dismissals are what refuses the offer.
  qf::Prefs::DeleteKey("key_evaluate_last_show");
  EXPECT_FALSE(Config::ShowFeedFack());
  EXPECT_TRUE(qf::platform::OpenedURLs().empty());
  EXPECT_FALSE(Config::isFeedFack());
}

TEST(FeedbackMail, SubjectIsPercentEncodedIntoOneMailtoAddress) {
  EXPECT_EQ(Panel_FeedFack::MailtoUrl("help@example.com", "Quillfern-1.0-ab12-77"),
            "mailto:help@example.com?subject=Quillfern-1.0-ab12-77");
  // A bare & or ? in the subject could be read as part of the link's own syntax. The é becomes two
  // escapes because it is two bytes in UTF-8.
  EXPECT_EQ(Panel_FeedFack::MailtoUrl("help@example.com", "My Game&x=1?é"),
            "mailto:help@example.com?subject=My%20Game%26x%3D1%3F%C3%A9");
  EXPECT_EQ(Panel_FeedFack::MailtoUrl("a b@example.com", "s"), "mailto:a%20b@example.com?subject=s");
}

TEST_F(DialogTest, FeedbackMailNamesTheProductVersionDeviceAndUser) {
  LoginResponse user;
  user.user_id = 4242;
  HttpDataManager::saveUser(user);
  Config::OpenGmail();
  ASSERT_EQ(qf::platform::OpenedURLs().size(), 1u);
  // The trailing number is the id of the user saved above.
  const std::string subject = BuildSettings::Str("product_name") + "-" + qf::platform::AppVersion() + "-" +
                              qf::platform::DeviceUniqueIdentifier() + "-4242";
  EXPECT_EQ(qf::platform::OpenedURLs()[0],
            Panel_FeedFack::MailtoUrl(BuildSettings::Str("feedback_email"), subject));
}
