/*
 * On start, calls SetFirst on the configuration if there is one, then counts the launch in the
 * preferences.
 */
#include "game/frame/Main.h"

#include "engine/core/Log.h"
#include "engine/store/Prefs.h"
#include "game/gameplay/Config.h"

QF_REGISTER_COMPONENT(Main)

int Main::CountOpen() {
  int open = qf::Prefs::GetInt("OPENGAME", 0);
  // The stored count stops at 6: 5 still becomes 6, but 6 stays.
  if (open <= 5) qf::Prefs::SetInt("OPENGAME", open + 1);
  return qf::Prefs::GetInt("OPENGAME", 0);
}

void Main::Start() {
  if (Config* config = Config::Instance()) config->SetFirst();
  CountOpen();
}

void Main::OnApplicationPause(bool pause) {
  qf::Log::Info(pause ? std::string("进入") + "后" + "台" : std::string("进入") + "前" + "台");
}

void Main::OnApplicationQuit() {}
