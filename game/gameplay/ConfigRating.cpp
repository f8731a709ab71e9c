// The rating dialog's offer rule and the "rated" flag. They live beside the board singleton, below
// the rewards that ask them after a red packet, not in the dialogs layer that shows the dialog.
#include "engine/store/Prefs.h"
#include "game/data/DataManager.h"
#include "game/gameplay/Config.h"
#include "game/net/HttpDataManager.h"

bool Config::isFeedFack() { return qf::Prefs::GetString("feedFack", "False") == "True"; }

void Config::setIsFeedFack(bool rated) { qf::Prefs::SetString("feedFack", rated ? "True" : "False"); }

bool Config::ShowFeedFack() {
  const ConfigInfo info = HttpDataManager::GetConfigInfo();
  if (!info.five_dialog) return false;
  if (isFeedFack()) return false;
  if (DataManager::getOpenFeedFackNum() > 4) return false;
  if (DataManager::isShowToday()) return false;
  const Config* config = Instance();
  const int paid = config ? config->GetMoneyAward : 0;
  return paid >= info.current_time;
}
