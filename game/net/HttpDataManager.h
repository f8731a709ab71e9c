#pragma once
#include <memory>
#include <optional>
#include <string>

#include "game/net/ConfigInfo.h"
#include "game/net/LoginResponse.h"
#include "game/net/RewardInfo.h"

// What the server sent, kept so the game can use it without waiting: the configuration, the saved
// user, the cookie and the lucky flag in the settings store; the two reward tables in memory for
// this run. Also decides the player's A/B group from the server user id.
class HttpDataManager {
 public:
  static inline std::string KEY_CONFIG = "key_config";
  static inline const std::string KEY_USER = "key_user";
  static inline const std::string KEY_COOKIE = "key_cookie";
  static inline const std::string KEY_LUCKEY = "key_luckey";

  static void saveConfig(const ConfigInfo& info);
  // The stored configuration (read and parsed on every call), or the built-in defaults when none was
  // stored or the stored text does not read as one.
  static ConfigInfo GetConfigInfo();
  static ConfigInfo DefaultConfig();

  // Stores the user and sets DataManager's A/B group from its id.
  static void saveUser(const LoginResponse& r);
  // Nothing until a user was saved (or when the stored text does not read as one).
  static std::optional<LoginResponse> getUser();
  // Group 1 for an id ending in an odd digit, 2 for an even one.
  static void CheakAB(const std::string& userId);
  static bool IsOddFourthly(int n) { return (n & 1) != 0; }

  static void saveCookie(const std::string& cookie);
  static std::string getCookie();
  static void saveLuckey(bool lucky);
  static int getLuckey();

  // The server's reward tables of groups 1 (A) and 2 (B); empty until their call succeeded.
  static void SetAReward(std::shared_ptr<RewardTable> table) { ARewardNumber = std::move(table); }
  static std::shared_ptr<RewardTable> GetAReward() { return ARewardNumber; }
  static void SetBReward(std::shared_ptr<RewardTable> table) { BRewardNumber = std::move(table); }
  static std::shared_ptr<RewardTable> GetBReward() { return BRewardNumber; }

 private:
  // A fresh engine scene is a fresh run: the in-memory tables are forgotten.
  static void ForgetRun();
  static const bool resetHooked_;
  static inline std::shared_ptr<RewardTable> ARewardNumber;
  static inline std::shared_ptr<RewardTable> BRewardNumber;
};
