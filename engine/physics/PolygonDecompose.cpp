/*
 * Turns a polygon outline into small convex pieces, keeping no state between calls. Decompose
 * drives the rest: it cleans the points, tests for crossings, drops tiny areas and makes the
 * winding counter-clockwise, in that order, because each later step relies on the earlier ones. A
 * convex outline goes straight to the fan split; otherwise triangles are clipped off as index
 * lists into the cleaned points and merged back. The convex hull is the fallback when the outline
 * crosses itself or clipping gets stuck.
 */
#include "engine/physics/PolygonDecompose.h"

#include <algorithm>

namespace qf::polygon {
namespace {
float Cross(Vector2 a, Vector2 b) { return a.x * b.y - a.y * b.x; }

// Scale-aware tolerance for "on the line": relative to the two edge lengths.
bool Collinear(Vector2 a, Vector2 b, Vector2 c) {
  Vector2 u = b - a, v = c - b;
  // Amounts to |sin| of the turn <= 1e-5, so a spike that doubles straight back counts as well,
  // and so does a zero-length edge (0 <= 0).
  return std::fabs(Cross(u, v)) <= 1e-5f * u.magnitude() * v.magnitude();
}

// Expects a, b, c counter-clockwise; a clockwise triangle would reject its own inside.
bool InTriangle(Vector2 p, Vector2 a, Vector2 b, Vector2 c) {
  // Inclusive: a vertex on the candidate ear's border spoils it (conservative).
  float d1 = Cross(b - a, p - a), d2 = Cross(c - b, p - b), d3 = Cross(a - c, p - c);
  return d1 >= 0 && d2 >= 0 && d3 >= 0;
}

std::vector<Vector2> Points(const std::vector<Vector2>& pts, const std::vector<int>& idx) {
  std::vector<Vector2> out;
  out.reserve(idx.size());
  for (int i : idx) out.push_back(pts[static_cast<size_t>(i)]);
  return out;
}

// Joins two counter-clockwise polygons that share the edge u->v (in a) / v->u (in b).
bool TryMerge(const std::vector<int>& a, const std::vector<int>& b, std::vector<int>& merged) {
  // The result has na + nb - 2 vertices: {0,1,2} and {0,2,3} share 2->0, giving {0,1,2,3}.
  size_t na = a.size(), nb = b.size();
  for (size_t i = 0; i < na; ++i) {
    int u = a[i], v = a[(i + 1) % na];
    for (size_t j = 0; j < nb; ++j) {
      if (b[j] != v || b[(j + 1) % nb] != u) continue;
      merged.clear();
      // a from v round to u, then b's vertices strictly between u and v.
      for (size_t k = 0; k < na; ++k) merged.push_back(a[(i + 1 + k) % na]);
      for (size_t k = 2; k < nb; ++k) merged.push_back(b[(j + k) % nb]);
      return true;
    }
  }
  return false;
}

// Proper crossings of two edges that share no end.
bool SelfIntersects(const std::vector<Vector2>& p) {
  size_t n = p.size();
  auto side = [](Vector2 a, Vector2 b, Vector2 c) { return Cross(b - a, c - a); };
  for (size_t i = 0; i < n; ++i) {
    Vector2 a = p[i], b = p[(i + 1) % n];
    for (size_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1) continue;  // neighbours through the closing edge
      Vector2 c = p[j], d = p[(j + 1) % n];
      float d1 = side(a, b, c), d2 = side(a, b, d), d3 = side(c, d, a), d4 = side(c, d, b);
      // Strict signs: edges that merely touch or overlap along a line do not count.
      if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
    }
  }
  return false;
}

void FanSplit(const std::vector<Vector2>& convex, int maxVertices, std::vector<std::vector<Vector2>>& out) {
  size_t n = convex.size();
  if (n <= static_cast<size_t>(maxVertices)) {
    out.push_back(convex);
    return;
  }
  // Pieces share vertex 0, and neighbours share one more. With 10 points and a limit of 8 the step
  // is 6: 0 with 1..7, then 0 with 7..9. The limit must be at least 3, or the start would not
  // advance.
  size_t step = static_cast<size_t>(maxVertices) - 2;
  for (size_t start = 1; start + 1 < n; start += step) {
    std::vector<Vector2> piece{convex[0]};
    for (size_t k = start; k <= std::min(start + step, n - 1); ++k) piece.push_back(convex[k]);
    if (piece.size() >= 3) out.push_back(std::move(piece));
  }
}
}  // namespace

std::vector<Vector2> Clean(const std::vector<Vector2>& pts, float minEdge) {
  std::vector<Vector2> out;
  for (Vector2 p : pts)
    if (out.empty() || Vector2::Distance(out.back(), p) >= minEdge) out.push_back(p);
  while (out.size() > 1 && Vector2::Distance(out.front(), out.back()) < minEdge) out.pop_back();
  bool changed = true;
  // Removing a point changes its neighbours' corners, and the erase makes the loop skip the next
  // one, so passes repeat until one removes nothing. A fully straight outline ends with two
  // points.
  while (changed && out.size() >= 3) {
    changed = false;
    for (size_t i = 0; i < out.size() && out.size() >= 3; ++i) {
      size_t n = out.size();
      if (Collinear(out[(i + n - 1) % n], out[i], out[(i + 1) % n])) {
        out.erase(out.begin() + static_cast<long>(i));
        changed = true;
      }
    }
  }
  return out;
}

