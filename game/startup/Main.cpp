/*
 * Runs the launch work when the app starts and saves when it is paused or closed. Start reports
 * the launch, sends the HTTP client's opening requests, sees that a player record exists, begins
 * loading the texts and then switches to the loading scene. Config may be absent, so each use of
 * it is tested first.
 */
#include "game/startup/Main.h"

#include "engine/core/Log.h"
#include "engine/store/Prefs.h"
#include "game/analytics/AfStatisticUtil.h"
#include "game/analytics/StatisticUtil.h"
#include "game/data/DataManager.h"
#include "game/data/IOperate.h"
#include "game/frame/SceneMgr.h"
#include "game/gameplay/Config.h"
#include "game/net/HttpClient.h"
#include "game/ui/LanguageUtil.h"
#include "sdk/analytics/Analytics.h"

QF_REGISTER_COMPONENT(Main)

int Main::CountOpen() {
  int open = qf::Prefs::GetInt("OPENGAME", 0);
  if (open <= 5) qf::Prefs::SetInt("OPENGAME", open + 1);
  return qf::Prefs::GetInt("OPENGAME", 0);
}

void Main::Start() {
  Config* config = Config::Instance();
  StatisticUtil::autoTrack();
  qf::sdk::Analytics::UserAdd({{"open_time", 1}});
  DataManager::setCreateTime();
  if (config) config->SetFirst();
  if (HttpClient* http = HttpClient::Instance()) {
    http->login();
    http->getConfig();
    http->getNumber();
    http->getBNumber();
  }
  // The count passes through 3 and 5 once each and then rests at 6, so neither event repeats on
  // later launches.
  int open = CountOpen();
  if (open == 3) AfStatisticUtil::sendEvent("3_sessions");
  if (open == 5) AfStatisticUtil::sendEvent("5_sessions");
  bool exists = config ? config->isExistsFile() : IOperate::Instance()->isExistsFile(DataManager::FILE_NAME);
  // A default record is written only when no file exists, which keeps a returning player's data
  // from being overwritten.
  if (!exists) DataManager::saveInfo(ClassPlayerInfo());
  StartCoroutine(LanguageUtil::InitData());
  SceneMgr::GetInstance()->SwitchingScene(SceneType::Scene_Load, {});
}

void Main::OnApplicationPause(bool pause) {
  qf::Log::Info(pause ? std::string("进入") + "后" + "台" : std::string("进入") + "前" + "台");
  if (pause) {
    if (Config* config = Config::Instance()) config->Save();
    IOperate::Instance()->Checkpoint(true);
  }
}

void Main::OnApplicationQuit() {
  if (Config* config = Config::Instance()) config->Save();
  IOperate::Instance()->Checkpoint(true);
}
