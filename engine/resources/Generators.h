#pragma once
#include <functional>
#include <memory>

#include "engine/resources/Assets.h"

namespace qf::gen {

// Rasterises a white shape with soft edges: `coverage(x, y)` answers 0..1 at a point in pixel units
// (4 x 4 samples per pixel are averaged). The colour is white; images tint it.
std::shared_ptr<Texture2D> Shape(int w, int h, const std::function<float(float x, float y)>& coverage);
// Signed distance to a rounded rectangle centred in a w x h box (negative inside).
float RoundRectDistance(float x, float y, float w, float h, float radius);
// The built-in generated sprites (white, circle, ring, rounded, button, soft, trail, star, ...).
void RegisterBuiltins();

}  // namespace qf::gen
