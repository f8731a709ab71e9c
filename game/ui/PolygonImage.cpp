/*
 * Limits an image's touch area to a polygon: the collider found or added at Awake supplies the
 * outline, and each raycast tests the touch point against it.
 */
#include "game/ui/PolygonImage.h"

#include "engine/physics/Collider2D.h"

QF_REGISTER_COMPONENT(PolygonImage)

void PolygonImage::Awake() {
  qf::Image::Awake();
  auto* collider = GetComponent<qf::PolygonCollider2D>();
  if (!collider) {
    collider = gameObject()->AddComponent<qf::PolygonCollider2D>();
    // Only its outline is wanted: a touch area is no wall for the balls.
    collider->setEnabled(false);
  }
  mCollider = collider;
}

bool PolygonImage::Raycast(qf::Vector2 canvasPos) const {
  return mCollider && ContainsPoint(mCollider->points(), canvasPos);
}

bool PolygonImage::ContainsPoint(const std::vector<qf::Vector2>& points, qf::Vector2 p) const {
  if (points.empty()) return false;
  qf::Vector3 at = transform()->position();
  bool inside = false;
  // `j` trails `i` and begins at the last point, so the closing edge is tested too.
  for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
    qf::Vector2 a = points[i] + qf::Vector2{at.x, at.y};
    qf::Vector2 b = points[j] + qf::Vector2{at.x, at.y};
    // One end of the range is open, so a vertex level with the ray is not counted twice where an
    // edge passes through it. Horizontal edges fail both tests, which keeps the division below
    // from being by zero.
    if ((a.y <= p.y && p.y < b.y) || (b.y <= p.y && p.y < a.y)) {
      float x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
      if (p.x < x) inside = !inside;
    }
  }
  return inside;
}
