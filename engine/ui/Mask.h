#pragma once
#include "engine/core/Component.h"
#include "engine/ui/EventSystem.h"

namespace qf {

// Clips the drawing (and the pointer) of everything below its object to its rect; a rotated mask
// clips to the box around it. The shape of a Mask's own graphic is not used, only its rect; Mask can
// hide that graphic (showMaskGraphic), RectMask2D never hides it.
class Mask : public Component {
  QF_COMPONENT_TYPE(Mask)
 public:
  bool showMaskGraphic = true;
  virtual bool hidesOwnGraphic() const { return !showMaskGraphic; }
  // True when a canvas point is inside the clip area.
  bool Contains(Vector2 canvasPos) const;
  Rect ClipRect() const;  // in canvas units
  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) override;
};

class RectMask2D final : public Mask {
  QF_COMPONENT_TYPE(RectMask2D)
 public:
  bool hidesOwnGraphic() const override { return false; }
};

}  // namespace qf
