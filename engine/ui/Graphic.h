#pragma once
#include <memory>
#include <string>

#include "engine/core/Component.h"
#include "engine/resources/Assets.h"
#include "engine/ui/EventSystem.h"

namespace qf {

// Something drawn on a canvas inside its object's rect transform.
class Graphic : public Component {
  QF_COMPONENT_TYPE(Graphic)
 public:
  Color color() const { return color_; }
  virtual void setColor(Color c) { color_ = c; ++version_; }
  bool raycastTarget() const { return raycastTarget_; }
  void setRaycastTarget(bool on) { raycastTarget_ = on; }

  // Multipliers that do not touch `color` (what templates and the game set): the tint of a button's
  // state and the fade of a toggle's check mark. Durations are not animated.
  Color stateTint() const { return stateTint_; }
  void setStateTint(Color c) { stateTint_ = c; }
  void CrossFadeColor(Color c, float /*duration*/, bool /*ignoreTimeScale*/, bool /*useAlpha*/) { stateTint_ = c; }
  float fadeAlpha() const { return fadeAlpha_; }
  void CrossFadeAlpha(float alpha, float /*duration*/, bool /*ignoreTimeScale*/) { fadeAlpha_ = alpha; }
  // color * tint with the fade applied: what is drawn before group opacity.
  Color drawColor() const;

  // Hit test at a canvas point: inside the rect (rotation and scale honoured). Graphics with another
  // shape override it.
  virtual bool Raycast(Vector2 canvasPos) const;
  uint32_t version() const { return version_; }
  void MarkDirty() { ++version_; }

  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) override;

  // Renderer-side data kept with the graphic (text layout, cached textures); owned by the renderer.
  mutable std::shared_ptr<void> renderCache;

 protected:
  Color color_ = Color::white();
  bool raycastTarget_ = true;
  Color stateTint_ = Color::white();
  float fadeAlpha_ = 1;
  uint32_t version_ = 1;
};

// A sprite drawn in the rect: whole, nine-sliced or partly filled (tiled is drawn sliced). In a
// template the image type is "imageType" ("type" names the component class).
class Image : public Graphic {
  QF_COMPONENT_TYPE(Image)
 public:
  enum class Type { Simple, Sliced, Tiled, Filled };
  enum class FillMethod { Horizontal, Vertical, Radial90, Radial180, Radial360 };
  // Fill origins: Horizontal Left=0/Right=1; Vertical Bottom=0/Top=1; radial Bottom=0, Right=1, Top=2, Left=3.

  const std::shared_ptr<Sprite>& sprite() const { return sprite_; }
  void setSprite(std::shared_ptr<Sprite> s) { sprite_ = std::move(s); ++version_; }
  // Loads the sprite at a resource path; a missing one leaves no sprite and logs a warning.
  bool SetSpritePath(std::string_view path);
  std::string spriteName() const { return sprite_ ? sprite_->name : std::string(); }

  Type type() const { return type_; }
  void setType(Type t) { type_ = t; }
  FillMethod fillMethod() const { return fillMethod_; }
  void setFillMethod(FillMethod m) { fillMethod_ = m; }
  int fillOrigin() const { return fillOrigin_; }
  void setFillOrigin(int o) { fillOrigin_ = o; }
  float fillAmount() const { return fillAmount_; }
  void setFillAmount(float a) { fillAmount_ = Mathf::Clamp01(a); }
  bool fillClockwise() const { return fillClockwise_; }
  void setFillClockwise(bool on) { fillClockwise_ = on; }
  bool fillCenter() const { return fillCenter_; }
  void setFillCenter(bool on) { fillCenter_ = on; }
  bool preserveAspect() const { return preserveAspect_; }
  void setPreserveAspect(bool on) { preserveAspect_ = on; }
  // The rect size becomes the sprite's size in pixels.
  void SetNativeSize();

