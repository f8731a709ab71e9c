#pragma once
#include <string>

#include "engine/core/Event.h"
#include "engine/ui/Graphic.h"

namespace qf {

// Base of the controls: an interactable switch, the selection, and a colour tint of its target
// graphic by state (normal, highlighted, pressed, disabled) so controls look pressable.
class Selectable : public Component,
                   public IPointerDownHandler,
                   public IPointerUpHandler,
                   public IPointerEnterHandler,
                   public IPointerExitHandler,
                   public ISelectHandler,
                   public IDeselectHandler {
  QF_COMPONENT_TYPE(Selectable)
 public:
  enum class Transition { None, ColorTint };
  struct ColorBlock {
    Color normalColor = Color::white();
    Color highlightedColor = Color::FromBytes(245, 245, 245);
    Color pressedColor = Color::FromBytes(200, 200, 200);
    Color selectedColor = Color::FromBytes(245, 245, 245);
    Color disabledColor = Color::FromBytes(200, 200, 200, 128);
    float colorMultiplier = 1;
  };

  bool interactable() const { return interactable_; }
  void setInteractable(bool on);
  // Interactable and no canvas group above forbids it.
  bool IsInteractable() const;

  Graphic* targetGraphic() const { return targetGraphic_.get(); }
  void setTargetGraphic(Graphic* g) { targetGraphic_ = g; }
  Transition transition = Transition::ColorTint;
  ColorBlock colors;

  bool isPointerInside() const { return pointerInside_; }
  bool isPointerDown() const { return pointerDown_; }
  void Select();

  void OnPointerDown(PointerEventData& e) override;
  void OnPointerUp(PointerEventData& e) override;
  void OnPointerEnter(PointerEventData& e) override;
  void OnPointerExit(PointerEventData& e) override;
  void OnSelect() override;
  void OnDeselect() override;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) override;

 protected:
  void UpdateTint();
  bool interactable_ = true;
  bool pointerInside_ = false, pointerDown_ = false, selected_ = false;
  Ref<Graphic> targetGraphic_;
};

// A control that raises onClick for each left click (or tap) while interactable.
class Button : public Selectable, public IPointerClickHandler {
  QF_COMPONENT_TYPE(Button)
 public:
  Event<> onClick;
  void OnPointerClick(PointerEventData& e) override;
  // Presses the button from code: onClick if interactable.
  void Press();
};

// A bar with a value between minValue and maxValue; the fill and handle rects follow the value.
class Slider : public Selectable, public IInitializePotentialDragHandler, public IDragHandler {
  QF_COMPONENT_TYPE(Slider)
 public:
  enum class Direction { LeftToRight, RightToLeft, BottomToTop, TopToBottom };

  float value() const { return value_; }
  void setValue(float v) { Set(v, true); }
  void SetValueWithoutNotify(float v) { Set(v, false); }
  float minValue() const { return minValue_; }
  void setMinValue(float v);
  float maxValue() const { return maxValue_; }
  void setMaxValue(float v);
  bool wholeNumbers() const { return wholeNumbers_; }
  void setWholeNumbers(bool on);
  float normalizedValue() const;
  void setNormalizedValue(float n);
  Direction direction() const { return direction_; }
  void setDirection(Direction d) { direction_ = d; UpdateVisuals(); }

  RectTransform* fillRect() const { return fillRect_.get(); }
  void setFillRect(RectTransform* r) { fillRect_ = r; UpdateVisuals(); }
  RectTransform* handleRect() const { return handleRect_.get(); }
  void setHandleRect(RectTransform* r) { handleRect_ = r; UpdateVisuals(); }

  Event<float> onValueChanged;

  void OnPointerDown(PointerEventData& e) override;
  void OnInitializePotentialDrag(PointerEventData& e) override;
  void OnDrag(PointerEventData& e) override;
  void OnEnable() override;
  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) override;

 private:
  void Set(float v, bool notify);
  float Clamp(float v) const;
  void UpdateVisuals();
  void UpdateDrag(Vector2 canvasPos);
  float value_ = 0, minValue_ = 0, maxValue_ = 1;
  bool wholeNumbers_ = false;
  Direction direction_ = Direction::LeftToRight;
  Ref<RectTransform> fillRect_, handleRect_;
};

