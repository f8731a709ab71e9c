#include "game/ui/IconArt.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "engine/resources/Resources.h"

namespace icon_art {
namespace {

constexpr float kPi = 3.14159265f;

struct RGBA {
  float r = 0, g = 0, b = 0, a = 0;
};

float Clamp01(float v) { return std::clamp(v, 0.f, 1.f); }

// Shapes as signed distances in icon coordinates (u right, v up, both in [-1, 1]); negative inside.
float Circle(float u, float v, float cx, float cy, float r) { return std::hypot(u - cx, v - cy) - r; }
float Capsule(float u, float v, float ax, float ay, float bx, float by, float r) {
  float px = u - ax, py = v - ay, dx = bx - ax, dy = by - ay;
  float h = Clamp01((px * dx + py * dy) / (dx * dx + dy * dy));
  return std::hypot(px - dx * h, py - dy * h) - r;
}
float RoundBox(float u, float v, float cx, float cy, float hw, float hh, float r) {
  float qx = std::fabs(u - cx) - hw + r, qy = std::fabs(v - cy) - hh + r;
  return std::hypot(std::max(qx, 0.f), std::max(qy, 0.f)) + std::min(std::max(qx, qy), 0.f) - r;
}

// Per-pixel painter with supersampling, so the edges are smooth at any size.
template <class Fn>
Pixels Paint(int size, Fn fn) {
  Pixels p;
  p.width = p.height = size;
  p.rgba.assign(static_cast<size_t>(size) * size * 4, 0);
  const int ss = 3;
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      RGBA acc;
      for (int sy = 0; sy < ss; ++sy)
        for (int sx = 0; sx < ss; ++sx) {
          float u = ((x + (sx + 0.5f) / ss) / size) * 2 - 1;
          float v = 1 - ((y + (sy + 0.5f) / ss) / size) * 2;
          RGBA c = fn(u, v);
          acc.r += c.r * c.a;
          acc.g += c.g * c.a;
          acc.b += c.b * c.a;
          acc.a += c.a;
        }
      uint8_t* px = &p.rgba[(static_cast<size_t>(y) * size + x) * 4];
      auto ch = [&](float premul) { return static_cast<uint8_t>(std::lround(Clamp01(acc.a > 0 ? premul / acc.a : 0) * 255)); };
      px[0] = ch(acc.r);
      px[1] = ch(acc.g);
      px[2] = ch(acc.b);
      px[3] = static_cast<uint8_t>(std::lround(Clamp01(acc.a / (ss * ss)) * 255));
    }
  return p;
}


}  // namespace

Pixels Settings(int size) {
  return Paint(size, [](float u, float v) {
    float r = std::hypot(u, v), ang = std::atan2(v, u);
    // Eight flat-topped teeth around a ring, and the hole in the middle.
    float tooth = Clamp01((std::cos(ang * 8) - 0.15f) * 4);
    float outer = 0.66f + 0.22f * tooth;
    if (r > outer || r < 0.30f) return RGBA{};
    return RGBA{1, 1, 1, 1};
  });
}

Pixels Restart(int size) {
  return Paint(size, [](float u, float v) {
    float r = std::hypot(u, v), ang = std::atan2(v, u);  // -pi..pi, 0 to the right
    // An arc of three quarters and more, open at the upper right, drawn clockwise into an arrowhead.
    const float gapFrom = 0.10f * kPi, gapTo = 0.55f * kPi;  // the open part
    bool inGap = ang > gapFrom && ang < gapTo;
    float ring = std::fabs(r - 0.58f) - 0.13f;
    if (!inGap && ring <= 0) return RGBA{1, 1, 1, 1};
    // Arrowhead at the gap's upper end, pointing along the arc (to the right).
    float ax = 0.58f * std::cos(gapTo), ay = 0.58f * std::sin(gapTo);
    float tx = u - ax, ty = v - ay;  // the head: a triangle with its tip at (+0.36, 0) from the arc end
    bool head = tx >= -0.04f && tx <= 0.36f && std::fabs(ty) <= 0.30f * (1 - (tx + 0.04f) / 0.40f);
    return head ? RGBA{1, 1, 1, 1} : RGBA{};
  });
}

