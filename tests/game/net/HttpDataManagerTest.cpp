/*
 * Writes settings into the preferences store, through HttpDataManager or directly as raw text, and
 * checks what its getters make of them. Reads of the configuration fall back to defaults, while an
 * absent user reads as empty. Raw text stands for what an earlier run or the server left behind,
 * so it may be partial, mistyped or broken. Saving a user also moves the strategy group that
 * DataManager reports, which ties the two classes together here.
 */
#include <gtest/gtest.h>

#include "game/data/DataFixture.h"

namespace {

using CacheTest = DataTest;

TEST_F(CacheTest, ConfigurationDefaultsAndStoredText) {
  ConfigInfo d = HttpDataManager::GetConfigInfo();
  EXPECT_EQ(d.composite_ball_number, "5");
  EXPECT_EQ(d.lvmax, 50);
  EXPECT_EQ(d.hongbao_dialog_close_show_inter, "2");
  EXPECT_EQ(d.upgrade_dialog_close_show_inter, "");
  EXPECT_EQ(d.numerical_model, 1);
  EXPECT_TRUE(d.cash_out);
  // One sum covers four counters: zero means each is zero as long as none is negative.
  EXPECT_EQ(d.tixian_ad_time_100 + d.tixian_everyday_time_100 + d.tixian_ad_time_200 + d.tixian_everyday_time_200, 0);
  EXPECT_FALSE(qf::Prefs::HasKey("key_config")) << "defaults are not stored";

  // A server text without cash_out or numerical_model maps with their initial values.
  qf::Prefs::SetString("key_config", R"({"lvmax":30,"composite_ball_number":"7","tixian_ad_time_100":4,"x":1})");
  ConfigInfo c = HttpDataManager::GetConfigInfo();
  EXPECT_EQ(c.lvmax, 30);
  EXPECT_EQ(c.composite_ball_number, "7");
  EXPECT_EQ(c.tixian_ad_time_100, 4);
  EXPECT_TRUE(c.cash_out);
  EXPECT_EQ(c.numerical_model, 1);
  EXPECT_EQ(c.hongbao_dialog_close_show_inter, "") << "a stored configuration does not take the defaults";

  HttpDataManager::saveConfig(c);
  // The exact text pins the member order and shows that the unknown "x" is dropped, while members
  // the stored text lacked are written out with their initial values.
  EXPECT_EQ(qf::Prefs::GetString("key_config"),
            R"({"composite_ball_number":"7","fly_hongbao":"","upgrade_dialog_close_show_inter":"",)"
            R"("fly_hongbao_show_time":"","fly_hongbao_close_time":"","hongbao_dialog_close_show_inter":"",)"
            R"("lvmax":30,"five_dialog":false,"current_time":0,"tixian_ad_time_100":4,)"
            R"("tixian_everyday_time_100":0,"numerical_model":1,"tixian_ad_time_200":0,)"
            R"("tixian_everyday_time_200":0,"cash_out":true})");
}

TEST_F(CacheTest, UnusableStoredTextsCountAsAbsentAndAreLoggedOnce) {
  // The three kinds are broken JSON, JSON of the wrong shape, and a proper object whose number
  // member holds a word.
  const std::pair<const char*, const char*> cases[] = {
      {"{not json", "{not json"}, {"[]", "[]"}, {R"({"lvmax":"many"})", R"({"user_id":"many"})"}};
  for (auto [badConfig, badUser] : cases) {
    SCOPED_TRACE(badConfig);
    // Counting starts afresh for each case; otherwise the second case would also count the first
    // one's message for the same key.
    logStart_ = qf::Log::LastSeq();
    qf::Prefs::SetString("key_config", badConfig);
    qf::Prefs::SetString("key_user", badUser);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(HttpDataManager::GetConfigInfo().lvmax, 50);
      EXPECT_FALSE(HttpDataManager::getUser());
    }
    EXPECT_EQ(CountLog("stored \"key_config\" is not usable"), 1);
    EXPECT_EQ(CountLog("stored \"key_user\" is not usable"), 1);
  }
}

TEST_F(CacheTest, SavedUserSetsTheGroupAndReadsBack) {
  EXPECT_FALSE(HttpDataManager::getUser());
  EXPECT_EQ(DataManager::ABStrategy(), 1);
  LoginResponse r;
  r.user_id = 120;
  r.money = 12.3;
  r.coin = 4;
  r.extra = {"a", "b"};
  r.name = "Ana";
  HttpDataManager::saveUser(r);
  EXPECT_EQ(DataManager::ABStrategy(), 2);
  auto u = HttpDataManager::getUser();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->user_id, 120);
  EXPECT_EQ(u->money, 12.3);
  EXPECT_EQ(u->extra, (std::vector<std::string>{"a", "b"}));
  std::string text = qf::Prefs::GetString("key_user");
  // rfind from position 0 is a prefix test, and 12.3 must be written without stray digits.
  EXPECT_EQ(text.rfind(R"({"package_name":"","create_version":0,"pk_id":0,"money":12.3,)", 0), 0u) << text;
  // A server answer with nulls and unknown members still maps.
  qf::Prefs::SetString("key_user", R"({"user_id":1234567,"extra":null,"name":null,"coin":"9","new_field":[1]})");
  u = HttpDataManager::getUser();
  ASSERT_TRUE(u);
  EXPECT_EQ(u->coin, 9);
  EXPECT_TRUE(u->extra.empty());
  // This text bypassed saveUser, so the group is set by hand: id 120 gave 2, and 1234567 gives 1.
  HttpDataManager::CheakAB(std::to_string(u->user_id));
  EXPECT_EQ(DataManager::ABStrategy(), 1);
}

TEST_F(CacheTest, CookieAndLuckyFlag) {
  EXPECT_EQ(HttpDataManager::getCookie(), "");
  HttpDataManager::saveCookie("sid=abc; Path=/");
  EXPECT_EQ(HttpDataManager::getCookie(), "sid=abc; Path=/");
  EXPECT_EQ(HttpDataManager::getLuckey(), 0);
  HttpDataManager::saveLuckey(true);
  EXPECT_EQ(HttpDataManager::getLuckey(), 1);
  HttpDataManager::saveLuckey(false);
  EXPECT_EQ(HttpDataManager::getLuckey(), 0);
}

}  // namespace
