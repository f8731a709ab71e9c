#pragma once
#include <string_view>

// The game's scenes. A value's name is also the name of its view class and of its scene object.
enum class SceneType { None = 0, Scene_Main = 1, Scene_Load = 2 };

constexpr const char* SceneTypeName(SceneType t) {
  switch (t) {
    case SceneType::None: return "None";
    case SceneType::Scene_Main: return "Scene_Main";
    case SceneType::Scene_Load: return "Scene_Load";
  }
  return "None";
}
