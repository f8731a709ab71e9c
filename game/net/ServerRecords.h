/*
 * Plain data holders for the login, balance sync, days, cash-out and lucky-player records. Each
 * class is followed by a macro line that names its members in the same order, so a change to one
 * has to be made in the other. Numbers start at 0 and flags at false, so an unset field has a
 * defined value.
 */
#pragma once
#include <string>
#include <vector>

#include "game/frame/JsonRecord.h"

// Request and answer records of the server calls; field names are the JSON member names. Requests
// are written with every field in declaration order.

class LoginRequest {
 public:
  int platform = 0;
  std::string openid;
  std::string device_id;
  std::string token;
  std::string pl_name;
  std::string pl_avatar_url;
  std::string adid;
  std::string country;
  std::string token_for_business;
  std::string master_pk_name;
  bool is_new = false;
};
QF_JSON_RECORD(LoginRequest, platform, openid, device_id, token, pl_name, pl_avatar_url, adid, country,
               token_for_business, master_pk_name, is_new)

class SynRequest {
 public:
  // The request carries its four balances as text while SynResponse holds them as numbers, so
  // comparing the two needs a conversion.
  std::string coin;
  std::string coin_today;
  std::string money;
  std::string money_today;
};
QF_JSON_RECORD(SynRequest, coin, coin_today, money, money_today)

class SynResponse {
 public:
  std::string package_name;
  std::vector<std::string> extra;
  double money = 0;
  double money_today = 0;
  int coin_today = 0;
  int coin = 0;
};
QF_JSON_RECORD(SynResponse, package_name, extra, money, money_today, coin_today, coin)

class Days {
 public:
  int days = 0;
};
QF_JSON_RECORD(Days, days)

class WithDrawRequest {
 public:
  int wd_type = 0;
  std::string account;
  double amount = 0;
  int coin_wd_cost = 0;
  int coin_wd_type = 0;
};
QF_JSON_RECORD(WithDrawRequest, wd_type, account, amount, coin_wd_cost, coin_wd_type)

class LuckyResponse {
 public:
  bool is_lucky_dog = false;
};
QF_JSON_RECORD(LuckyResponse, is_lucky_dog)