// An on/off switch; a click flips it. The check graphic is shown when on (faded out when off).
class Toggle : public Selectable, public IPointerClickHandler {
  QF_COMPONENT_TYPE(Toggle)
 public:
  bool isOn() const { return isOn_; }
  void setIsOn(bool on) { Set(on, true); }
  void SetIsOnWithoutNotify(bool on) { Set(on, false); }
  Graphic* graphic() const { return graphic_.get(); }
  void setGraphic(Graphic* g) { graphic_ = g; UpdateGraphic(); }
  Event<bool> onValueChanged;

  void OnPointerClick(PointerEventData& e) override;
  void OnEnable() override;
  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) override;

 protected:
  virtual void Set(bool on, bool notify);
  void UpdateGraphic();
  bool isOn_ = true;
  Ref<Graphic> graphic_;
};

// A one-line text entry. A click selects it; typed text goes in up to characterLimit characters
// (0: no limit); losing the selection or Enter ends the edit.
class InputField : public Selectable, public IPointerClickHandler {
  QF_COMPONENT_TYPE(InputField)
 public:
  enum class ContentType { Standard, IntegerNumber, DecimalNumber, Alphanumeric, EmailAddress, Password };

  const std::string& text() const { return text_; }
  // Sets the text (cut to the limit) and raises onValueChanged when it changed.
  void setText(std::string t);
  void SetTextWithoutNotify(std::string t);
  int characterLimit() const { return characterLimit_; }
  void setCharacterLimit(int n);
  ContentType contentType = ContentType::Standard;
  Text* textComponent() const { return textComponent_.get(); }
  void setTextComponent(Text* t) { textComponent_ = t; UpdateLabel(); }
  Graphic* placeholder() const { return placeholder_.get(); }
  void setPlaceholder(Graphic* g) { placeholder_ = g; UpdateLabel(); }
  bool isFocused() const { return focused_; }

  Event<const std::string&> onValueChanged;
  Event<const std::string&> onEndEdit;

  void ActivateInputField();
  void DeactivateInputField();  // ends the edit: onEndEdit
  // Keyboard input while focused (also used by the test driver): appends what the content type allows.
  void Append(std::string_view utf8);
  void Backspace();

  void OnPointerClick(PointerEventData& e) override;
  void OnDeselect() override;
  void OnEnable() override;
  void OnDisable() override;
  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) override;

  // Counts UTF-8 code points.
  static size_t Utf8Length(std::string_view s);

 private:
  std::string Filter(std::string_view utf8) const;
  void UpdateLabel();
  std::string text_;
  int characterLimit_ = 0;
  bool focused_ = false;
  Ref<Text> textComponent_;
  Ref<Graphic> placeholder_;
};

// Moves its content rect with drags and the wheel, kept inside the viewport (clamped).
class ScrollRect : public Component,
                   public IInitializePotentialDragHandler,
                   public IBeginDragHandler,
                   public IDragHandler,
                   public IEndDragHandler,
                   public IScrollHandler {
  QF_COMPONENT_TYPE(ScrollRect)
 public:
  enum class MovementType { Unrestricted, Elastic, Clamped };
  RectTransform* content() const { return content_.get(); }
  void setContent(RectTransform* c) { content_ = c; }
  RectTransform* viewport() const;  // the set viewport, else this object's rect
  void setViewport(RectTransform* v) { viewport_ = v; }
  bool horizontal = true, vertical = true;
  MovementType movementType = MovementType::Elastic;
  float scrollSensitivity = 30;
  // 0..1 along each axis (0 = left / bottom).
  Vector2 normalizedPosition() const;
  void setNormalizedPosition(Vector2 p);
  Event<Vector2> onValueChanged;

  void OnInitializePotentialDrag(PointerEventData& e) override;
  void OnBeginDrag(PointerEventData& e) override;
  void OnDrag(PointerEventData& e) override;
  void OnEndDrag(PointerEventData& e) override;
  void OnScroll(PointerEventData& e, Vector2 delta) override;
  void LateUpdate() override;
  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) override;

 private:
  void MoveContent(Vector2 delta);
  void Clamp();
  Ref<RectTransform> content_, viewport_;
  Vector2 dragStartContent_, dragStartPointer_;
  bool dragging_ = false;
};

}  // namespace qf
