/*
 * Lets the base button handle each pointer event or deselection first, then passes the button's
 * own transform to the matching callback, if one is set.
 */
#include "game/frame/ButtonEx.h"

QF_REGISTER_COMPONENT(ButtonEx)

void ButtonEx::Call(const Callback& cb) {
  // Copied: the callback may replace itself (a mask re-wired while closing).
  if (Callback fn = cb) fn(transform());
}

void ButtonEx::OnPointerClick(qf::PointerEventData& e) {
  qf::Button::OnPointerClick(e);
  switch (e.button) {
    case qf::PointerButton::Left:
      // Only counts 1 and 2 have a callback; a left click with clickCount 3 calls neither.
      if (e.clickCount == 1) Call(onLeftClick);
      else if (e.clickCount == 2) Call(onDoubleClick);
      break;
    // Middle and right clicks ignore clickCount, so each one calls its callback.
    case qf::PointerButton::Middle: Call(onMiddleClick); break;
    case qf::PointerButton::Right: Call(onRightClick); break;
  }
}

void ButtonEx::OnPointerEnter(qf::PointerEventData& e) {
  qf::Button::OnPointerEnter(e);
  Call(onEnter);
}

void ButtonEx::OnPointerExit(qf::PointerEventData& e) {
  qf::Button::OnPointerExit(e);
  Call(onExit);
}

void ButtonEx::OnPointerUp(qf::PointerEventData& e) {
  qf::Button::OnPointerUp(e);
  Call(onUp);
}

void ButtonEx::OnPointerDown(qf::PointerEventData& e) {
  qf::Button::OnPointerDown(e);
  Call(onDown);
}

void ButtonEx::OnDeselect() {
  qf::Button::OnDeselect();
  Call(onDeselect);
}
