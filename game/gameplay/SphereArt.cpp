/*
 * Computes the ball faces, gloss, aiming line, envelope marker and trail strips from formulas and
 * offers them to the resource loader as textures. Square images run through PaintSquare, which
 * asks a small function for the colour at (u, v); the four ball faces take their lighting from
 * ShadeAt, while the two strips fill their pixels directly. During static initialisation one
 * generator is registered for each entry of Names(), and it paints through ByName when the loader
 * calls it. A new image therefore needs an entry in both Names() and ByName.
 */
#include "game/gameplay/SphereArt.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "engine/core/Math.h"
#include "engine/resources/Resources.h"

namespace sphere_art {
namespace {

float Clamp01(float v) { return std::clamp(v, 0.f, 1.f); }
// Eased step: 0 up to e0, 1 from e1 on, with flat ends, so t = 0.25 gives 0.156 and t = 0.5 gives
// 0.5. The edges must differ, or the division fails. Falling edges are written as 1 - Smooth.
float Smooth(float e0, float e1, float x) {
  float t = Clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}
qf::Color Mix(qf::Color a, qf::Color b, float t) { return qf::Color::Lerp(a, b, t); }
qf::Color Hue(float h) {  // h in [0, 1): fully saturated colour wheel
  // Wraps any h into the wheel, so -0.25 becomes 0.75. UniversalFace relies on this because its
  // angles can be negative. Hue 0 gives red and 1/3 gives green.
  h = h - std::floor(h);
  float r = Clamp01(std::fabs(h * 6 - 3) - 1);
  float g = Clamp01(2 - std::fabs(h * 6 - 2));
  float b = Clamp01(2 - std::fabs(h * 6 - 4));
  return {r, g, b, 1};
}

// Per-pixel painter over a square in ball coordinates: u right, v up, both in [-1, 1].
template <class Fn>
Pixels PaintSquare(int size, Fn fn) {
  Pixels p;
  p.width = p.height = size;
  p.rgba.assign(static_cast<size_t>(size) * size * 4, 0);
  const int ss = 3;  // supersampling per axis keeps the rims smooth
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      qf::Color acc = qf::Color::clear();
      for (int sy = 0; sy < ss; ++sy)
        for (int sx = 0; sx < ss; ++sx) {
          float u = ((x + (sx + 0.5f) / ss) / size) * 2 - 1;
          // Row 0 is the top of the image while v points up, hence the flip.
          float v = 1 - ((y + (sy + 0.5f) / ss) / size) * 2;
          qf::Color c = fn(u, v);
          acc.r += c.r * c.a;  // premultiplied while averaging
          acc.g += c.g * c.a;
          acc.b += c.b * c.a;
          acc.a += c.a;
        }
      float n = ss * ss;
      uint8_t* px = &p.rgba[(static_cast<size_t>(y) * size + x) * 4];
      float a = acc.a / n;
      // Dividing by the summed alpha, not by the nine samples, undoes the premultiplying. A rim
      // pixel with three opaque white samples stays pure white with alpha 85 instead of turning
      // grey. The a > 0 test avoids 0/0 on empty pixels.
      auto ch = [&](float premul) { return static_cast<uint8_t>(std::lround(Clamp01(a > 0 ? premul / acc.a : 0) * 255)); };
      px[0] = ch(acc.r);
      px[1] = ch(acc.g);
      px[2] = ch(acc.b);
      px[3] = static_cast<uint8_t>(std::lround(Clamp01(a) * 255));
    }
  return p;
}

// Lighting of a unit sphere seen from the front, lit from the upper left.
struct Shade {
  float r;        // distance from the centre, 0..1
  float z;        // height of the surface
  float diffuse;  // 0..1
  float specular;     // tight highlight 0..1
};
Shade ShadeAt(float u, float v) {
  Shade s;
  s.r = std::sqrt(u * u + v * v);
  // Corners of the square reach r of about 1.41, where 1 - r * r is negative; the max keeps the
  // root from becoming NaN.
  s.z = std::sqrt(std::max(0.f, 1 - s.r * s.r));
  const float lx = -0.45f, ly = 0.55f, lz = 0.70f;  // normalised enough for looks
  // Dot product of the surface normal (u, v, z) and the light: 0.70 at the centre, negative and so
  // clamped to 0 at the lower right rim.
  float d = u * lx + v * ly + s.z * lz;
  s.diffuse = Clamp01(d);
  // Blinn-style half vector towards a viewer straight ahead.
  float hx = lx, hy = ly, hz = lz + 1;
  float hl = std::sqrt(hx * hx + hy * hy + hz * hz);
  float nh = Clamp01((u * hx + v * hy + s.z * hz) / hl);
  // The high power keeps the highlight small: nh = 0.95 already drops to about 0.05.
  s.specular = std::pow(nh, 60.f);
  return s;
}
// Whether (u, v) lies inside a five-point star pointing up (outer and inner radius).
bool InStar(float u, float v, float outer, float inner) {
  std::array<float, 20> pts{};
  for (int i = 0; i < 10; ++i) {
    // Ten corners 36 degrees apart, starting straight up; even ones are tips, odd ones are
    // notches.
    float ang = 3.14159265f / 2 + i * 3.14159265f / 5;
    float rad = i % 2 ? inner : outer;
    pts[2 * i] = rad * std::cos(ang);
    pts[2 * i + 1] = rad * std::sin(ang);
  }
  bool in = false;
  // j trails i by one and starts at 9, so the first edge closes the outline from the last corner
  // to the first.
  for (int i = 0, j = 9; i < 10; j = i++) {
    float xi = pts[2 * i], yi = pts[2 * i + 1], xj = pts[2 * j], yj = pts[2 * j + 1];
    // Even-odd test: each edge crossed to the right of the point flips the result. The first
    // condition also rules out yj == yi, so the division is never by zero.
    if ((yi > v) != (yj > v) && u < (xj - xi) * (v - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}
// Coverage of the disc with a soft one-sample rim.
float Disc(float r, float radius = 0.985f) { return r <= radius ? 1.f : 0.f; }

}  // namespace

Pixels OrdinaryFace(int size) {
  return PaintSquare(size, [](float u, float v) {
    Shade s = ShadeAt(u, v);
    // Disc answers 0 or 1; the soft edge comes from PaintSquare averaging nine samples per pixel.
    if (!Disc(s.r)) return qf::Color::clear();
    // All three channels get the same value so that a tint sets the hue. At the centre diffuse is
    // 0.70 and z is 1, giving about 0.87.
    float lum = 0.58f + 0.42f * s.diffuse;
    lum *= 0.86f + 0.14f * s.z;                               // rounder towards the rim
    lum += 0.10f * Smooth(0.55f, 0.95f, s.r) * Clamp01(-v);  // bounce light at the bottom
    float rim = Smooth(0.90f, 0.985f, s.r);                  // a darker edge outlines the ball
    lum = lum * (1 - 0.35f * rim);
    lum = Clamp01(lum);
    return qf::Color{lum, lum, lum, 1};
  });
}

Pixels CrownFace(int size) {
  return PaintSquare(size, [](float u, float v) {
    Shade s = ShadeAt(u, v);
    if (!Disc(s.r)) return qf::Color::clear();
    const qf::Color deep{0.80f, 0.45f, 0.05f, 1}, gold{1.0f, 0.80f, 0.20f, 1}, pale{1.0f, 0.95f, 0.65f, 1};
    qf::Color c = Mix(deep, gold, s.diffuse);
    float ang = std::atan2(v, u);
    // Twelve whole waves per turn, so the rays meet without a seam where atan2 jumps from pi to
    // -pi.
    float rays = 0.5f + 0.5f * std::cos(ang * 12);  // a star burst behind the number
    c = Mix(c, pale, 0.22f * rays * Smooth(0.15f, 0.75f, s.r) * (1 - Smooth(0.8f, 0.95f, s.r)));
    // A rising edge times a falling one makes a band: full from 0.84 to 0.88, gone below 0.80 and
    // above 0.92.
    float ring = Smooth(0.80f, 0.84f, s.r) * (1 - Smooth(0.88f, 0.92f, s.r));
    c = Mix(c, pale, 0.55f * ring);
    float rim = Smooth(0.92f, 0.985f, s.r);
    c = Mix(c, qf::Color{0.55f, 0.28f, 0.02f, 1}, 0.6f * rim);
    // Mixed in last so the highlight lies over the rays, ring and rim.
    c = Mix(c, qf::Color{1, 1, 1, 1}, 0.7f * s.specular);
    return c;
  });
}

Pixels GravityFace(int size) {
  return PaintSquare(size, [](float u, float v) {
    Shade s = ShadeAt(u, v);
    if (!Disc(s.r)) return qf::Color::clear();
    const qf::Color coal{0.05f, 0.05f, 0.09f, 1}, steel{0.30f, 0.30f, 0.40f, 1};
    // The power darkens the middle tones, 0.5 becoming about 0.33, which makes the ball look
    // heavy.
    qf::Color c = Mix(coal, steel, std::pow(s.diffuse, 1.6f));
    float ang = std::atan2(v, u);
    // A violet swirl pulled towards the core.
    float swirl = 0.5f + 0.5f * std::sin(ang * 3 + s.r * 9);
    // Keeps the swirl, whose three arms twist as r grows, between the dark core and the ring.
    float band = Smooth(0.25f, 0.55f, s.r) * (1 - Smooth(0.70f, 0.90f, s.r));
    c = Mix(c, qf::Color{0.45f, 0.20f, 0.85f, 1}, 0.45f * swirl * band);
    float ring = Smooth(0.78f, 0.84f, s.r) * (1 - Smooth(0.86f, 0.93f, s.r));
    c = Mix(c, qf::Color{0.70f, 0.45f, 1.0f, 1}, 0.85f * ring);
    float core = 1 - Smooth(0.0f, 0.22f, s.r);
    c = Mix(c, qf::Color{0.0f, 0.0f, 0.0f, 1}, 0.8f * core);
    c = Mix(c, qf::Color{0.85f, 0.85f, 1, 1}, 0.8f * s.specular);
    return c;
  });
}

Pixels UniversalFace(int size) {
  return PaintSquare(size, [](float u, float v) {
    Shade s = ShadeAt(u, v);
    if (!Disc(s.r)) return qf::Color::clear();
    // Angle in turns, from -0.5 to 0.5. Both ends give the same hue, so the rainbow closes; the r
    // term bends its colour borders into spirals.
    float ang = std::atan2(v, u) / (2 * 3.14159265f);
    qf::Color c = Hue(ang + 0.15f * s.r);
    c = Mix(c, qf::Color{1, 1, 1, 1}, 0.25f * (1 - s.r));  // pastel towards the middle
    float lum = 0.62f + 0.38f * s.diffuse;
    c = {c.r * lum, c.g * lum, c.b * lum, 1};
    // A five-point white star in the middle, on a soft white halo.
    float glow = 0.55f * (1 - Smooth(0.15f, 0.55f, s.r));
    c = Mix(c, qf::Color{1, 1, 1, 1}, glow);
    // Adding 0.02 to v moves the star down by that much.
    if (InStar(u, v + 0.02f, 0.42f, 0.18f)) c = qf::Color{1, 1, 1, 1};
    float rim = Smooth(0.92f, 0.985f, s.r);
    c = Mix(c, qf::Color{0.25f, 0.15f, 0.45f, 1}, 0.45f * rim);
    c = Mix(c, qf::Color{1, 1, 1, 1}, 0.7f * s.specular);
    return c;
  });
}

Pixels Gloss(int size) {
  return PaintSquare(size, [](float u, float v) {
    float r = std::sqrt(u * u + v * v);
    if (r > 0.985f) return qf::Color::clear();
    // A soft oval sheen high on the upper left, and a small sharp glint inside it.
    float du = (u + 0.30f) / 0.46f, dv = (v - 0.42f) / 0.28f;
    // du and dv scale the ellipse to a unit circle: full strength inside 0.55 of its size, nothing
    // at its edge.
    float oval = 1 - Smooth(0.55f, 1.0f, std::sqrt(du * du + dv * dv));
    float gu = (u + 0.42f) / 0.12f, gv = (v - 0.50f) / 0.09f;
    float glint = 1 - Smooth(0.5f, 1.0f, std::sqrt(gu * gu + gv * gv));
    // The larger value wins rather than the sum, so alpha peaks at 0.9 where glint and sheen
    // overlap.
    float a = std::max(0.45f * oval, 0.9f * glint);
    return qf::Color{1, 1, 1, a};
  });
}

Pixels AimLine(int width, int height) {
  Pixels p;
  p.width = width;
  p.height = height;
  p.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float across = std::fabs((x + 0.5f) / width * 2 - 1);
      float down = (y + 0.5f) / height;
      // Dashes of 16 pixels with 10 pixel gaps, softly edged, fading towards the bottom.
      float phase = std::fmod(static_cast<float>(y), 26.f);
      // Rows 2 to 14 of each 26 are full; row 27 has phase 1 and gets half.
      float dash = Smooth(0.f, 2.f, phase) * (1 - Smooth(14.f, 16.f, phase));
      float a = dash * (1 - Smooth(0.45f, 1.0f, across)) * (1 - 0.8f * down);
      uint8_t* px = &p.rgba[(static_cast<size_t>(y) * width + x) * 4];
      px[0] = px[1] = px[2] = 255;
      px[3] = static_cast<uint8_t>(std::lround(Clamp01(a) * 255));
    }
  return p;
}

Pixels RedPacketMark(int size) {
  return PaintSquare(size, [](float u, float v) {
    // A rounded red envelope with a gold seal.
    float ax = std::fabs(u) - 0.62f, ay = std::fabs(v) - 0.82f;
    // Distance beyond the corner circle's centre at |u| = 0.47, |v| = 0.67. The point (0.6, 0.8)
    // is 0.18 away, over the 0.15 radius, and is cut off.
    float corner = std::sqrt(std::max(ax + 0.15f, 0.f) * std::max(ax + 0.15f, 0.f) +
                             std::max(ay + 0.15f, 0.f) * std::max(ay + 0.15f, 0.f));
    if (ax > 0 || ay > 0 || corner > 0.15f) return qf::Color::clear();
    qf::Color c{0.86f, 0.10f, 0.12f, 1};
    // The flap's lower edge is a parabola, at v = 0.25 in the middle and about 0.12 at the sides.
    if (v > 0.25f - 0.35f * u * u) c = qf::Color{0.95f, 0.20f, 0.18f, 1};  // the flap
    float seal = std::sqrt(u * u + (v - 0.1f) * (v - 0.1f));
    // Painted after the flap so the seal covers its edge; the radius test keeps the mix factor
    // below 1.
    if (seal < 0.24f) c = Mix(qf::Color{1.0f, 0.82f, 0.25f, 1}, qf::Color{0.95f, 0.65f, 0.1f, 1}, seal / 0.24f);
    return c;
  });
}

Pixels TrailStrip(bool rainbow, int width, int height) {
  Pixels p;
  p.width = width;
  p.height = height;
  p.rgba.assign(static_cast<size_t>(width) * height * 4, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float t = (x + 0.5f) / width;                            // along the trail: head at 0
      float across = std::fabs((y + 0.5f) / height * 2 - 1);   // 0 on the centre line
      // Opacity falls to about 0.4 at the tail, and to nothing at both long edges.
      float a = (1 - Smooth(0.35f, 1.0f, across)) * (1 - 0.6f * t);
      // The factor 0.9 ends the rainbow before it returns to the red of the head.
      qf::Color c = rainbow ? Hue(t * 0.9f) : qf::Color{1, 1, 1, 1};
      c = Mix(c, qf::Color{1, 1, 1, 1}, 0.5f * (1 - Smooth(0.0f, 0.35f, across)));  // hot core
      uint8_t* px = &p.rgba[(static_cast<size_t>(y) * width + x) * 4];
      px[0] = static_cast<uint8_t>(std::lround(Clamp01(c.r) * 255));
      px[1] = static_cast<uint8_t>(std::lround(Clamp01(c.g) * 255));
      px[2] = static_cast<uint8_t>(std::lround(Clamp01(c.b) * 255));
      px[3] = static_cast<uint8_t>(std::lround(Clamp01(a) * 255));
    }
  return p;
}

const std::vector<std::string_view>& Names() {
  // Built on the first call, so the list is ready even when the registration below asks for it
  // during static initialisation.
  static const std::vector<std::string_view> names{"qiu", "2048", "gravity", "universal", "qiu_gloss", "qiu_line",
                                                   "qiu_redpacket", "tuowei", "tuowei_ch"};
  return names;
}

Pixels ByName(std::string_view name) {
  if (name == "qiu") return OrdinaryFace();
  if (name == "2048") return CrownFace();
  if (name == "gravity") return GravityFace();
  if (name == "universal") return UniversalFace();
  if (name == "qiu_gloss") return Gloss();
  if (name == "qiu_line") return AimLine();
  if (name == "qiu_redpacket") return RedPacketMark();
  if (name == "tuowei") return TrailStrip(false);
  if (name == "tuowei_ch") return TrailStrip(true);
  // An unknown name yields a 0 by 0 image with no pixels.
  return {};
}

}  // namespace sphere_art

// ---- Registration with the resource loader ----------------------------------------------------

namespace {
// The constant exists for its initialiser, which performs the registration as a side effect.
const bool kRegistered = [] {
  for (std::string_view name : sphere_art::Names()) {
    // Each generator captures its own copy of the name and ignores the argument it is called with.
    std::string n(name);
    qf::Resources::RegisterGenerator(n, [n](std::string_view) {
      sphere_art::Pixels px = sphere_art::ByName(n);
      auto tex = std::make_shared<qf::Texture2D>(px.width, px.height);
      tex->pixels = std::move(px.rgba);
      return qf::Resources::Generated{tex, {}};
    });
  }
  return true;
}();
}  // namespace
