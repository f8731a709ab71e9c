/*
 * Implements the interactive controls: tinted pressable widgets, a value bar, an on/off switch, a
 * one-line text entry and a scrolling area. Pointer and selection callbacks change a control's
 * state, the state is pushed into graphics, anchors or labels, and then the change event is
 * raised, so listeners find the visuals up to date. The first five controls share Selectable's
 * pointer flags and interactable check, so an override of its callbacks has to call the base
 * version too. ApplyFields writes loaded values straight into the members and raises no event.
 * ScrollRect stands apart: it moves its content on input and corrects the position again in
 * LateUpdate.
 */
#include "engine/ui/Widgets.h"

#include <cctype>
#include <cmath>
#include <nlohmann/json.hpp>

#include "engine/core/GameObject.h"
#include "engine/core/Time.h"
#include "engine/resources/Fields.h"
#include "engine/ui/Canvas.h"

namespace qf {

// --- Selectable ---

void Selectable::setInteractable(bool on) {
  // Nothing happens for an unchanged value. Otherwise the flag is stored before the tint is
  // computed, because UpdateTint reads it through IsInteractable.
  if (interactable_ == on) return;
  interactable_ = on;
  // A control that is switched off gives up the selection, but only if it holds it, so another
  // object's selection is left alone.
  if (!on && EventSystem::currentSelectedGameObject() == gameObject()) EventSystem::SetSelectedGameObject(nullptr);
  UpdateTint();
}

bool Selectable::IsInteractable() const {
  return interactable_ && CanvasGroup::GroupsAllowInteraction(gameObject());
}

void Selectable::Select() {
  if (IsInteractable()) EventSystem::SetSelectedGameObject(gameObject());
}

// Picks one colour by priority: disabled beats pressed, pressed beats highlighted, highlighted
// beats normal. Pressed needs both the button down and the pointer inside, so dragging off a held
// control drops the pressed look and dragging back restores it.
void Selectable::UpdateTint() {
  Graphic* g = targetGraphic_.get();
  if (!g || transition != Transition::ColorTint) return;
  Color c = colors.normalColor;
  if (!IsInteractable())
    c = colors.disabledColor;
  else if (pointerDown_ && pointerInside_)
    c = colors.pressedColor;
  else if (pointerInside_)
    c = colors.highlightedColor;
  float m = colors.colorMultiplier;
  // Each channel is capped at 1 after the multiplier: 0.5 with a multiplier of 3 gives 1.5 and is
  // stored as 1. Alpha is multiplied as well.
  g->setStateTint({std::min(1.f, c.r * m), std::min(1.f, c.g * m), std::min(1.f, c.b * m), std::min(1.f, c.a * m)});
}

void Selectable::OnPointerDown(PointerEventData& e) {
  if (e.button != PointerButton::Left) return;
  if (IsInteractable()) EventSystem::SetSelectedGameObject(gameObject());
  // Recorded even while the control is not interactable. UpdateTint checks the disabled state
  // first, so the press does not show until the control becomes interactable.
  pointerDown_ = true;
  UpdateTint();
}

void Selectable::OnPointerUp(PointerEventData& e) {
  if (e.button != PointerButton::Left) return;
  pointerDown_ = false;
  UpdateTint();
}

void Selectable::OnPointerEnter(PointerEventData&) {
  pointerInside_ = true;
  UpdateTint();
}

void Selectable::OnPointerExit(PointerEventData&) {
  pointerInside_ = false;
  UpdateTint();
}

void Selectable::OnSelect() { selected_ = true; }
void Selectable::OnDeselect() { selected_ = false; }

void Selectable::Awake() {
  // A target that is already set is kept; the graphic on the same object is only the fallback.
  if (!targetGraphic_) targetGraphic_ = GetComponent<Graphic>();
}

void Selectable::OnEnable() { UpdateTint(); }

void Selectable::OnDisable() {
  // Both flags are cleared so that the next OnEnable does not start from a stale hover or press.
  pointerInside_ = pointerDown_ = false;
  if (auto* g = targetGraphic_.get()) g->setStateTint(Color::white());
}

void Selectable::Describe(nlohmann::json& out) const { out["interactable"] = interactable_; }

// Assigns interactable_ directly instead of calling setInteractable, so loading touches neither
// the selection nor the tint.
void Selectable::ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) {
  fields::Read(f, "interactable", interactable_);
  if (auto* g = fields::ReadComponent<Graphic>(f, "targetGraphic", ctx)) targetGraphic_ = g;
  std::string tr;
  // Every string other than "None" selects ColorTint.
  if (fields::Read(f, "transition", tr)) transition = tr == "None" ? Transition::None : Transition::ColorTint;
  if (auto it = f.find("colors"); it != f.end() && it->is_object()) {
    fields::Read(*it, "normalColor", colors.normalColor);
    fields::Read(*it, "highlightedColor", colors.highlightedColor);
    fields::Read(*it, "pressedColor", colors.pressedColor);
    fields::Read(*it, "selectedColor", colors.selectedColor);
    fields::Read(*it, "disabledColor", colors.disabledColor);
    fields::Read(*it, "colorMultiplier", colors.colorMultiplier);
  }
}

