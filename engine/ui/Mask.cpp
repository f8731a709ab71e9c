/*
 * Turns a mask's rect into an upright clip box in canvas units and tests points against that box.
 */
#include "engine/ui/Mask.h"

#include <nlohmann/json.hpp>

#include "engine/core/GameObject.h"
#include "engine/resources/Fields.h"

namespace qf {

Rect Mask::ClipRect() const {
  auto* rt = rectTransform();
  if (!rt) return {};
  Rect r = rt->rect();
  Vector2 corners[4] = {{r.x, r.y}, {r.x + r.width, r.y}, {r.x, r.y + r.height}, {r.x + r.width, r.y + r.height}};
  float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
  // The box spans the extremes of the four transformed corners, so a rotated mask clips to more
  // than its own shape: a 100 x 100 rect turned by 45 degrees gives a box about 141 wide.
  for (auto c : corners) {
    Vector3 w = rt->TransformPoint(c);
    x0 = std::min(x0, w.x);
    y0 = std::min(y0, w.y);
    x1 = std::max(x1, w.x);
    y1 = std::max(y1, w.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

bool Mask::Contains(Vector2 p) const { return ClipRect().Contains(p); }

void Mask::Describe(nlohmann::json& out) const { out["showMaskGraphic"] = showMaskGraphic; }

void Mask::ApplyFields(const nlohmann::json& f, const TemplateContext&) {
  fields::Read(f, "showMaskGraphic", showMaskGraphic);
}

QF_REGISTER_COMPONENT(Mask)
QF_REGISTER_COMPONENT(RectMask2D)

}  // namespace qf
