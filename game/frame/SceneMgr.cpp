/*
 * Moves from one scene view to the next: the switch is recorded, the current view hidden, the next
 * one taken from the map or created, and the handler told last. A view's hooks may start another
 * switch in the middle of this, so the view is checked again where more work follows a hook.
 */
#include "game/frame/SceneMgr.h"

#include <string>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "game/frame/LayerMgr.h"

void SceneMgr::SwitchingScene(SceneType sceneType, const std::vector<std::any>& sceneArgs) {
  // Refused before the history is touched, so a repeated request adds no entry.
  if (current && current->_type == sceneType) {
    qf::Log::Warning(std::string("试图切换场景至当前场景：") + SceneTypeName(sceneType));
    return;
  }
  if (sceneType == mainSceneType) switchRecoders.clear();
  switchRecoders.push_back({sceneType, sceneArgs});
  HideCurrentScene();
  ShowScene(sceneType, sceneArgs);
  if (OnSwitchingSceneHandler) OnSwitchingSceneHandler(sceneType);
}

void SceneMgr::HideCurrentScene() {
  // A reference of its own, because a hook may change current while this view is still being
  // hidden.
  qf::Ref<SceneBase> scene = current;
  if (!scene) return;
  scene->OnHiding();
  if (scene) scene->OnHided();
  if (scene && !scene->cache) {
    auto it = scenes.find(scene->_type);
    // Compares the view as well as the key, so an entry that holds another view of the same type
    // stays.
    if (it != scenes.end() && it->second == scene) scenes.erase(it);
    qf::GameObject::Destroy(scene->gameObject());
  }
}

// A scene's own hook may switch on at once: then it has been hidden (and, unless cached, is being
// destroyed) and the rest of its showing must not run.
bool SceneMgr::SwitchedAway(const qf::Ref<SceneBase>& scene) const {
  return !scene || scene->IsPendingDestroy() || scene->gameObject()->IsPendingDestroy() || current != scene;
}

void SceneMgr::ShowScene(SceneType sceneType, const std::vector<std::any>& sceneArgs) {
  // A view still in the map is shown again without OnInit. OnShowing runs while it still has its
  // old arguments; the new ones arrive with OnResetArgs.
  if (auto it = scenes.find(sceneType); it != scenes.end() && it->second) {
    qf::Ref<SceneBase> scene = it->second;
    current = scene;
    scene->OnShowing();
    if (SwitchedAway(scene)) return;
    scene->OnResetArgs(sceneArgs);
    if (SwitchedAway(scene)) return;
    scene->gameObject()->SetActive(true);
    scene->OnShowed();
    return;
  }
  if (sceneType == SceneType::None) {
    current = nullptr;
    return;
  }
  const char* name = SceneTypeName(sceneType);
  auto* view = ViewBase::CreateView<SceneBase>(name, "切换场景失败：没有场景类 ");
  if (!view) {
    current = nullptr;
    return;
  }
  qf::GameObject* go = view->gameObject();
  qf::Ref<SceneBase> scene(view);
  // Set before OnInit, so a switch started in there finds this view as the one to hide.
  current = scene;
  scene->OnInit(sceneArgs);
  // The scene's own set-up may already have switched on (a loading bar of length 0).
  if (!scene || scene->IsPendingDestroy() || go->IsPendingDestroy()) return;
  // The key is the view's own _type, not the requested sceneType, so the view must have set it by
  // the end of OnInit to be found again.
  scenes[scene->_type] = scene;
  scene->OnShowing();
  if (SwitchedAway(scene)) return;
  LayerMgr::GetInstance()->SetLayer(go, LayerType::Scene);
  go->transform()->setLocalPosition({0, 0, 0});
  go->transform()->setLocalRotation(qf::Quaternion::identity());
  go->transform()->setLocalScale({1, 1, 1});
  scene->OnShowed();
}

void SceneMgr::SwitchingToPrevScene() {
  if (switchRecoders.size() < 2) {
    qf::Log::Warning("切换至上一个场景时，没有上一个场景记录！请检查逻辑!");
    return;
  }
  // Copied, because the resize below removes the entry itself.
  SwitchRecorder prev = switchRecoders[switchRecoders.size() - 2];
  // Drops the present scene and the previous one, since SwitchingScene records its target again:
  // [Main, Load] becomes empty, then [Main].
  switchRecoders.resize(switchRecoders.size() - 2);
  SwitchingScene(prev.sceneType, prev.sceneArgs);
}