// --- Button ---

void Button::OnPointerClick(PointerEventData& e) {
  if (e.button != PointerButton::Left) return;
  Press();
}

// Clicks and calls from code both pass through here, so a disabled button or one blocked by a
// canvas group raises nothing either way.
void Button::Press() {
  if (!isActiveAndEnabled() || !IsInteractable()) return;
  onClick.Invoke();
}

// --- Slider ---

float Slider::Clamp(float v) const {
  // Sorting the two limits lets a range be given backwards, such as a minimum of 10 and a maximum
  // of 0.
  float lo = std::min(minValue_, maxValue_), hi = std::max(minValue_, maxValue_);
  v = Mathf::Clamp(v, lo, hi);
  if (wholeNumbers_) v = std::round(v);
  return v;
}

// Every change of value outside ApplyFields goes through here. The comparison uses the clamped
// value, so pushing past an end that is already reached raises no event.
void Slider::Set(float v, bool notify) {
  float nv = Clamp(v);
  if (nv == value_) {
    // The visuals are refreshed even for an equal value, because the range may have changed: 0.5
    // in 0..1 sits at half, but at a quarter once the maximum is 2.
    UpdateVisuals();
    return;
  }
  value_ = nv;
  UpdateVisuals();
  if (notify) onValueChanged.Invoke(value_);
}

void Slider::setMinValue(float v) {
  minValue_ = v;
  // Setting the same value again clamps it to the new range and notifies only if that changed it.
  Set(value_, true);
}
void Slider::setMaxValue(float v) {
  maxValue_ = v;
  Set(value_, true);
}
void Slider::setWholeNumbers(bool on) {
  wholeNumbers_ = on;
  Set(value_, true);
}

float Slider::normalizedValue() const {
  // An empty range would divide by zero below, so it reports 0. A reversed range works: 2.5
  // between 10 and 0 gives -7.5 / -10 = 0.75.
  if (Mathf::Approximately(minValue_, maxValue_)) return 0;
  return Mathf::Clamp01((value_ - minValue_) / (maxValue_ - minValue_));
}

void Slider::setNormalizedValue(float n) { setValue(minValue_ + (maxValue_ - minValue_) * Mathf::Clamp01(n)); }