float SignedArea(const std::vector<Vector2>& pts) {
  float a = 0;
  // Shoelace sum: positive for counter-clockwise, negative for clockwise.
  for (size_t i = 0, n = pts.size(); i < n; ++i) a += Cross(pts[i], pts[(i + 1) % n]);
  return a / 2;
}

// Checks only that no corner turns right, so a pentagram would pass; Decompose rules out crossings
// beforehand.
bool IsConvex(const std::vector<Vector2>& p) {
  size_t n = p.size();
  if (n < 3) return false;
  for (size_t i = 0; i < n; ++i) {
    Vector2 a = p[i], b = p[(i + 1) % n], c = p[(i + 2) % n];
    if (Cross(b - a, c - b) < -1e-6f * (b - a).magnitude() * (c - b).magnitude()) return false;
  }
  return true;
}

std::vector<Vector2> ConvexHull(std::vector<Vector2> pts) {
  std::sort(pts.begin(), pts.end(), [](Vector2 a, Vector2 b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  if (pts.size() < 3) return pts;
  std::vector<Vector2> h(2 * pts.size());
  size_t k = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    while (k >= 2 && Cross(h[k - 1] - h[k - 2], pts[i] - h[k - 2]) <= 0) --k;
    h[k++] = pts[i];
  }
  // The upper chain runs back from the second-last point; t keeps it from popping the finished
  // lower chain.
  for (size_t i = pts.size() - 1, t = k + 1; i-- > 0;) {
    while (k >= t && Cross(h[k - 1] - h[k - 2], pts[i] - h[k - 2]) <= 0) --k;
    h[k++] = pts[i];
  }
  // The last point written is the first one again.
  h.resize(k - 1);
  return h;
}

// Pieces are appended to out, which is not cleared. True with nothing added means the outline was
// too small or degenerate.
bool Decompose(const std::vector<Vector2>& outline, int maxVertices, float minEdge,
               std::vector<std::vector<Vector2>>& out) {
  std::vector<Vector2> pts = Clean(outline, minEdge);
  if (pts.size() < 3) return true;
  // Must precede the area test: the lobes of a figure eight can cancel to zero area.
  if (SelfIntersects(pts)) {
    std::vector<Vector2> hull = ConvexHull(pts);
    if (hull.size() >= 3 && SignedArea(hull) >= minEdge * minEdge) FanSplit(hull, maxVertices, out);
    return false;
  }
  float area = SignedArea(pts);
  if (std::fabs(area) < minEdge * minEdge) return true;
  if (area < 0) std::reverse(pts.begin(), pts.end());
  if (IsConvex(pts)) {
    FanSplit(pts, maxVertices, out);
    return true;
  }

  // Ear clipping.
  std::vector<std::vector<int>> polys;
  std::vector<int> ring(pts.size());
  for (size_t i = 0; i < pts.size(); ++i) ring[i] = static_cast<int>(i);
  bool ok = true;
  while (ring.size() > 3) {
    size_t n = ring.size();
    bool clipped = false;
    for (size_t i = 0; i < n && !clipped; ++i) {
      int ip = ring[(i + n - 1) % n], ic = ring[i], in = ring[(i + 1) % n];
      Vector2 a = pts[static_cast<size_t>(ip)], b = pts[static_cast<size_t>(ic)], c = pts[static_cast<size_t>(in)];
      if (Cross(b - a, c - b) <= 0) continue;  // reflex or flat corner
      bool ear = true;
      for (int j : ring) {
        if (j == ip || j == ic || j == in) continue;
        if (InTriangle(pts[static_cast<size_t>(j)], a, b, c)) {
          ear = false;
          break;
        }
      }
      if (!ear) continue;
      polys.push_back({ip, ic, in});
      ring.erase(ring.begin() + static_cast<long>(i));
      clipped = true;
    }
    // The inclusive triangle test can refuse every corner, for instance where the outline touches
    // itself. The triangles clipped so far are dropped for the hull.
    if (!clipped) {
      ok = false;
      break;
    }
  }
  if (!ok) {
    FanSplit(ConvexHull(pts), maxVertices, out);
    return false;
  }
  polys.push_back(ring);

  // Merge neighbours while the union stays convex and small enough.
  bool merged = true;
  std::vector<int> joined;
  // Each merge removes one polygon, so this ends; the search restarts because the merged shape may
  // now fit others.
  while (merged) {
    merged = false;
    for (size_t i = 0; i < polys.size() && !merged; ++i)
      for (size_t j = i + 1; j < polys.size() && !merged; ++j) {
        if (!TryMerge(polys[i], polys[j], joined)) continue;
        if (joined.size() > static_cast<size_t>(maxVertices) || !IsConvex(Points(pts, joined))) continue;
        polys[i] = joined;
        polys.erase(polys.begin() + static_cast<long>(j));
        merged = true;
      }
  }
  for (auto& p : polys) {
    // Merging can leave straight corners where diagonals met; slivers below the minimum area are
    // left out, still returning true.
    std::vector<Vector2> piece = Clean(Points(pts, p), minEdge);
    if (piece.size() >= 3 && SignedArea(piece) >= minEdge * minEdge) out.push_back(std::move(piece));
  }
  return true;
}

}  // namespace qf::polygon
