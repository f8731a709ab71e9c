/*
 * Computes the colour and hit area of drawable components and moves their settings to and from
 * JSON. For images and texts, ApplyFields runs the Graphic part first and then reads the class's
 * own keys; enum keys go through ReadEnum, which keeps the old value when a key is missing or not
 * understood. Colour, sprite and text changes raise version_, a counter that others can compare to
 * notice a change. Text cannot measure itself and reports a size of 0 until measureHook is set.
 */
#include "engine/ui/Graphic.h"

#include <array>
#include <nlohmann/json.hpp>

#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/resources/Fields.h"
#include "engine/resources/Resources.h"

namespace qf {

// --- Graphic ---

Color Graphic::drawColor() const {
  // Alpha takes a third factor, the fade: a colour alpha of 0.8 with a tint alpha of 0.5 and a
  // fade of 0.5 is drawn at 0.2.
  return {color_.r * stateTint_.r, color_.g * stateTint_.g, color_.b * stateTint_.b,
          color_.a * stateTint_.a * fadeAlpha_};
}

bool Graphic::Raycast(Vector2 p) const {
  auto* rt = rectTransform();
  if (!rt) return false;
  // Moving the point into local space, rather than the rect into canvas space, keeps the test a
  // plain range check even when the object is rotated. Points on the edges count as hits.
  Vector3 local = rt->InverseTransformPoint({p.x, p.y, 0});
  Rect r = rt->rect();
  return local.x >= r.x && local.x <= r.x + r.width && local.y >= r.y && local.y <= r.y + r.height;
}

void Graphic::Describe(nlohmann::json& out) const {
  out["color"] = fields::ColorText(color_);
  out["raycastTarget"] = raycastTarget_;
}

void Graphic::ApplyFields(const nlohmann::json& f, const TemplateContext&) {
  fields::Read(f, "color", color_);
  fields::Read(f, "raycastTarget", raycastTarget_);
  ++version_;
}

// --- Image ---

bool Image::SetSpritePath(std::string_view path) {
  auto s = Resources::Load<Sprite>(path);
  if (!s) Log::Warning("Sprite not found in Resources: " + std::string(path));
  // A failed load goes through here too, so the old sprite is dropped rather than kept. s is moved
  // from, which is why the result is read from sprite_.
  setSprite(std::move(s));
  return sprite_ != nullptr;
}

void Image::SetNativeSize() {
  if (!sprite_ || !rectTransform()) return;
  rectTransform()->SetSize({sprite_->rect.width, sprite_->rect.height});
}

const char* Image::TypeText(Type t) {
  switch (t) {
    case Type::Simple: return "Simple";
    case Type::Sliced: return "Sliced";
    case Type::Tiled: return "Tiled";
    case Type::Filled: return "Filled";
  }
  return "Simple";
}

namespace {
constexpr std::array<const char*, 5> kFillMethods{"Horizontal", "Vertical", "Radial90", "Radial180", "Radial360"};

// Reads an enum given as a name or as a number. Names match exactly, case included, and their
// position in the array is the enum value, so arrays must keep the enum's order: in kFillMethods
// both "Radial180" and 3 give Radial180. On failure it returns false and leaves out as it was.
template <class E, size_t N>
bool ReadEnum(const nlohmann::json& f, const char* key, const std::array<const char*, N>& names, E& out) {
  auto it = f.find(key);
  if (it == f.end()) return false;
  if (it->is_number_integer()) {
    int v = it->get<int>();
    if (v >= 0 && v < static_cast<int>(N)) {
      out = static_cast<E>(v);
      return true;
    }
    return false;
  }
  if (!it->is_string()) return false;
  for (size_t i = 0; i < N; ++i)
    if (*it == names[i]) {
      out = static_cast<E>(i);
      return true;
    }
  return false;
}
}  // namespace

void Image::Describe(nlohmann::json& out) const {
  Graphic::Describe(out);
  out["sprite"] = sprite_ ? nlohmann::json(sprite_->name) : nlohmann::json(nullptr);
  if (sprite_) out["spritePath"] = sprite_->path;
  out["type"] = TypeText(type_);
  if (type_ == Type::Filled) {
    out["fillAmount"] = fillAmount_;
    out["fillMethod"] = kFillMethods[static_cast<size_t>(fillMethod_)];
  }
}

void Image::ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) {
  Graphic::ApplyFields(f, ctx);
  std::string path;
  if (fields::Read(f, "sprite", path)) SetSpritePath(path);
  static constexpr std::array<const char*, 4> kTypes{"Simple", "Sliced", "Tiled", "Filled"};
  ReadEnum(f, "type", kTypes, type_);
  ReadEnum(f, "imageType", kTypes, type_);  // "type" of a template's component entry is its class name
  ReadEnum(f, "fillMethod", kFillMethods, fillMethod_);
  fields::Read(f, "fillOrigin", fillOrigin_);
  // Clamped here because Read writes the member directly, past setFillAmount: 1.5 becomes 1.
  if (fields::Read(f, "fillAmount", fillAmount_)) fillAmount_ = Mathf::Clamp01(fillAmount_);
  fields::Read(f, "fillClockwise", fillClockwise_);
  fields::Read(f, "fillCenter", fillCenter_);
  fields::Read(f, "preserveAspect", preserveAspect_);
  bool native = false;
  // Done last, because the size comes from the sprite that the sprite key may just have replaced.
  if (fields::Read(f, "setNativeSize", native) && native) SetNativeSize();
}