// Places the fill and handle through their anchors, which are fractions of the parent rect, so
// they keep their place when the parent is resized. Only the slider's own axis is written. For a
// value of 0.3 the fill spans 0 to 0.3, or 0.7 to 1 when reversed, and the handle sits at 0.3 or
// 0.7.
void Slider::UpdateVisuals() {
  float n = normalizedValue();
  bool reverse = direction_ == Direction::RightToLeft || direction_ == Direction::TopToBottom;
  bool vertical = direction_ == Direction::BottomToTop || direction_ == Direction::TopToBottom;
  auto setAxis = [vertical](Vector2& v, float x) { (vertical ? v.y : v.x) = x; };
  if (auto* fill = fillRect_.get()) {
    auto* img = fill->gameObject()->GetComponent<Image>();
    Vector2 lo = fill->anchorMin(), hi = fill->anchorMax();
    if (img && img->type() == Image::Type::Filled) {
      // A filled image shows the amount itself, so its rect is stretched over the whole axis;
      // shrinking the rect as well would apply the value twice.
      img->setFillAmount(n);
      setAxis(lo, 0);
      setAxis(hi, 1);
    } else if (reverse) {
      setAxis(lo, 1 - n);
      setAxis(hi, 1);
    } else {
      setAxis(lo, 0);
      setAxis(hi, n);
    }
    fill->setAnchorMin(lo);
    fill->setAnchorMax(hi);
  }
  if (auto* handle = handleRect_.get()) {
    Vector2 lo = handle->anchorMin(), hi = handle->anchorMax();
    float at = reverse ? 1 - n : n;
    setAxis(lo, at);
    setAxis(hi, at);
    handle->setAnchorMin(lo);
    handle->setAnchorMax(hi);
  }
}

// Turns a pointer position into a value. It measures against the parent of the handle, else the
// parent of the fill, else the slider's own rect: the anchors set in UpdateVisuals are relative to
// that parent, so the handle lands under the pointer.
void Slider::UpdateDrag(Vector2 p) {
  RectTransform* area = nullptr;
  if (auto* h = handleRect_.get()) area = h->parent() && h->parent()->isRect() ? static_cast<RectTransform*>(h->parent()) : nullptr;
  if (!area)
    if (auto* f = fillRect_.get()) area = f->parent() && f->parent()->isRect() ? static_cast<RectTransform*>(f->parent()) : nullptr;
  if (!area) area = rectTransform();
  if (!area) return;
  Vector3 local = area->InverseTransformPoint({p.x, p.y, 0});
  Rect r = area->rect();
  bool vertical = direction_ == Direction::BottomToTop || direction_ == Direction::TopToBottom;
  float span = vertical ? r.height : r.width;
  // A rect with no size along the axis gives no usable fraction and would divide by zero.
  if (span <= 0) return;
  // The rect's origin is subtracted because local coordinates need not start at its edge: with x =
  // -100, width 200 and a local x of 50, the result is 150 / 200 = 0.75, or 0.25 for RightToLeft.
  float n = vertical ? (local.y - r.y) / span : (local.x - r.x) / span;
  if (direction_ == Direction::RightToLeft || direction_ == Direction::TopToBottom) n = 1 - n;
  setNormalizedValue(n);
}

void Slider::OnPointerDown(PointerEventData& e) {
  if (e.button != PointerButton::Left) return;
  Selectable::OnPointerDown(e);
  // A press moves the value to the pressed point at once, without waiting for a drag.
  if (IsInteractable()) UpdateDrag(e.position);
}

// Without the threshold the handle follows even the smallest movement after the press.
void Slider::OnInitializePotentialDrag(PointerEventData& e) { e.useDragThreshold = false; }

void Slider::OnDrag(PointerEventData& e) {
  if (e.button != PointerButton::Left || !IsInteractable()) return;
  UpdateDrag(e.position);
}

void Slider::OnEnable() {
  Selectable::OnEnable();
  // Clamps the stored value and redraws without raising the event.
  Set(value_, false);
}

void Slider::Describe(nlohmann::json& out) const {
  Selectable::Describe(out);
  out["value"] = value_;
  out["minValue"] = minValue_;
  out["maxValue"] = maxValue_;
  out["normalizedValue"] = normalizedValue();
  out["wholeNumbers"] = wholeNumbers_;
}

