#pragma once
#include <array>
#include <string>
#include <vector>

#include "game/frame/JsonRecord.h"

// A ball resting on the board when it was saved.
class SphereInfo {
 public:
  int id = 0;
  std::array<double, 2> pos{0, 0};  // anchored position inside the board's ball container
  double num = 0;
};
QF_JSON_RECORD(SphereInfo, id, pos, num)

// The saved player record: one line of JSON in "Config.txt", members in this order.
class ClassPlayerInfo {
 public:
  int level = 1;
  int exp = 0;
  int maxScore = 0;
  int levelScore = 0;
  int score = 0;
  std::vector<SphereInfo> listSphereInfo;
};
// Written in member order. Read member by member: a member that cannot be read keeps its initial
// value and a ball that cannot be read is left out, so one damaged value costs only itself.
void to_json(nlohmann::ordered_json& j, const ClassPlayerInfo& info);
void from_json(const nlohmann::ordered_json& j, ClassPlayerInfo& info);

// The one entry to the player's progress: the saved record (read from and written to its file on
// every access, never cached) and the balance and counters in the settings store.
class DataManager {
 public:
  static inline const std::string FILE_NAME = "Config.txt";
  static inline const std::string KEY_MAX_SCORE = "key_max_score";
  static inline const std::string KEY_MAX_LEVEL = "key_max_level";
  static inline const std::string KEY_RED_BAG_GIVE_UP = "key_red_bag_give_up";
  static inline const std::string KEY_LEVEL_NUN = "key_level_nun";
  static inline const std::string KEY_CREATE_TIME = "key_create_time";
  static inline const std::string KEY_LOGIN_TIME = "key_login_time";
  static inline const std::string KEY_TWO_OPEN = "KEY_TWO_OPEN";
  static inline const std::string KEY_RV_COUNT = "key_rv_count";
  static inline const std::string KEY_INTER_COUNT = "key_inter_count";
  static inline const std::string KEY_COMPOSITE_COUNT = "key_composite_count";
  static inline const std::string KEY_NAT = "KEY_NAT";
  static inline const std::string KEY_EVALUATE_LAST_SHOW = "key_evaluate_last_show";

  // The saved record. Always a record: a missing file or an empty first line gives a fresh one,
  // which is saved at once. A file that exists but cannot be read or is not a record at all is
  // first moved aside (Config.txt.bad-<time>), never overwritten.
  static ClassPlayerInfo getInfo();
  // The record in a first line, keeping every member and ball that reads; what was left out is
  // described in `problems`. Throws when the text is not a JSON object.
  static ClassPlayerInfo ParseRecord(const std::string& text, std::vector<std::string>* problems);
  // More balls than a board can hold are left out when reading (a board holds under a hundred).
  static constexpr size_t kMaxSavedBalls = 200;
  static void saveInfo(const ClassPlayerInfo& info);
  static ClassPlayerInfo FreshInfo() { return ClassPlayerInfo(); }
  // The one line the file holds for a record.
  static std::string ToJson(const ClassPlayerInfo& info);

  static int getLevel();
  static void setLevel(int v);
  static void addLevel(int delta);
  static int getExp();
  static void setExp(int v);
  static void addExp(int delta);
  static int getLevelScore();
  static void setLevelScore(int v);
  // Also tells the app's activity "highlevel_over" + the new stage counter.
  static void addLevelScore(int delta);
  static int getScore();
  static void setScore(int v);
  static int getMaxScore();
  static void setRecordMaxScore(int v);  // the record's best score (the settings-store one is setMaxScore)
  // Raises the best score with the score; reports both.
  static void addScore(int delta);
  static std::vector<SphereInfo> getSphereInfo();
  static void setSphereInfo(const std::vector<SphereInfo>& list);
  static void addSphereInfo(const SphereInfo& info);

  // The balance, rounded to two decimals; the first reads at 86.65 and 90 or more send their
  // attribution events once per install.
  static float getCurrentMoney();
  // Stores the value as given (the server's balance), tells the money listeners and the balance
  // label, and sends it to the server.
  static void setCurrentMoney(float value);
  // The same without the sync: the balance the server's ledger answered.
  static void AdoptMoney(float value);
  // True while the balance of this run could not be written to the settings store.
  static bool MoneyUnsaved();
  // Adds to the balance (rounded), tells the money listeners, analytics and the server.
  static void addMoney(float delta);
  // Two-decimal text of a float: its exact value rounded half away from zero.
  static std::string ToF2(float v);
  static float RoundMoney(float v);

 private:
  static std::string ToF2Exact(float v);

 public:

  static void setMaxScore(int value);
  static int getMaxMaxScore();
  static void setMaxLevel(int level);
  static int getMaxLevel();
  static int getGravityNum();
  static void setGravityNum(bool reset);
  static int getUniversalNum();
  static void setUniversalNum(bool reset);
  static void addGiveUpNum();
  static int getGiveUpNum();
  static void addLevelNum();
  static int getLevelNum();
  static void resetGiveUpNum();
  static void compositeBall();
  static int getCompositeBall();
  static void addRv();
  static int getRvCount();
  static void addInter();
  static int getInterCount();
  static void setCreateTime();
  static std::string getCreateTime();
  static void setLoginTime();
  static std::string getLoginTime();
  static void showEvaluate();
  static bool isShowToday();
  static int getOpenFeedFackNum();
  static void setOpenFeedFackNum(int v);
  static bool IsNat();
  static void SetNat(bool nat);

  // The A/B group of this run: 1 until the login answer sets it.
  static int ABStrategy() { return abStrategy_; }
  static void setABStrategy(int group) { abStrategy_ = group; }

 private:
  static inline std::string KEY_MONEY = "key_current_money";
  static float StoredMoney();
  static void StoreMoney(float v);
  static inline int abStrategy_ = 1;
};