bool InPolygon(float u, float v, const float (*pts)[2], int n) {
  bool in = false;
  for (int i = 0, j = n - 1; i < n; j = i++) {
    float xi = pts[i][0], yi = pts[i][1], xj = pts[j][0], yj = pts[j][1];
    if ((yi > v) != (yj > v) && u < (xj - xi) * (v - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

Pixels Crown(int size) {
  return Paint(size, [](float u, float v) {
    // Three spikes over a band, a pearl on each tip.
    static const float body[][2] = {{-0.78f, -0.32f}, {-0.82f, 0.38f}, {-0.40f, 0.02f}, {0.0f, 0.52f},
                                    {0.40f, 0.02f},   {0.82f, 0.38f},  {0.78f, -0.32f}};
    bool inBody = InPolygon(u, v, body, 7);
    bool inBand = RoundBox(u, v, 0, -0.46f, 0.80f, 0.18f, 0.07f) <= 0;
    bool inPearl = std::min({Circle(u, v, -0.82f, 0.44f, 0.12f), Circle(u, v, 0, 0.60f, 0.13f),
                             Circle(u, v, 0.82f, 0.44f, 0.12f)}) <= 0;
    const RGBA deep{0.86f, 0.50f, 0.0f, 1}, gold{1.0f, 0.80f, 0.18f, 1}, pale{1.0f, 0.96f, 0.72f, 1};
    if (inPearl) return pale;
    if (inBand) {
      if (Circle(u, v, 0, -0.46f, 0.09f) <= 0) return RGBA{0.90f, 0.22f, 0.25f, 1};  // a jewel
      return std::fabs(v + 0.46f) < 0.04f ? pale : deep;
    }
    if (!inBody) return RGBA{};
    float t = Clamp01((v + 0.3f) / 0.9f);
    return RGBA{gold.r + (deep.r - gold.r) * (1 - t) * 0.4f, gold.g + (deep.g - gold.g) * (1 - t) * 0.4f,
                gold.b, 1};
  });
}

Pixels Finger(int size) {
  return Paint(size, [](float u, float v) {
    // Index finger up over a fist; the curled fingers and the thumb are drawn as lines inside it.
    float finger = Capsule(u, v, -0.20f, -0.10f, -0.20f, 0.80f, 0.17f);
    float fist = RoundBox(u, v, 0.06f, -0.45f, 0.46f, 0.42f, 0.24f);
    float hand = std::min(finger, fist);
    const RGBA ink{0.04f, 0.15f, 0.27f, 1}, skin{1, 1, 1, 1};
    const float line = 0.07f;
    if (hand > line) return RGBA{};
    if (hand > 0) return ink;
    bool knuckle = false;
    for (float y : {-0.30f, -0.52f})
      knuckle = knuckle || (std::fabs(v - y) < line * 0.45f && u > 0.08f && u < 0.52f);
    float thumb = Capsule(u, v, -0.42f, -0.20f, 0.02f, -0.20f, 0.12f);
    bool thumbLine = std::fabs(thumb) < line * 0.45f && v < -0.12f;
    return knuckle || thumbLine ? ink : skin;
  });
}

const std::vector<std::string_view>& Names() {
  static const std::vector<std::string_view> names{"icon_settings", "icon_restart", "icon_crown", "icon_finger"};
  return names;
}

Pixels ByName(std::string_view name) {
  if (name == "icon_settings") return Settings();
  if (name == "icon_restart") return Restart();
  if (name == "icon_crown") return Crown();
  if (name == "icon_finger") return Finger();
  return {};
}

}  // namespace icon_art

namespace {
const bool kRegistered = [] {
  for (std::string_view name : icon_art::Names()) {
    std::string n(name);
    qf::Resources::RegisterGenerator(n, [n](std::string_view) {
      icon_art::Pixels px = icon_art::ByName(n);
      auto tex = std::make_shared<qf::Texture2D>(px.width, px.height);
      tex->pixels = std::move(px.rgba);
      return qf::Resources::Generated{tex, {}};
    });
  }
  return true;
}();
}  // namespace
