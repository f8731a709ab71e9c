#pragma once
#include <functional>

#include "engine/ui/Widgets.h"

// A button that also tells which pointer did what: single and double left clicks (or taps), middle
// and right clicks, enter, exit, press, release and loss of the selection. Each pointer event first
// gets the ordinary button handling (so a click still raises onClick), then its callback if set.
class ButtonEx : public qf::Button {
  QF_COMPONENT_TYPE(ButtonEx)
 public:
  using Callback = std::function<void(qf::Transform*)>;
  Callback onLeftClick;
  Callback onDoubleClick;
  Callback onMiddleClick;
  Callback onRightClick;
  Callback onEnter;
  Callback onExit;
  Callback onUp;
  Callback onDown;
  Callback onDeselect;

  void OnPointerClick(qf::PointerEventData& e) override;
  void OnPointerEnter(qf::PointerEventData& e) override;
  void OnPointerExit(qf::PointerEventData& e) override;
  void OnPointerUp(qf::PointerEventData& e) override;
  void OnPointerDown(qf::PointerEventData& e) override;
  void OnDeselect() override;

 private:
  void Call(const Callback& cb);
};