// --- Text ---

Vector2 (*Text::measureHook)(const Text& t) = nullptr;

float Text::preferredWidth() const { return measureHook ? measureHook(*this).x : 0; }
float Text::preferredHeight() const { return measureHook ? measureHook(*this).y : 0; }

namespace {
// Three names a row, top to bottom, in the order of TextAnchor: MiddleRight is row 1, column 2, so
// its index is 1 * 3 + 2 = 5.
constexpr std::array<const char*, 9> kAnchors{"UpperLeft", "UpperCenter", "UpperRight", "MiddleLeft", "MiddleCenter",
                                              "MiddleRight", "LowerLeft", "LowerCenter", "LowerRight"};
constexpr std::array<const char*, 4> kStyles{"Normal", "Bold", "Italic", "BoldAndItalic"};
}  // namespace

const char* Text::AnchorName(TextAnchor a) { return kAnchors[static_cast<size_t>(a)]; }

bool Text::ParseAnchor(std::string_view name, TextAnchor& out) {
  for (size_t i = 0; i < kAnchors.size(); ++i)
    if (name == kAnchors[i]) {
      out = static_cast<TextAnchor>(i);
      return true;
    }
  return false;
}

void Text::Describe(nlohmann::json& out) const {
  Graphic::Describe(out);
  out["text"] = text_;
  out["fontSize"] = fontSize_;
  out["alignment"] = AnchorName(alignment_);
}

void Text::ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) {
  Graphic::ApplyFields(f, ctx);
  fields::Read(f, "text", text_);
  if (fields::Read(f, "fontSize", fontSize_) && fontSize_ < 1) fontSize_ = 1;
  ReadEnum(f, "alignment", kAnchors, alignment_);
  fields::Read(f, "supportRichText", richText_);
  ReadEnum(f, "fontStyle", kStyles, fontStyle_);
  fields::Read(f, "lineSpacing", lineSpacing_);
  static constexpr std::array<const char*, 2> kH{"Wrap", "Overflow"};
  static constexpr std::array<const char*, 2> kV{"Truncate", "Overflow"};
  ReadEnum(f, "horizontalOverflow", kH, hOverflow_);
  ReadEnum(f, "verticalOverflow", kV, vOverflow_);
  fields::Read(f, "resizeTextForBestFit", bestFit_);
  fields::Read(f, "resizeTextMinSize", resizeTextMinSize);
  fields::Read(f, "resizeTextMaxSize", resizeTextMaxSize);
  // The base call has already added one, so the version rises by two here; compare versions for a
  // difference, not for a step of one.
  ++version_;
}

// --- Shadow / Outline ---

void Shadow::ApplyFields(const nlohmann::json& f, const TemplateContext&) {
  fields::Read(f, "effectColor", effectColor);
  fields::Read(f, "effectDistance", effectDistance);
}

QF_REGISTER_COMPONENT(Image)
QF_REGISTER_COMPONENT(Text)
QF_REGISTER_COMPONENT(Shadow)
QF_REGISTER_COMPONENT(Outline)

}  // namespace qf
