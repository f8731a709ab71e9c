#pragma once
#include <string>

#include "game/frame/JsonRecord.h"

// The server's tuning of the game. Number settings sent as text stay text ("" when absent); the
// readers turn them into numbers with their own fallbacks.
class ConfigInfo {
 public:
  std::string composite_ball_number;
  std::string fly_hongbao;
  std::string upgrade_dialog_close_show_inter;
  std::string fly_hongbao_show_time;
  std::string fly_hongbao_close_time;
  std::string hongbao_dialog_close_show_inter;
  int lvmax = 0;
  bool five_dialog = false;
  int current_time = 0;
  int tixian_ad_time_100 = 0;
  int tixian_everyday_time_100 = 0;
  int numerical_model = 1;
  int tixian_ad_time_200 = 0;
  int tixian_everyday_time_200 = 0;
  bool cash_out = true;
};
QF_JSON_RECORD(ConfigInfo, composite_ball_number, fly_hongbao, upgrade_dialog_close_show_inter,
               fly_hongbao_show_time, fly_hongbao_close_time, hongbao_dialog_close_show_inter, lvmax,
               five_dialog, current_time, tixian_ad_time_100, tixian_everyday_time_100, numerical_model,
               tixian_ad_time_200, tixian_everyday_time_200, cash_out)
