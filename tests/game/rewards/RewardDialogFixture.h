#pragma once
#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

#include "game/data/DataFixture.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Widgets.h"
#include "game/frame/ComponentEx.h"
#include "game/frame/PanelMgr.h"
#include "game/gameplay/Config.h"
#include "game/net/HttpDataManager.h"
#include "game/net/RewardInfo.h"
#include "support/GameCanvas.h"

// The reward dialogs on a fresh install: their real templates on the game's canvas, Config on a
// services object, the shipped text table, taps through the real pointer events.
class RewardDialogTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    qf::EventSystem::Reset();
    canvas = qf::test::MakeGameCanvas();
    config = qf::GameObject::Create("GameServices")->AddComponent<Config>();
    ASSERT_GT(LanguageUtil::ReadData(), 0u);
  }

  void Show(PanelName kind, const std::vector<std::any>& args = {}) { PanelMgr::GetInstance()->ShowPanel(kind, args); }
  template <class T>
  T* Open(PanelName kind) {
    if (!PanelMgr::hasInstance() || !PanelMgr::GetInstance()->IsRegistered(kind)) return nullptr;
    return dynamic_cast<T*>(PanelMgr::GetInstance()->panels[kind].get());
  }
  bool IsOpen(PanelName kind) { return PanelMgr::GetInstance()->IsRegistered(kind); }

  // The group 1 table of this run, from the server.
  static void Table(const std::string& json) {
    std::string err;
    auto t = ParseRewardTable(json, &err);
    ASSERT_TRUE(t) << err;
    HttpDataManager::SetAReward(t);
  }
  static void SetBalance(float v) { qf::Prefs::SetFloat("key_current_money", v); }

  // The first object of that name that is not on its way out (a closed dialog lasts to the frame's end).
  qf::GameObject* Find(const std::string& name) {
    qf::GameObject* found = nullptr;
    canvas->VisitDepthFirst(true, [&](const qf::GameObject* g) {
      if (g->name() != name) return true;
      for (const qf::Transform* t = g->transform(); t; t = t->parent())
        if (t->gameObject()->IsPendingDestroy()) return true;
      found = const_cast<qf::GameObject*>(g);
      return false;
    });
    return found;
  }
  bool Active(const std::string& name) {
    auto* go = Find(name);
    return go && go->activeInHierarchy();
  }
  std::string TextOf(const std::string& name) {
    qf::GameObject* go = Find(name);
    auto* t = go ? go->GetComponent<qf::Text>() : nullptr;
    return t ? t->text() : "<no text " + name + ">";
  }
  // A finger's tap on the object, then 0.4 s (so two taps are never a double click).
  bool Tap(const std::string& name) {
    if (!TapNow(name)) return false;
    Wait(0.4f);
    return true;
  }
  // The tap alone, no frame after it.
  bool TapNow(const std::string& name) {
    qf::GameObject* go = Find(name);
    if (!go || !go->activeInHierarchy()) return false;
    qf::Vector2 at = go->rectTransform()->WorldRect().center();
    qf::EventSystem::PointerDown(at, qf::PointerButton::Left);
    qf::EventSystem::PointerUp(at, qf::PointerButton::Left);
    return true;
  }
  static void Wait(float seconds) { qf::Engine::Get().RunFrames(static_cast<int>(seconds * 60 + 0.5f)); }

  qf::GameObject* canvas = nullptr;
  Config* config = nullptr;
};
