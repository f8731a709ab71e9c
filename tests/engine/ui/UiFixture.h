/*
 * Gives a UI test a 1080 x 1920 canvas, boxes to hang on it and pointer input sent through the
 * static EventSystem. SetUp builds the canvas after the engine's own set-up; Box then places
 * images under it, and Click or direct pointer calls hit them at canvas points. An EventLog on a
 * box writes what it receives to a list the test owns.
 */
#pragma once
#include <string>
#include <vector>

#include "engine/core/GameObject.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Widgets.h"
#include "support/EngineFixture.h"

// A root canvas of the reference size with a raycaster, and helpers to hang images on it.
class UiTest : public EngineTest {
 protected:
  qf::GameObject* canvas = nullptr;
  void SetUp() override {
    EngineTest::SetUp();
    qf::EventSystem::Reset();
    canvas = qf::GameObject::Create("Canvas", true);
    auto* rt = canvas->rectTransform();
    rt->setSizeDelta({1080, 1920});
    // Half the size: with the pivot in the centre the canvas spans 0 to 1080 and 0 to 1920, so
    // pointer points and canvas points agree.
    rt->setAnchoredPosition({540, 960});
    canvas->AddComponent<qf::Canvas>();
    canvas->AddComponent<qf::GraphicRaycaster>();
  }
  // An image of `size` centred at canvas point `at` under `parent` (the canvas by default).
  qf::GameObject* Box(const std::string& name, qf::Vector2 at, qf::Vector2 size, qf::GameObject* parent = nullptr) {
    auto* go = qf::GameObject::Create(name, true);
    go->transform()->SetParent((parent ? parent : canvas)->transform(), false);
    go->rectTransform()->setSizeDelta(size);
    // Set after the parent, and in canvas points even for a nested box: a child given its parent's
    // point sits on the parent's centre.
    go->transform()->setPosition({at.x, at.y, 0});
    go->AddComponent<qf::Image>();
    return go;
  }
  static void Click(qf::Vector2 p) {
    qf::EventSystem::PointerDown(p);
    qf::EventSystem::PointerUp(p);
  }
};

// Records the pointer events its object receives.
class EventLog : public qf::Component,
                 public qf::IPointerDownHandler,
                 public qf::IPointerUpHandler,
                 public qf::IPointerClickHandler,
                 public qf::IPointerEnterHandler,
                 public qf::IPointerExitHandler,
                 public qf::IBeginDragHandler,
                 public qf::IDragHandler,
                 public qf::IEndDragHandler {
  QF_COMPONENT_TYPE(EventLog)
 public:
  // Not owned: it has to outlive this component or be null, which drops the events.
  std::vector<std::string>* out = nullptr;
  void Note(const std::string& what) {
    if (out) out->push_back(name() + ":" + what);
  }
  void OnPointerDown(qf::PointerEventData&) override { Note("down"); }
  void OnPointerUp(qf::PointerEventData&) override { Note("up"); }
  void OnPointerClick(qf::PointerEventData& e) override { Note("click" + std::to_string(e.clickCount)); }
  void OnPointerEnter(qf::PointerEventData&) override { Note("enter"); }
  void OnPointerExit(qf::PointerEventData&) override { Note("exit"); }
  void OnBeginDrag(qf::PointerEventData&) override { Note("begin"); }
  // The cast cuts the fraction off, so x = 612.7 reads drag@612.
  void OnDrag(qf::PointerEventData& e) override { Note("drag@" + std::to_string(static_cast<int>(e.position.x))); }
  void OnEndDrag(qf::PointerEventData&) override { Note("end"); }
};