void Slider::ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) {
  Selectable::ApplyFields(f, ctx);
  fields::Read(f, "minValue", minValue_);
  fields::Read(f, "maxValue", maxValue_);
  fields::Read(f, "wholeNumbers", wholeNumbers_);
  // The order must match the Direction enum, since the index is cast to it. An unknown name leaves
  // the direction as it was.
  static const char* kDirs[] = {"LeftToRight", "RightToLeft", "BottomToTop", "TopToBottom"};
  std::string d;
  if (fields::Read(f, "direction", d))
    for (int i = 0; i < 4; ++i)
      if (d == kDirs[i]) direction_ = static_cast<Direction>(i);
  if (auto* r = fields::ReadRect(f, "fillRect", ctx)) fillRect_ = r;
  if (auto* r = fields::ReadRect(f, "handleRect", ctx)) handleRect_ = r;
  float v = value_;
  fields::Read(f, "value", v);
  // The value comes last because Clamp depends on the limits and the whole-number flag read above.
  value_ = Clamp(v);
  UpdateVisuals();
}

// --- Toggle ---

void Toggle::Set(bool on, bool notify) {
  if (isOn_ == on) {
    // The graphic is brought in line even when the state is unchanged.
    UpdateGraphic();
    return;
  }
  isOn_ = on;
  UpdateGraphic();
  if (notify) onValueChanged.Invoke(isOn_);
}

void Toggle::UpdateGraphic() {
  // A duration of 0 applies the alpha at once. The graphic stays enabled and is only made
  // transparent.
  if (auto* g = graphic_.get()) g->CrossFadeAlpha(isOn_ ? 1.f : 0.f, 0, true);
}

void Toggle::OnPointerClick(PointerEventData& e) {
  if (e.button != PointerButton::Left || !isActiveAndEnabled() || !IsInteractable()) return;
  setIsOn(!isOn_);
}

void Toggle::OnEnable() {
  Selectable::OnEnable();
  UpdateGraphic();
}

void Toggle::Describe(nlohmann::json& out) const {
  Selectable::Describe(out);
  out["isOn"] = isOn_;
}

void Toggle::ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) {
  Selectable::ApplyFields(f, ctx);
  // Written directly so that loading raises no event; the graphic is updated once its reference
  // has been read too.
  fields::Read(f, "isOn", isOn_);
  if (auto* g = fields::ReadComponent<Graphic>(f, "graphic", ctx)) graphic_ = g;
  UpdateGraphic();
}

// --- InputField ---

size_t InputField::Utf8Length(std::string_view s) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx and are skipped, so the two bytes C3 A9 of "é" count
  // as one.
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

namespace {
// Cuts a UTF-8 text after `limit` code points (0: no limit).
std::string CutUtf8(std::string s, int limit) {
  if (limit <= 0) return s;
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // The cut falls on the first byte of the code point after the last allowed one, so no
      // character is split: "aéb" with a limit of 2 is cut at byte 3 and gives "aé".
      if (count == static_cast<size_t>(limit)) return s.substr(0, i);
      ++count;
    }
  }
  return s;
}
}  // namespace

void InputField::SetTextWithoutNotify(std::string t) {
  text_ = CutUtf8(std::move(t), characterLimit_);
  UpdateLabel();
}

void InputField::setText(std::string t) {
  // The old text is compared with the text after the cut, so typing into a full field raises no
  // event.
  std::string old = text_;
  SetTextWithoutNotify(std::move(t));
  if (text_ != old) onValueChanged.Invoke(text_);
}

void InputField::setCharacterLimit(int n) {
  // A negative limit becomes 0, which means no limit. The current text is then cut to the new
  // limit without an event.
  characterLimit_ = n < 0 ? 0 : n;
  SetTextWithoutNotify(text_);
}

