#pragma once
#include <vector>

#include "engine/ui/Graphic.h"

namespace qf {
class PolygonCollider2D;
}

// An image that takes touches only inside the outline of the polygon collider on its object.
class PolygonImage : public qf::Image {
  QF_COMPONENT_TYPE(PolygonImage)
 public:
  qf::Ref<qf::PolygonCollider2D> mCollider;

  void Awake() override;
  bool Raycast(qf::Vector2 canvasPos) const override;
  // Even-odd rule with a horizontal ray. The points are local to the object and moved by its world
  // position only (no rotation or scale), in the touch point's units.
  bool ContainsPoint(const std::vector<qf::Vector2>& points, qf::Vector2 p) const;
};
