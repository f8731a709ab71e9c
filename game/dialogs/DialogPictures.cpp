// The localised pictures of the game dialogs ("Language/English/..."): word plates drawn at load
// time, so the English build needs no binary art. Another language would bring PNG files of the same
// names, which take precedence over these.
#include "game/dialogs/DialogPictures.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/render/Fonts.h"
#include "engine/resources/Generators.h"
#include "engine/resources/Resources.h"
#include "game/ui/LanguageUtil.h"

namespace {

struct Rgba {
  float r, g, b, a;
};

Rgba Hex(uint32_t rgb, float a = 1.f) {
  return {((rgb >> 16) & 0xFF) / 255.f, ((rgb >> 8) & 0xFF) / 255.f, (rgb & 0xFF) / 255.f, a};
}

// Source-over blend of a straight-alpha colour with coverage k into a straight-alpha pixel.
void Blend(uint8_t* px, Rgba c, float k) {
  float sa = std::clamp(c.a * k, 0.f, 1.f);
  if (sa <= 0) return;
  float da = px[3] / 255.f;
  float oa = sa + da * (1 - sa);
  const float src[3] = {c.r, c.g, c.b};
  for (int i = 0; i < 3; ++i) {
    float d = px[i] / 255.f;
    float o = (src[i] * sa + d * da * (1 - sa)) / oa;
    px[i] = static_cast<uint8_t>(std::lround(std::clamp(o, 0.f, 1.f) * 255.f));
  }
  px[3] = static_cast<uint8_t>(std::lround(oa * 255.f));
}

float Coverage(float distance) { return std::clamp(0.5f - distance, 0.f, 1.f); }

// A rounded plate with a darker lip below it (so it reads as pressable), a top-to-bottom gradient,
// a soft shine on its upper half and a light rim.
void DrawPlate(qf::Texture2D& tex, Rgba top, Rgba bottom, Rgba lip, float radius) {
  const float w = static_cast<float>(tex.width), h = static_cast<float>(tex.height);
  const float lipH = std::round(h * 0.08f);
  const float bodyH = h - lipH;
  for (int y = 0; y < tex.height; ++y)
    for (int x = 0; x < tex.width; ++x) {
      float fx = x + 0.5f, fy = y + 0.5f;
      uint8_t* px = tex.at(x, y);
      float dl = qf::gen::RoundRectDistance(fx, fy - lipH, w, bodyH, radius);
      Blend(px, lip, Coverage(dl));
      float d = qf::gen::RoundRectDistance(fx, fy, w, bodyH, radius);
      float t = std::clamp(fy / bodyH, 0.f, 1.f);
      Rgba body{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t, 1};
      Blend(px, body, Coverage(d));
      if (d < 0 && d > -3.f) Blend(px, {1, 1, 1, 0.35f}, Coverage(d + 3.f) * Coverage(-d));
      float ds = qf::gen::RoundRectDistance(fx - 12, fy - bodyH * 0.06f, w - 24, bodyH * 0.42f,
                                            std::min(radius, bodyH * 0.2f));
      if (fy < bodyH * 0.5f) Blend(px, {1, 1, 1, 0.18f}, Coverage(ds + 2.f) * Coverage(d + 4.f));
    }
}

// The words, centred on the plate's body, with a soft dark shadow; shrunk to fit the width.
void DrawWords(qf::Texture2D& tex, const std::string& words, Rgba color, float bodyH) {
  int pixels = static_cast<int>(bodyH * 0.46f);
  SDL_Surface* rgba = nullptr;
  for (; pixels >= 10 && !rgba; pixels -= 2) {
    TTF_Font* font = qf::render::Fonts::Get(false, pixels, true, false);
    if (!font) return;  // the fonts module has said why; the plate stays without words
    SDL_Surface* surf = TTF_RenderUTF8_Blended(font, words.c_str(), SDL_Color{255, 255, 255, 255});
    if (!surf) return;
    if (surf->w <= tex.width * 0.86f) rgba = SDL_ConvertSurfaceFormat(surf, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(surf);
  }
  if (!rgba) return;
  const int ox = (tex.width - rgba->w) / 2;
  const int oy = static_cast<int>((bodyH - rgba->h) / 2);
  const int shadow = std::max(2, pixels / 14);
  for (int pass = 0; pass < 2; ++pass) {
    const int dy = pass == 0 ? shadow : 0;
    const Rgba c = pass == 0 ? Rgba{0, 0, 0, 0.35f} : color;
    for (int y = 0; y < rgba->h; ++y)
      for (int x = 0; x < rgba->w; ++x) {
        int tx = ox + x, ty = oy + y + dy;
        if (tx < 0 || ty < 0 || tx >= tex.width || ty >= tex.height) continue;
        const auto* src = static_cast<const uint8_t*>(rgba->pixels) + y * rgba->pitch + x * 4;
        Blend(tex.at(tx, ty), c, src[3] / 255.f);
      }
  }
  SDL_FreeSurface(rgba);
}

struct Picture {
  const char* name;
  int w, h;
  uint32_t top, bottom, lip;
  const char* words;
  uint32_t ink;
};

// Button faces 600 x 132, labels 300 x 84, the settings title ribbon 640 x 150.
constexpr Picture kPictures[] = {
    {"menu", 640, 150, 0xFFB74D, 0xF57C00, 0xB84F00, "SETTINGS", 0xFFFFFF},
    {"menu_anniu4", 600, 132, 0x64B5F6, 0x1E88E5, 0x1259A8, "Privacy Policy", 0xFFFFFF},
    {"menu_anniu5", 600, 132, 0x4DD0E1, 0x00A3B8, 0x00727F, "Terms of Service", 0xFFFFFF},
    {"menu_anniu6", 600, 132, 0xFF8A80, 0xE53935, 0xA31D1D, "Quit Game", 0xFFFFFF},
    {"FeedBook", 600, 132, 0x9CE36B, 0x43A047, 0x2B6E2F, "Feedback", 0xFFFFFF},
    {"chongxinkaishi_03", 300, 84, 0x7986CB, 0x3F51B5, 0x283593, "SCORE", 0xFFFFFF},
    {"guoguan_03", 300, 84, 0xFFD54F, 0xFFA000, 0xB36B00, "BEST", 0xFFFFFF},
};

qf::Resources::Generated Draw(const Picture& p) {
  auto tex = std::make_shared<qf::Texture2D>(p.w, p.h);
  const float bodyH = p.h - std::round(p.h * 0.08f);
  DrawPlate(*tex, Hex(p.top), Hex(p.bottom), Hex(p.lip), std::min(bodyH / 2, 44.f));
  DrawWords(*tex, p.words, Hex(p.ink), bodyH);
  return {tex, {}};
}

}  // namespace

namespace dialog_pictures {

std::vector<std::string> Names() {
  std::vector<std::string> out;
  for (const Picture& p : kPictures) out.emplace_back(p.name);
  return out;
}

void Register() {
  static const bool once = [] {
    for (const Picture& p : kPictures)
      qf::Resources::RegisterGenerator(LanguageUtil::PicPath(p.name), [&p](std::string_view) { return Draw(p); });
    return true;
  }();
  (void)once;
}

}  // namespace dialog_pictures
