#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "game/net/Decimal.h"
#include "game/frame/JsonRecord.h"

// One row of a reward table: the red packet from which it applies (`id`) and what it pays (`reward`).
class RewardInfo {
 public:
  int id = 0;
  int index = 0;
  Decimal reward;
  Decimal money;
  int time = 0;
  Decimal withdraw;
};
QF_JSON_RECORD(RewardInfo, id, index, reward, money, time, withdraw)

using RewardTable = std::vector<RewardInfo>;

// A reward table from its JSON text: an array of rows. The amounts keep the digits of the text
// exactly. Nothing when the text is not a JSON array of rows; `error` then says why.
std::shared_ptr<RewardTable> ParseRewardTable(std::string_view text, std::string* error);
