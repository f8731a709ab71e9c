// The game in a benchmark's own process: started headless on a fresh data directory and run up to
// the main scene with its waiting ball.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "game/startup/AppOptions.h"
#include "game/startup/StartScene.h"
#include "game/gameplay/Config.h"

namespace bench {

inline std::filesystem::path FreshDir(const char* tag) {
  // Below the build tree, on the disk the game would write to (a temporary directory may be memory).
  std::filesystem::path base = std::filesystem::path(QF_BINARY_DIR) / "bench-data";
  std::filesystem::create_directories(base);
  std::string tmpl = (base / (std::string(tag) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

inline bool InGameOnMainScene(const std::filesystem::path& data) {
  AppOptions o;
  o.settingsFile = std::filesystem::path(QF_SOURCE_DIR) / "config" / "quillfern.conf";
  o.settingsGiven = true;
  o.dataDir = data;
  o.headless = true;
  std::string err;
  if (!PrepareRuntime(o, &err)) return false;
  qf::Log::SetEcho(false);
  qf::Engine::Reset();
  qf::Engine::Get().SetClock(std::make_unique<qf::VirtualClock>());
  BuildStartScene();
  for (int i = 0; i < 1200; ++i) {
    qf::Engine::Get().Tick();
    Config* c = Config::Instance();
    if (c && c->SphereParent && c->SphereCreateParent && c->SphereCreateParent->childCount() > 0) return true;
  }
  return false;
}

}  // namespace bench
