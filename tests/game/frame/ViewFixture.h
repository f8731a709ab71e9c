/*
 * Shared ground for the view and scene tests: SetUp builds the canvas, the tap helpers send
 * pointer events to it, and the log helpers return what was written since SetUp ended.
 */
#pragma once
#include <string>
#include <vector>

#include "engine/core/Log.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/EventSystem.h"
#include "support/EngineFixture.h"
#include "support/GameCanvas.h"

// A fresh scene with the game's UI canvas, taps through the real pointer events, and the log read back.
class ViewTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The event system is reached through static calls, so state from an earlier test has to be
    // cleared.
    qf::EventSystem::Reset();
    canvas = qf::test::MakeGameCanvas();
    // Taken last, so lines logged during the set-up never appear in Warnings or Errors.
    logStart = qf::Log::LastSeq();
  }

  static void Tap(qf::Vector2 at, qf::PointerButton button = qf::PointerButton::Left) {
    qf::EventSystem::PointerDown(at, button);
    qf::EventSystem::PointerUp(at, button);
  }
  // World position, the same space the pointer events use here.
  static qf::Vector2 CenterOf(const qf::GameObject* go) { return go->rectTransform()->WorldRect().center(); }
  static void TapOn(const qf::GameObject* go) { Tap(CenterOf(go)); }

  std::vector<std::string> Logged(qf::LogType type) const {
    std::vector<std::string> out;
    for (auto& l : qf::Log::Since(logStart))
      if (l.type == type) out.push_back(l.text);
    return out;
  }
  std::vector<std::string> Warnings() const { return Logged(qf::LogType::Warning); }
  std::vector<std::string> Errors() const { return Logged(qf::LogType::Error); }

  qf::GameObject* canvas = nullptr;
  uint64_t logStart = 0;
};