// Drops the characters that the content type rejects, assuming the input goes at the end of text_.
// Only Append uses it; setText stores what it is given, apart from the length cut.
std::string InputField::Filter(std::string_view in) const {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    // As an unsigned value, a byte of a multi-byte character stays above 0x7F instead of turning
    // negative, which the range tests and the isdigit and isalnum calls rely on.
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c < 0x20 || c == 0x7F) continue;  // control characters never go in a one-line field
    bool ascii = c < 0x80;
    // Inside the switch, continue goes to the next byte of the loop and so drops this one, while
    // break leads on to the append below. Bytes of non-ASCII characters pass only in the default
    // case, which covers Standard and Password.
    switch (contentType) {
      case ContentType::IntegerNumber:
        if (!(ascii && (std::isdigit(c) || (c == '-' && text_.empty() && out.empty())))) continue;
        break;
      case ContentType::DecimalNumber:
        // A minus is accepted only as the very first character, so both the existing text and the
        // output so far must be empty.
        if (!(ascii && (std::isdigit(c) || c == '.' || (c == '-' && text_.empty() && out.empty())))) continue;
        // One decimal point is allowed across the old and new text: appending "2.3" to "1.5" adds
        // only "23".
        if (c == '.' && (text_.find('.') != std::string::npos || out.find('.') != std::string::npos)) continue;
        break;
      case ContentType::Alphanumeric:
        if (!(ascii && std::isalnum(c))) continue;
        break;
      case ContentType::EmailAddress:
        if (!(ascii && (std::isalnum(c) || std::string_view("@.-_+!#$%&'*/=?^`{|}~").find(static_cast<char>(c)) != std::string_view::npos))) continue;
        break;
      default:
        break;
    }
    out += static_cast<char>(c);
  }
  return out;
}

void InputField::Append(std::string_view utf8) {
  if (!IsInteractable()) return;
  setText(text_ + Filter(utf8));
}

void InputField::Backspace() {
  if (text_.empty() || !IsInteractable()) return;
  // Steps back from the last byte to the first byte of its character, so a whole code point goes:
  // in "aé" the index moves from 2 to 1 and "a" remains.
  size_t i = text_.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) --i;
  setText(text_.substr(0, i));
}

void InputField::ActivateInputField() {
  if (!IsInteractable()) return;
  focused_ = true;
  // Selects the object only if it is not selected yet, for example when the field is activated
  // from code.
  if (EventSystem::currentSelectedGameObject() != gameObject()) EventSystem::SetSelectedGameObject(gameObject());
}

void InputField::DeactivateInputField() {
  if (!focused_) return;
  // Cleared before the event, so a listener that deactivates the field again stops at the check
  // above and the edit ends only once.
  focused_ = false;
  onEndEdit.Invoke(text_);
}

void InputField::OnPointerClick(PointerEventData& e) {
  if (e.button != PointerButton::Left) return;
  ActivateInputField();
}

void InputField::OnDeselect() {
  Selectable::OnDeselect();
  DeactivateInputField();
}

void InputField::OnEnable() {
  Selectable::OnEnable();
  UpdateLabel();
}

void InputField::OnDisable() {
  // Disabling drops the focus directly, without raising onEndEdit.
  focused_ = false;
  Selectable::OnDisable();
}

// Has to run after every change of the text, since the label and the placeholder hold their own
// state. A password shows one star per code point, not per byte, and the placeholder is enabled
// only while the text is empty.
void InputField::UpdateLabel() {
  if (auto* t = textComponent_.get()) {
    if (contentType == ContentType::Password)
      t->setText(std::string(Utf8Length(text_), '*'));
    else
      t->setText(text_);
  }
  if (auto* p = placeholder_.get()) p->setEnabled(text_.empty());
}

void InputField::Describe(nlohmann::json& out) const {
  Selectable::Describe(out);
  out["text"] = text_;
  out["characterLimit"] = characterLimit_;
  out["isFocused"] = focused_;
}