  static const char* TypeText(Type t);

  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) override;

 private:
  std::shared_ptr<Sprite> sprite_;
  Type type_ = Type::Simple;
  FillMethod fillMethod_ = FillMethod::Radial360;
  int fillOrigin_ = 0;
  float fillAmount_ = 1;
  bool fillClockwise_ = true;
  bool fillCenter_ = true;
  bool preserveAspect_ = false;
};

// Where text sits in its rect.
enum class TextAnchor { UpperLeft, UpperCenter, UpperRight, MiddleLeft, MiddleCenter, MiddleRight, LowerLeft, LowerCenter, LowerRight };
enum class FontStyle { Normal, Bold, Italic, BoldAndItalic };
enum class HorizontalWrapMode { Wrap, Overflow };
enum class VerticalWrapMode { Truncate, Overflow };

// A label: UTF-8 text with <color=#RRGGBB>..</color> markup (also <b>, <i>, <size=N>), drawn with
// DejaVu Sans for Latin and WenQuanYi Micro Hei for Chinese.
class Text : public Graphic {
  QF_COMPONENT_TYPE(Text)
 public:
  const std::string& text() const { return text_; }
  void setText(std::string t) {
    if (t != text_) { text_ = std::move(t); ++version_; }
  }
  int fontSize() const { return fontSize_; }
  void setFontSize(int s) { fontSize_ = s < 1 ? 1 : s; ++version_; }
  TextAnchor alignment() const { return alignment_; }
  void setAlignment(TextAnchor a) { alignment_ = a; ++version_; }
  bool supportRichText() const { return richText_; }
  void setSupportRichText(bool on) { richText_ = on; ++version_; }
  FontStyle fontStyle() const { return fontStyle_; }
  void setFontStyle(FontStyle s) { fontStyle_ = s; ++version_; }
  float lineSpacing() const { return lineSpacing_; }
  void setLineSpacing(float s) { lineSpacing_ = s; ++version_; }
  HorizontalWrapMode horizontalOverflow() const { return hOverflow_; }
  void setHorizontalOverflow(HorizontalWrapMode m) { hOverflow_ = m; ++version_; }
  VerticalWrapMode verticalOverflow() const { return vOverflow_; }
  void setVerticalOverflow(VerticalWrapMode m) { vOverflow_ = m; ++version_; }
  // Shrinks the font (down to resizeTextMinSize) until the text fits the rect.
  bool resizeTextForBestFit() const { return bestFit_; }
  void setResizeTextForBestFit(bool on) { bestFit_ = on; ++version_; }
  int resizeTextMinSize = 10;
  int resizeTextMaxSize = 40;

  // Size of the text laid out without wrapping, in canvas units (measured with the fonts; 0 when no
  // font could be opened).
  float preferredWidth() const;
  float preferredHeight() const;

  static const char* AnchorName(TextAnchor a);
  static bool ParseAnchor(std::string_view name, TextAnchor& out);

  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) override;

  // Set by the renderer: measures a text's unwrapped size in canvas units.
  static Vector2 (*measureHook)(const Text& t);

 private:
  std::string text_;
  int fontSize_ = 14;
  TextAnchor alignment_ = TextAnchor::UpperLeft;
  bool richText_ = true;
  FontStyle fontStyle_ = FontStyle::Normal;
  float lineSpacing_ = 1;
  HorizontalWrapMode hOverflow_ = HorizontalWrapMode::Wrap;
  VerticalWrapMode vOverflow_ = VerticalWrapMode::Truncate;
  bool bestFit_ = false;
};

// A drop shadow under the text of its object (an outline draws it on four sides).
class Shadow : public Component {
  QF_COMPONENT_TYPE(Shadow)
 public:
  Color effectColor{0, 0, 0, 0.5f};
  Vector2 effectDistance{1, -1};
  virtual bool isOutline() const { return false; }
  void ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) override;
};

class Outline final : public Shadow {
  QF_COMPONENT_TYPE(Outline)
 public:
  bool isOutline() const override { return true; }
};

}  // namespace qf
