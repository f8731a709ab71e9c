// Driver command of the dialogs, for tests: the open and waiting dialogs with the board's dialog
// flags, the rating offer and the links opened, and opening a dialog by name as the game's own
// callers would.
#include <nlohmann/json.hpp>

#include "engine/automation/Driver.h"
#include "engine/platform/Platform.h"
#include "game/frame/PanelBase.h"
#include "game/frame/PanelMgr.h"
#include "game/gameplay/Config.h"

namespace {

using json = nlohmann::json;
using qf::CommandArgs;
using qf::DriverError;

std::vector<std::any> ArgsFrom(const json& list) {
  std::vector<std::any> out;
  if (!list.is_array()) throw DriverError("'args' must be an array of booleans and whole numbers");
  for (const json& v : list) {
    if (v.is_boolean()) out.emplace_back(v.get<bool>());
    else if (v.is_number_integer()) out.emplace_back(v.get<int>());
    else throw DriverError("'args' must be an array of booleans and whole numbers");
  }
  return out;
}

json DialogCmd(const json& cmd) {
  CommandArgs a(cmd, {"show", "args"});
  if (auto name = a.OptString("show")) {
    auto kind = ParsePanelName(*name);
    if (!kind || *kind == PanelName::None) throw DriverError("unknown dialog '" + *name + "'");
    PanelMgr::GetInstance()->ShowPanel(*kind, a.Has("args") ? ArgsFrom(cmd["args"]) : std::vector<std::any>{});
  }
  json out;
  json open = json::array(), waiting = json::array();
  if (PanelMgr::hasInstance()) {
    PanelMgr* mgr = PanelMgr::GetInstance();
    for (auto& [kind, panel] : mgr->panels)
      if (panel) open.push_back(PanelNameText(kind));
    for (auto& c : mgr->cachePanel) waiting.push_back(PanelNameText(c.panelName));
  }
  out["open"] = open;
  out["waiting"] = waiting;
  if (const Config* config = Config::Instance()) {
    out["isLevelShow"] = config->isLevelShow;
    out["isOpenCheckpoint"] = config->isOpenCheckpoint;
    out["isOpenLottery"] = config->isOpenLottery;
    out["GetMoneyAward"] = config->GetMoneyAward;
  }
  out["ShowFeedFack"] = Config::ShowFeedFack();
  out["isFeedFack"] = Config::isFeedFack();
  out["openedUrls"] = qf::platform::OpenedURLs();  // links handed to the system opener (recorded headless)
  return json{{"dialog", out}};
}

[[maybe_unused]] const bool registered = [] {
  qf::Driver::RegisterCommand("dialog", DialogCmd);
  return true;
}();

}  // namespace