void InputField::ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) {
  Selectable::ApplyFields(f, ctx);
  // The limit and the content type are read before the text is set, because the cut and the label
  // depend on them.
  fields::Read(f, "characterLimit", characterLimit_);
  static const char* kTypes[] = {"Standard", "IntegerNumber", "DecimalNumber", "Alphanumeric", "EmailAddress", "Password"};
  std::string ct;
  if (fields::Read(f, "contentType", ct))
    for (int i = 0; i < 6; ++i)
      if (ct == kTypes[i]) contentType = static_cast<ContentType>(i);
  if (auto* t = fields::ReadComponent<Text>(f, "textComponent", ctx)) textComponent_ = t;
  if (auto* p = fields::ReadComponent<Graphic>(f, "placeholder", ctx)) placeholder_ = p;
  std::string t;
  fields::Read(f, "text", t);
  // A missing or empty text keeps the current one, which is still cut to the limit just read and
  // shown in the label.
  SetTextWithoutNotify(t.empty() ? text_ : t);
}

// --- ScrollRect ---

RectTransform* ScrollRect::viewport() const { return viewport_ ? viewport_.get() : rectTransform(); }

// All movement of the content goes through here, so the horizontal and vertical switches also hold
// for clamping and for setNormalizedPosition.
void ScrollRect::MoveContent(Vector2 delta) {
  auto* c = content_.get();
  if (!c) return;
  if (!horizontal) delta.x = 0;
  if (!vertical) delta.y = 0;
  // The anchored position is in the parent's units, so the movement is divided by the parent's
  // scale: 30 at a scale of 2 becomes 15. An axis with zero scale does not move.
  Vector3 s = c->parent() ? c->parent()->lossyScale() : Vector3::one();
  c->setAnchoredPosition(c->anchoredPosition() + Vector2{s.x ? delta.x / s.x : 0, s.y ? delta.y / s.y : 0});
}

// How far the content must move (canvas units) to cover the viewport; content smaller than the
// viewport sits at its top / left edge.
static Vector2 ClampOffset(RectTransform* content, RectTransform* view) {
  // Each axis is handled on its own. With a view from 0 to 100 and content 300 wide, content at x
  // = 20 leaves a gap on the left and gives -20; at x = -250 its right edge is at 50 and the
  // result is +50. No gap gives 0.
  Rect c = content->WorldRect(), v = view->WorldRect();
  Vector2 off{};
  if (c.width <= v.width)
    off.x = v.x - c.x;
  else if (c.x > v.x)
    off.x = v.x - c.x;
  else if (c.x + c.width < v.x + v.width)
    off.x = (v.x + v.width) - (c.x + c.width);
  if (c.height <= v.height)
    off.y = (v.y + v.height) - (c.y + c.height);
  else if (c.y > v.y)
    off.y = v.y - c.y;
  else if (c.y + c.height < v.y + v.height)
    off.y = (v.y + v.height) - (c.y + c.height);
  return off;
}

void ScrollRect::Clamp() {
  auto* c = content_.get();
  auto* v = viewport();
  if (!c || !v) return;
  MoveContent(ClampOffset(c, v));
}

Vector2 ScrollRect::normalizedPosition() const {
  auto* c = content_.get();
  auto* v = viewport();
  if (!c || !v) return {};
  Rect cr = c->WorldRect(), vr = v->WorldRect();
  float spanX = cr.width - vr.width, spanY = cr.height - vr.height;
  // The position is the part of the overhang lying before the viewport: content 300 wide at x =
  // -50 in a view 100 wide at 0 gives 50 / 200 = 0.25. Content that does not overhang reports 0.
  return {spanX > 0 ? Mathf::Clamp01((vr.x - cr.x) / spanX) : 0, spanY > 0 ? Mathf::Clamp01((vr.y - cr.y) / spanY) : 0};
}

void ScrollRect::setNormalizedPosition(Vector2 p) {
  auto* c = content_.get();
  auto* v = viewport();
  if (!c || !v) return;
  Rect cr = c->WorldRect(), vr = v->WorldRect();
  float spanX = std::max(0.f, cr.width - vr.width), spanY = std::max(0.f, cr.height - vr.height);
  // The reverse of normalizedPosition: 0.25 of an overhang of 200 puts the content's left edge 50
  // before the viewport's.
  Vector2 wantMin{vr.x - p.x * spanX, vr.y - p.y * spanY};
  MoveContent(wantMin - cr.min());
  onValueChanged.Invoke(normalizedPosition());
}

