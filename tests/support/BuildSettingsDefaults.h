#pragma once
#include <filesystem>
#include <string>

#include "engine/core/Log.h"
#include "game/settings/BuildSettings.h"

namespace qf::test {

// Loads the development default config/quillfern.conf of the source tree.
inline bool LoadDefaultBuildSettings() {
  std::string error;
  if (BuildSettings::Load(std::filesystem::path(QF_SOURCE_DIR) / "config" / "quillfern.conf", &error)) return true;
  qf::Log::Error("BuildSettings: " + error);
  return false;
}

}  // namespace qf::test
