#pragma once
#include <vector>

#include "engine/core/Math.h"

namespace qf::polygon {

// Drops points closer than `minEdge` to their neighbour and points on a straight line.
std::vector<Vector2> Clean(const std::vector<Vector2>& pts, float minEdge);
float SignedArea(const std::vector<Vector2>& pts);
bool IsConvex(const std::vector<Vector2>& ccw);
// Counter-clockwise hull (Andrew's monotone chain).
std::vector<Vector2> ConvexHull(std::vector<Vector2> pts);

// Splits a simple outline of any winding into counter-clockwise convex pieces of at most
// `maxVertices` points (ear clipping, then merging neighbours while they stay convex). A
// self-intersecting outline cannot be split: its convex hull stands in and the result is false.
bool Decompose(const std::vector<Vector2>& outline, int maxVertices, float minEdge,
               std::vector<std::vector<Vector2>>& out);

}  // namespace qf::polygon
