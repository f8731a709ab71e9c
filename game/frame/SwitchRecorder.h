#pragma once
#include <any>
#include <vector>

#include "game/frame/SceneType.h"

// One entry of the scene switch history.
struct SwitchRecorder {
  SceneType sceneType = SceneType::None;
  std::vector<std::any> sceneArgs;
};
