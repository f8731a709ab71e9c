#include "game/gameplay/Config.h"

#include <nlohmann/json.hpp>

#include "engine/core/Random.h"
#include "engine/store/Prefs.h"

QF_REGISTER_COMPONENT(Config)

bool Config::m_First() const { return qf::Prefs::GetInt("First", 0) == 1; }

void Config::SetFirst() { qf::Prefs::SetInt("First", qf::Prefs::GetInt("First", 0) + 1); }

int Config::getPowBy(int n) {
  if (n < 0 || n > 30) return n < 0 ? 0 : 1 << 30;
  return 1 << n;
}

int Config::getResult(const std::vector<int>& rate, int total) {
  int r = qf::Random::Range(1, total + 1);
  int sum = 0;
  for (size_t i = 0; i < rate.size(); ++i) {
    sum += rate[i];
    if (r < sum) return static_cast<int>(i);
  }
  return 0;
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
