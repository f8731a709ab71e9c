/*
 * Holds the login answer as a plain record that converts to and from JSON. The macro at the end
 * generates both directions from its list, so a field missing there is neither saved nor loaded.
 */
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "game/frame/JsonRecord.h"

// The login answer, kept whole as the saved user. The game reads `user_id`, `money` and `coin`.
class LoginResponse {
 public:
  std::string package_name;
  int create_version = 0;
  int pk_id = 0;
  double money = 0;
  int64_t create_time = 0;
  int be_invited = 0;
  double share_monty_total = 0;
  // A number sent as text is accepted: "1047" reads as 1047, while "10x" throws and makes the
  // whole record unusable.
  int user_id = 0;
  std::vector<std::string> extra;
  std::string invite_code;
  int m2s = 0;
  double money_today = 0;
  int update_version = 0;
  int64_t login_time = 0;
  int status = 0;
  int rv_count = 0;
  std::string adid;
  int coin_today = 0;
  int cash_shared = 0;
  double ratio = 0;
  int coin = 0;
  std::string device_id;
  std::string name;
  std::string country;
  int share_wd_total = 0;
  int share_invite_num = 0;
  std::string avatar_url;
  std::string token_for_business;
  std::string be_invited_code;
};
// Field names become the JSON keys, so renaming one loses its value in users already stored.
QF_JSON_RECORD(LoginResponse, package_name, create_version, pk_id, money, create_time, be_invited,
               share_monty_total, user_id, extra, invite_code, m2s, money_today, update_version, login_time,
               status, rv_count, adid, coin_today, cash_shared, ratio, coin, device_id, name, country,
               share_wd_total, share_invite_num, avatar_url, token_for_business, be_invited_code)
