#pragma once
#include <any>
#include <functional>
#include <map>
#include <vector>

#include "engine/core/Object.h"
#include "engine/core/Service.h"
#include "game/frame/SceneBase.h"
#include "game/frame/SwitchRecorder.h"

// Makes, shows, hides and destroys the scene views under the Scene layer, and keeps the history of
// switches. Switching to the main scene empties the history. Released at every engine reset: a
// fresh scene has none of the old views.
class SceneMgr : public qf::Service<SceneMgr> {
  friend class qf::Service<SceneMgr>;

 public:
  static constexpr SceneType mainSceneType = SceneType::Scene_Main;

  std::function<void(SceneType)> OnSwitchingSceneHandler;
  std::map<SceneType, qf::Ref<SceneBase>> scenes;
  qf::Ref<SceneBase> current;
  std::vector<SwitchRecorder> switchRecoders;

  void SwitchingScene(SceneType sceneType, const std::vector<std::any>& sceneArgs = {});
  void SwitchingToPrevScene();

 private:
  SceneMgr() = default;
  void HideCurrentScene();
  bool SwitchedAway(const qf::Ref<SceneBase>& scene) const;
  void ShowScene(SceneType sceneType, const std::vector<std::any>& sceneArgs);
};