// Leaves the drag threshold as it is, unlike Slider.
void ScrollRect::OnInitializePotentialDrag(PointerEventData&) {}

void ScrollRect::OnBeginDrag(PointerEventData& e) {
  if (e.button != PointerButton::Left || !content_) return;
  dragging_ = true;
  dragStartPointer_ = e.pressPosition;  // the content stays under the finger from the press on
  dragStartContent_ = content_->anchoredPosition();
}

void ScrollRect::OnDrag(PointerEventData& e) {
  if (!dragging_ || !content_) return;
  // Worked out from the positions saved at the start of the drag rather than step by step, so
  // movement that Clamp takes back does not add up.
  Vector2 target = dragStartContent_ + (e.position - dragStartPointer_);
  MoveContent(target - content_->anchoredPosition());
  // Elastic content may be pulled past the edge here; LateUpdate brings it back after the drag
  // ends.
  if (movementType == MovementType::Clamped) Clamp();
  onValueChanged.Invoke(normalizedPosition());
}

void ScrollRect::OnEndDrag(PointerEventData&) { dragging_ = false; }

void ScrollRect::OnScroll(PointerEventData&, Vector2 delta) {
  MoveContent({-delta.x * scrollSensitivity, -delta.y * scrollSensitivity});
  // Unlike a drag, the wheel stops at the edge at once in Elastic mode too.
  if (movementType != MovementType::Unrestricted) Clamp();
  onValueChanged.Invoke(normalizedPosition());
}

// Catches content left outside its bounds for reasons other than input, such as a change of size,
// and returns elastic content after a drag. It waits while an elastic drag is running, or it would
// pull against the finger. No event is raised for these corrections.
void ScrollRect::LateUpdate() {
  auto* c = content_.get();
  auto* v = viewport();
  if (!c || !v || movementType == MovementType::Unrestricted || (dragging_ && movementType == MovementType::Elastic))
    return;
  Vector2 off = ClampOffset(c, v);
  if (off.sqrMagnitude() < 1e-6f) return;
  if (movementType == MovementType::Elastic) {
    // The exponential makes the speed of return independent of the frame rate. At 60 frames per
    // second k is 1 - exp(-0.2), about 0.18, so an offset of 100 shrinks to about 82 in one frame.
    // At a distance of 1 unit or less the rest is covered in one step, which ends the approach.
    float k = 1 - std::exp(-12.f * Time::unscaledDeltaTime());
    if (off.sqrMagnitude() > 1) off = off * k;
  }
  MoveContent(off);
}

void ScrollRect::Describe(nlohmann::json& out) const {
  Vector2 n = normalizedPosition();
  out["normalizedPosition"] = {n.x, n.y};
}

void ScrollRect::ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) {
  if (auto* r = fields::ReadRect(f, "content", ctx)) content_ = r;
  if (auto* r = fields::ReadRect(f, "viewport", ctx)) viewport_ = r;
  fields::Read(f, "horizontal", horizontal);
  fields::Read(f, "vertical", vertical);
  fields::Read(f, "scrollSensitivity", scrollSensitivity);
  // A name other than "Unrestricted" or "Clamped" selects Elastic.
  std::string m;
  if (fields::Read(f, "movementType", m))
    movementType = m == "Unrestricted" ? MovementType::Unrestricted
                   : m == "Clamped"    ? MovementType::Clamped
                                       : MovementType::Elastic;
}

QF_REGISTER_COMPONENT(Selectable)
QF_REGISTER_COMPONENT(Button)
QF_REGISTER_COMPONENT(Slider)
QF_REGISTER_COMPONENT(Toggle)
QF_REGISTER_COMPONENT(InputField)
QF_REGISTER_COMPONENT(ScrollRect)

}  // namespace qf
