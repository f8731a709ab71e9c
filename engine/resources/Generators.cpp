#include "engine/resources/Generators.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "engine/core/Math.h"
#include "engine/resources/Resources.h"

namespace qf::gen {

std::shared_ptr<Texture2D> Shape(int w, int h, const std::function<float(float, float)>& coverage) {
  auto t = std::make_shared<Texture2D>(w, h);
  constexpr int kS = 4;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float sum = 0;
      for (int sy = 0; sy < kS; ++sy)
        for (int sx = 0; sx < kS; ++sx) sum += std::clamp(coverage(x + (sx + 0.5f) / kS, y + (sy + 0.5f) / kS), 0.f, 1.f);
      uint8_t* p = t->at(x, y);
      p[0] = p[1] = p[2] = 255;
      p[3] = static_cast<uint8_t>(std::lround(sum / (kS * kS) * 255.f));
    }
  return t;
}

float RoundRectDistance(float x, float y, float w, float h, float r) {
  float qx = std::fabs(x - w / 2) - (w / 2 - r);
  float qy = std::fabs(y - h / 2) - (h / 2 - r);
  float ox = std::max(qx, 0.f), oy = std::max(qy, 0.f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.f) - r;
}

namespace {
int Arg(std::string_view args, int def, int lo, int hi) {
  int v = def;
  if (!args.empty()) {
    auto [p, ec] = std::from_chars(args.data(), args.data() + args.size(), v);
    if (ec != std::errc() || p != args.data() + args.size()) v = def;
  }
  return std::clamp(v, lo, hi);
}

// Inside when the distance is negative; a one-pixel soft edge.
float Fill(float d) { return std::clamp(0.5f - d, 0.f, 1.f); }

std::shared_ptr<Texture2D> Shade(std::shared_ptr<Texture2D> t, float top, float bottom) {
  for (int y = 0; y < t->height; ++y) {
    float k = top + (bottom - top) * (static_cast<float>(y) / std::max(1, t->height - 1));
    auto v = static_cast<uint8_t>(std::clamp(k, 0.f, 1.f) * 255.f);
    for (int x = 0; x < t->width; ++x) {
      uint8_t* p = t->at(x, y);
      p[0] = p[1] = p[2] = v;
    }
  }
  return t;
}
}  // namespace

void RegisterBuiltins() {
  // Plain white, for solid colour panels and bars.
  Resources::RegisterGenerator("Sprites/white", [](std::string_view) {
    auto t = std::make_shared<Texture2D>(8, 8);
    std::fill(t->pixels.begin(), t->pixels.end(), uint8_t{255});
    return Resources::Generated{t, {}};
  });
  // A filled disc; "Sprites/circle/N" is N pixels wide (default 128).
  Resources::RegisterGenerator("Sprites/circle", [](std::string_view a) {
    int n = Arg(a, 128, 8, 1024);
    float r = n / 2.f;
    return Resources::Generated{Shape(n, n, [r](float x, float y) { return Fill(std::hypot(x - r, y - r) - (r - 1)); }), {}};
  });
  // A ring whose stroke is N pixels of 128 (default 10).
  Resources::RegisterGenerator("Sprites/ring", [](std::string_view a) {
    float stroke = static_cast<float>(Arg(a, 10, 1, 60));
    float r = 64;
    return Resources::Generated{
        Shape(128, 128, [=](float x, float y) { return Fill(std::fabs(std::hypot(x - r, y - r) - (r - 1 - stroke / 2)) - stroke / 2); }),
        {}};
  });
  // A rounded rectangle to be sliced; "Sprites/rounded/R" has corner radius R (default 24).
  Resources::RegisterGenerator("Sprites/rounded", [](std::string_view a) {
    int r = Arg(a, 24, 2, 120);
    int n = 2 * r + 8;
    auto t = Shape(n, n, [=](float x, float y) { return Fill(RoundRectDistance(x, y, n, n, r)); });
    float b = static_cast<float>(r + 2);
    return Resources::Generated{t, {b, b, b, b}};
  });
  // A rounded button face lit from above, to be sliced.
  Resources::RegisterGenerator("Sprites/button", [](std::string_view a) {
    int r = Arg(a, 28, 4, 120);
    int n = 2 * r + 16;
    auto t = Shape(n, n, [=](float x, float y) { return Fill(RoundRectDistance(x, y, n, n, r)); });
    Shade(t, 1.f, 0.82f);
    // A darker lip along the bottom edge makes it read as raised.
    for (int y = n - 6; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        uint8_t* p = t->at(x, y);
        p[0] = p[1] = p[2] = static_cast<uint8_t>(p[0] * 0.8f);
      }
    float b = static_cast<float>(r + 4);
    return Resources::Generated{t, {b, b, b, b}};
  });
  // A soft round glow: particles.
  Resources::RegisterGenerator("Sprites/soft", [](std::string_view) {
    return Resources::Generated{Shape(64, 64,
                                      [](float x, float y) {
                                        float d = std::hypot(x - 32, y - 32) / 32;
                                        return d >= 1 ? 0.f : (1 - d) * (1 - d);
                                      }),
                                {}};
  });
  // Across a trail: opaque in the middle, soft at both edges (v runs across the ribbon).
  Resources::RegisterGenerator("Sprites/trail", [](std::string_view) {
    return Resources::Generated{Shape(4, 32,
                                      [](float, float y) {
                                        float d = std::fabs(y - 16) / 16;
                                        return 1 - d * d;
                                      }),
                                {}};
  });
  // A five-pointed star.
  Resources::RegisterGenerator("Sprites/star", [](std::string_view) {
    constexpr int n = 128;
    Vector2 pts[10];
    for (int i = 0; i < 10; ++i) {
      float a = kPi / 2 + i * kPi / 5;
      float r = (i % 2 == 0) ? 62.f : 26.f;
      pts[i] = {64 + r * std::cos(a), 64 - r * std::sin(a)};
    }
    return Resources::Generated{Shape(n, n,
                                      [&pts](float x, float y) {
                                        bool in = false;
                                        for (int i = 0, j = 9; i < 10; j = i++)
                                          if ((pts[i].y > y) != (pts[j].y > y) &&
                                              x < (pts[j].x - pts[i].x) * (y - pts[i].y) / (pts[j].y - pts[i].y) + pts[i].x)
                                            in = !in;
                                        return in ? 1.f : 0.f;
                                      }),
                                {}};
  });
  // A vertical gradient, white at the top to transparent at the bottom (shines, fades).
  Resources::RegisterGenerator("Sprites/fade", [](std::string_view) {
    return Resources::Generated{Shape(4, 64, [](float, float y) { return 1 - y / 64; }), {}};
  });
}

}  // namespace qf::gen
