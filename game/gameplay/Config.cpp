#include "game/gameplay/Config.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "engine/core/Random.h"
#include "engine/store/Prefs.h"
#include "game/data/DataManager.h"
#include "game/data/IOperate.h"

QF_REGISTER_COMPONENT(Config)

bool Config::m_First() const { return qf::Prefs::GetInt("First", 0) == 1; }

void Config::SetFirst() { qf::Prefs::SetInt("First", qf::Prefs::GetInt("First", 0) + 1); }

bool Config::isExistsFile() const { return IOperate::Instance()->isExistsFile(DataManager::FILE_NAME); }

int Config::getPowBy(int n) {
  if (n < 0 || n > 30) return n < 0 ? 0 : 1 << 30;
  return 1 << n;
}

int Config::getResult(const std::vector<int>& rate, int total) {
  return ResultForDraw(rate, qf::Random::Range(1, total + 1));
}

int Config::ResultForDraw(const std::vector<int>& rate, int r) {
  int sum = 0;
  for (size_t i = 0; i < rate.size(); ++i) {
    sum += rate[i];
    if (r < sum) return static_cast<int>(i);
  }
  return 0;
}

std::array<int, 4> Config::StartIndexFor(int levelScore) {
  int b = std::max(levelScore - 2, 1);
  return {getPowBy(b), getPowBy(b + 1), getPowBy(b + 2), getPowBy(b + 3)};
}

float Config::WaitingY(float num) {
  float e = std::log2(num);
  if (!std::isfinite(e) || e <= 7) return -100;
  return -100 - 10 * (e - 7);
}

void Config::Describe(nlohmann::json& out) const {
  out["isDown"] = isDown;
  out["hasUniversal"] = hasUniversal;
  out["isCanSave"] = isCanSave;
  out["isOpenLottery"] = isOpenLottery;
  out["isOpenCheckpoint"] = isOpenCheckpoint;
  out["isLevelShow"] = isLevelShow;
  out["isVIbrate"] = isVIbrate;
  out["id"] = id;
  out["GetMoneyAward"] = GetMoneyAward;
}
