#include "engine/render/Renderer.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <cmath>
#include <unordered_map>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/core/Time.h"
#include "engine/platform/Platform.h"
#include "engine/render/Fonts.h"
#include "engine/resources/Resources.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Effects.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/UITree.h"
#include "engine/ui/Widgets.h"

namespace qf {
namespace {

// Local (canvas units of an object) -> window pixels.
struct Affine {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  SDL_FPoint operator()(float x, float y) const { return {a * x + c * y + tx, b * x + d * y + ty}; }
};

struct TextTex {
  SDL_Texture* tex = nullptr;
  int w = 0, h = 0;
  int64_t lastUsed = 0;
};

struct TextCacheEntry {
  uint32_t version = 0;
  float pxPerUnit = 0, rectW = -1, rectH = -1;
  uint64_t fontGeneration = 0;
  render::TextLayout layout;
};

struct State {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Surface* surface = nullptr;  // headless target
  bool windowed = false;
  bool drawEveryFrame = false;
  bool videoStarted = false;
  int w = 540, h = 960;
  uint64_t generation = 1;
  Color clear = Color::FromBytes(20, 22, 30);
  std::string title = "Quillfern";
  Engine::HookId hook = -1;
  int64_t framesDrawn = 0;
  UITree tree;
  ScreenMapping map;
  Vector2 shake;
  uint64_t shakeStartMs = 0;
  std::vector<SDL_Vertex> verts;
  std::vector<int> idx;
  SDL_Texture* batchTex = nullptr;
  SDL_BlendMode batchBlend = SDL_BLENDMODE_BLEND;
  std::unordered_map<std::string, TextTex> texts;
  uint64_t textEpoch = 1;  // bumped when text textures are dropped
  std::shared_ptr<Texture2D> white, soft, trail;
  SDL_Texture* whiteTex = nullptr;  // solid fills are drawn as rects
};

State& S() {
  static State* s = new State();
  return *s;
}

// --- textures ---

void ReleaseSlot(Texture2D::GpuSlot& slot) {
  State& s = S();
  if (slot.handle && slot.generation == s.generation && s.renderer) SDL_DestroyTexture(static_cast<SDL_Texture*>(slot.handle));
  slot.handle = nullptr;
}

SDL_Texture* Upload(const Texture2D& t) {
  State& s = S();
  auto& slot = t.gpu;
  if (slot.handle && slot.generation == s.generation) {
    if (slot.version == t.version) return static_cast<SDL_Texture*>(slot.handle);
    int w = 0, h = 0;
    SDL_QueryTexture(static_cast<SDL_Texture*>(slot.handle), nullptr, nullptr, &w, &h);
    if (w == t.width && h == t.height) {
      SDL_UpdateTexture(static_cast<SDL_Texture*>(slot.handle), nullptr, t.pixels.data(), t.width * 4);
      slot.version = t.version;
      return static_cast<SDL_Texture*>(slot.handle);
    }
    SDL_DestroyTexture(static_cast<SDL_Texture*>(slot.handle));
    slot.handle = nullptr;
  }
  if (t.width <= 0 || t.height <= 0 || t.pixels.size() < static_cast<size_t>(t.width) * t.height * 4) return nullptr;
  SDL_Texture* tex = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, t.width, t.height);
  if (!tex) return nullptr;
  SDL_UpdateTexture(tex, nullptr, t.pixels.data(), t.width * 4);
  SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(tex, t.linearFilter ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  slot.handle = tex;
  slot.version = t.version;
  slot.generation = s.generation;
  return tex;
}

std::shared_ptr<Texture2D> Builtin(const char* path) {
  auto t = Resources::Load<Texture2D>(path);
  if (!t) {
    t = std::make_shared<Texture2D>(2, 2);
    std::fill(t->pixels.begin(), t->pixels.end(), uint8_t{255});
  }
  return t;
}

TextTex* TextTexture(TTF_Font* font, const std::string& text) {
  State& s = S();
  std::string key(reinterpret_cast<const char*>(&font), sizeof font);
  key += text;
  auto it = s.texts.find(key);
  if (it != s.texts.end()) {
    it->second.lastUsed = s.framesDrawn;
    return &it->second;
  }
  SDL_Surface* surf = TTF_RenderUTF8_Blended(font, text.c_str(), SDL_Color{255, 255, 255, 255});
  if (!surf) return nullptr;
  TextTex tt;
  tt.tex = SDL_CreateTextureFromSurface(s.renderer, surf);
  tt.w = surf->w;
  tt.h = surf->h;
  tt.lastUsed = s.framesDrawn;
  SDL_FreeSurface(surf);
  if (!tt.tex) return nullptr;
  SDL_SetTextureBlendMode(tt.tex, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(tt.tex, SDL_ScaleModeLinear);
  return &s.texts.emplace(std::move(key), tt).first->second;
}

void TrimTextCache() {
  State& s = S();
  if (s.texts.size() < 1024) return;
  for (auto it = s.texts.begin(); it != s.texts.end();) {
    if (s.framesDrawn - it->second.lastUsed > 120) {
      SDL_DestroyTexture(it->second.tex);
      it = s.texts.erase(it);
      ++s.textEpoch;
    } else {
      ++it;
    }
  }
}

void ClearTextCache() {
  State& s = S();
  for (auto& [k, t] : s.texts) SDL_DestroyTexture(t.tex);
  s.texts.clear();
  ++s.textEpoch;
}

// --- batching ---

void Flush() {
  State& s = S();
  if (!s.idx.empty()) {
    SDL_RenderGeometry(s.renderer, s.batchTex, s.verts.data(), static_cast<int>(s.verts.size()), s.idx.data(),
                       static_cast<int>(s.idx.size()));
  }
  s.verts.clear();
  s.idx.clear();
}

void Use(SDL_Texture* tex, SDL_BlendMode blend) {
  State& s = S();
  if (tex == s.batchTex && blend == s.batchBlend) return;
  Flush();
  s.batchTex = tex;
  s.batchBlend = blend;
  if (tex) SDL_SetTextureBlendMode(tex, blend);
}

SDL_Color ToSdl(Color c) {
  auto b = [](float v) { return static_cast<Uint8>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
  return {b(c.r), b(c.g), b(c.b), b(c.a)};
}

void Quad(SDL_FPoint p0, SDL_FPoint p1, SDL_FPoint p2, SDL_FPoint p3, float u0, float v0, float u1, float v1, SDL_Color c) {
  // p0 bottom-left, p1 bottom-right, p2 top-right, p3 top-left; v0 is the top of the texture.
  State& s = S();
  int base = static_cast<int>(s.verts.size());
  s.verts.push_back({p0, c, {u0, v1}});
  s.verts.push_back({p1, c, {u1, v1}});
  s.verts.push_back({p2, c, {u1, v0}});
  s.verts.push_back({p3, c, {u0, v0}});
  for (int i : {0, 1, 2, 0, 2, 3}) s.idx.push_back(base + i);
}

void LocalQuad(const Affine& m, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, SDL_Color c) {
  if (x1 <= x0 || y1 <= y0) return;
  State& s = S();
  // Upright quads go through the rect calls, much faster than triangles in the software renderer.
  if (m.b == 0 && m.c == 0 && m.a > 0 && m.d < 0 && s.batchTex) {
    SDL_FPoint tl = m(x0, y1), br = m(x1, y0);
    SDL_FRect dst{tl.x, tl.y, br.x - tl.x, br.y - tl.y};
    Flush();
    if (s.batchTex == s.whiteTex) {
      SDL_SetRenderDrawBlendMode(s.renderer, s.batchBlend);
      SDL_SetRenderDrawColor(s.renderer, c.r, c.g, c.b, c.a);
      SDL_RenderFillRectF(s.renderer, &dst);
      return;
    }
    int tw = 0, th = 0;
    SDL_QueryTexture(s.batchTex, nullptr, nullptr, &tw, &th);
    SDL_Rect src{static_cast<int>(std::lround(u0 * tw)), static_cast<int>(std::lround(v0 * th)), 0, 0};
    src.w = static_cast<int>(std::lround(u1 * tw)) - src.x;
    src.h = static_cast<int>(std::lround(v1 * th)) - src.y;
    if (src.w <= 0 || src.h <= 0) return;
    SDL_SetTextureColorMod(s.batchTex, c.r, c.g, c.b);
    SDL_SetTextureAlphaMod(s.batchTex, c.a);
    SDL_RenderCopyF(s.renderer, s.batchTex, &src, &dst);
    return;
  }
  Quad(m(x0, y0), m(x1, y0), m(x1, y1), m(x0, y1), u0, v0, u1, v1, c);
}

Affine AffineOf(const Transform* t) {
  State& s = S();
  Vector3 o = t->TransformPoint({0, 0, 0});
  Vector3 ex = t->TransformPoint({1, 0, 0}) - o;
  Vector3 ey = t->TransformPoint({0, 1, 0}) - o;
  float k = s.map.scale();
  Vector2 off = s.map.offset() + s.shake;
  Affine m;
  m.a = k * ex.x;
  m.b = -k * ex.y;
  m.c = k * ey.x;
  m.d = -k * ey.y;
  m.tx = off.x + k * o.x;
  m.ty = off.y + k * (s.map.canvasHeight - o.y);
  return m;
}

SDL_FPoint CanvasPx(Vector2 p) {
  State& s = S();
  Vector2 q = s.map.CanvasToPixel(p) + s.shake;
  return {q.x, q.y};
}

// --- images ---

struct UvRect {
  float u0, v0, u1, v1;  // v0 top
};

UvRect SpriteUv(const Sprite* sp, const Texture2D& tex) {
  if (!sp) return {0, 0, 1, 1};
  float tw = static_cast<float>(tex.width), th = static_cast<float>(tex.height);
  return {sp->rect.x / tw, sp->rect.y / th, (sp->rect.x + sp->rect.width) / tw, (sp->rect.y + sp->rect.height) / th};
}

// A fan over the part of the rect swept from angle a0 through `sweep` degrees (negative: clockwise)
// around the centre (normalised rect coordinates).
void RadialFan(const Affine& m, Rect r, UvRect uv, Vector2 centre, float a0, float sweep, SDL_Color col) {
  if (std::fabs(sweep) < 1e-3f) return;
  Vector2 c{r.x + centre.x * r.width, r.y + centre.y * r.height};
  auto hit = [&](float deg) {
    float rad = deg * kDeg2Rad;
    Vector2 d{std::cos(rad), std::sin(rad)};
    float t = 1e30f;
    if (d.x > 1e-6f) t = std::min(t, (r.x + r.width - c.x) / d.x);
    if (d.x < -1e-6f) t = std::min(t, (r.x - c.x) / d.x);
    if (d.y > 1e-6f) t = std::min(t, (r.y + r.height - c.y) / d.y);
    if (d.y < -1e-6f) t = std::min(t, (r.y - c.y) / d.y);
    if (t > 1e29f || t < 0) t = 0;
    return c + d * t;
  };
  float dir = sweep < 0 ? -1.f : 1.f, span = std::fabs(sweep);
  float stops[6] = {0};
  size_t nStops = 1;
  Vector2 corners[4] = {{r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height}, {r.x, r.y + r.height}};
  for (auto k : corners) {
    Vector2 v = k - c;
    if (v.sqrMagnitude() < 1e-6f) continue;
    float deg = std::atan2(v.y, v.x) * kRad2Deg;
    float d = std::fmod(dir * (deg - a0) + 720.f, 360.f);
    if (d > 1e-3f && d < span - 1e-3f) stops[nStops++] = d;
  }
  stops[nStops++] = span;
  // Insertion sort: at most six stops, and g++ 12 misreads std::sort's bounds on a small array.
  for (size_t i = 1; i < nStops; ++i)
    for (size_t j = i; j > 0 && stops[j] < stops[j - 1]; --j) std::swap(stops[j], stops[j - 1]);
  auto uvAt = [&](Vector2 p, float& u, float& v) {
    float fx = r.width > 0 ? (p.x - r.x) / r.width : 0, fy = r.height > 0 ? (p.y - r.y) / r.height : 0;
    u = uv.u0 + (uv.u1 - uv.u0) * fx;
    v = uv.v1 + (uv.v0 - uv.v1) * fy;
  };
  State& s = S();
  int base = static_cast<int>(s.verts.size());
  float u, v;
  uvAt(c, u, v);
  s.verts.push_back({m(c.x, c.y), col, {u, v}});
  for (size_t k = 0; k < nStops; ++k) {
    Vector2 p = hit(a0 + dir * stops[k]);
    uvAt(p, u, v);
    s.verts.push_back({m(p.x, p.y), col, {u, v}});
  }
  for (size_t i = 1; i < nStops; ++i) {
    s.idx.push_back(base);
    s.idx.push_back(base + static_cast<int>(i));
    s.idx.push_back(base + static_cast<int>(i) + 1);
  }
}

void DrawImage(const Image& img, float groupAlpha) {
  auto* rt = img.rectTransform();
  if (!rt) return;
  Rect r = rt->rect();
  if (r.width <= 0 || r.height <= 0) return;
  Color c = img.drawColor();
  c.a *= groupAlpha;
  if (c.a <= 0.002f) return;
  State& s = S();
  const Sprite* sp = img.sprite().get();
  const Texture2D& tex = sp && sp->texture ? *sp->texture : *s.white;
  SDL_Texture* t = Upload(tex);
  if (!t) return;
  Use(t, SDL_BLENDMODE_BLEND);
  Affine m = AffineOf(rt);
  SDL_Color col = ToSdl(c);
  UvRect uv = SpriteUv(sp, tex);

  if (img.preserveAspect() && sp && sp->rect.height > 0 && (img.type() == Image::Type::Simple || img.type() == Image::Type::Filled)) {
    float aspect = sp->rect.width / sp->rect.height;
    if (r.width / r.height > aspect) {
      float w = r.height * aspect;
      r.x += (r.width - w) * rt->pivot().x;
      r.width = w;
    } else {
      float h = r.width / aspect;
      r.y += (r.height - h) * rt->pivot().y;
      r.height = h;
    }
  }

  switch (img.type()) {
    case Image::Type::Sliced:
    case Image::Type::Tiled: {
      if (!sp || sp->border.empty()) break;
      float unit = 100.f / (sp->pixelsPerUnit > 0 ? sp->pixelsPerUnit : 100.f);
      float l = sp->border.left * unit, b = sp->border.bottom * unit, rr = sp->border.right * unit, tp = sp->border.top * unit;
      if (l + rr > r.width) {
        float k = r.width / (l + rr);
        l *= k;
        rr *= k;
      }
      if (b + tp > r.height) {
        float k = r.height / (b + tp);
        b *= k;
        tp *= k;
      }
      float tw = static_cast<float>(tex.width), th = static_cast<float>(tex.height);
      float xs[4] = {r.x, r.x + l, r.x + r.width - rr, r.x + r.width};
      float ys[4] = {r.y, r.y + b, r.y + r.height - tp, r.y + r.height};
      float us[4] = {uv.u0, uv.u0 + sp->border.left / tw, uv.u1 - sp->border.right / tw, uv.u1};
      float vs[4] = {uv.v1, uv.v1 - sp->border.bottom / th, uv.v0 + sp->border.top / th, uv.v0};  // bottom to top
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
          if (i == 1 && j == 1 && !img.fillCenter()) continue;
          LocalQuad(m, xs[i], ys[j], xs[i + 1], ys[j + 1], us[i], vs[j + 1], us[i + 1], vs[j], col);
        }
      return;
    }
    case Image::Type::Filled: {
      float f = img.fillAmount();
      if (f <= 0) return;
      switch (img.fillMethod()) {
        case Image::FillMethod::Horizontal: {
          float x0 = r.x, x1 = r.x + r.width, u0 = uv.u0, u1 = uv.u1;
          if (img.fillOrigin() == 1) {
            x0 = x1 - r.width * f;
            u0 = u1 - (uv.u1 - uv.u0) * f;
          } else {
            x1 = x0 + r.width * f;
            u1 = u0 + (uv.u1 - uv.u0) * f;
          }
          LocalQuad(m, x0, r.y, x1, r.y + r.height, u0, uv.v0, u1, uv.v1, col);
          return;
        }
        case Image::FillMethod::Vertical: {
          float y0 = r.y, y1 = r.y + r.height, vTop = uv.v0, vBottom = uv.v1;
          if (img.fillOrigin() == 1) {
            y0 = y1 - r.height * f;
            vBottom = vTop + (uv.v1 - uv.v0) * f;
          } else {
            y1 = y0 + r.height * f;
            vTop = vBottom - (uv.v1 - uv.v0) * f;
          }
          LocalQuad(m, r.x, y0, r.x + r.width, y1, uv.u0, vTop, uv.u1, vBottom, col);
          return;
        }
        default: {
          static const float lo360[4] = {-90, 0, 90, 180}, lo180[4] = {0, -90, 180, 90}, lo90[4] = {0, -90, 180, 90};
          static const Vector2 c180[4] = {{0.5f, 0}, {0, 0.5f}, {0.5f, 1}, {1, 0.5f}};
          static const Vector2 c90[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
          int o = std::clamp(img.fillOrigin(), 0, 3);
          float span = 360;
          float lo = lo360[o];
          Vector2 centre{0.5f, 0.5f};
          if (img.fillMethod() == Image::FillMethod::Radial180) {
            span = 180;
            lo = lo180[o];
            centre = c180[o];
          } else if (img.fillMethod() == Image::FillMethod::Radial90) {
            span = 90;
            lo = lo90[o];
            centre = c90[o];
          }
          if (f >= 1) {
            LocalQuad(m, r.x, r.y, r.x + r.width, r.y + r.height, uv.u0, uv.v0, uv.u1, uv.v1, col);
            return;
          }
          if (img.fillClockwise())
            RadialFan(m, r, uv, centre, lo + span, -span * f, col);
          else
            RadialFan(m, r, uv, centre, lo, span * f, col);
          return;
        }
      }
    }
    default:
      break;
  }
  LocalQuad(m, r.x, r.y, r.x + r.width, r.y + r.height, uv.u0, uv.v0, uv.u1, uv.v1, col);
}

// --- text ---

const render::TextLayout& LayoutFor(const Text& t, Rect r, float ppu) {
  auto cache = std::static_pointer_cast<TextCacheEntry>(t.renderCache);
  if (!cache) {
    cache = std::make_shared<TextCacheEntry>();
    t.renderCache = cache;
  }
  if (cache->version == t.version() && cache->pxPerUnit == ppu && cache->rectW == r.width && cache->rectH == r.height &&
      cache->fontGeneration == render::Fonts::generation())
    return cache->layout;
  float wrap = t.horizontalOverflow() == HorizontalWrapMode::Wrap ? r.width * ppu : 0;
  if (t.resizeTextForBestFit()) {
    int hi = std::max(t.resizeTextMaxSize, t.resizeTextMinSize), lo = std::max(1, t.resizeTextMinSize);
    for (int size = hi; size >= lo; --size) {
      render::Fonts::Layout(t, ppu, wrap, cache->layout, size);
      bool fits = cache->layout.height <= r.height * ppu + 0.5f && (wrap > 0 || cache->layout.width <= r.width * ppu + 0.5f);
      if (fits) break;
    }
  } else {
    render::Fonts::Layout(t, ppu, wrap, cache->layout);
  }
  cache->version = t.version();
  cache->fontGeneration = render::Fonts::generation();
  cache->pxPerUnit = ppu;
  cache->rectW = r.width;
  cache->rectH = r.height;
  return cache->layout;
}

void DrawTextPieces(const Text& t, const render::TextLayout& layout, const Affine& m, Rect r, float ppu, Vector2 offset,
                    const Color* override, float alpha) {
  float blockH = layout.height / ppu;
  int va = static_cast<int>(t.alignment()) / 3, ha = static_cast<int>(t.alignment()) % 3;
  float top = va == 0 ? r.y + r.height : va == 1 ? r.y + r.height / 2 + blockH / 2 : r.y + blockH;
  top += offset.y;
  Color base = t.drawColor();
  bool first = true;
  for (const auto& line : layout.lines) {
    float lh = line.height / ppu;
    if (!first && t.verticalOverflow() == VerticalWrapMode::Truncate && top - lh < r.y - 0.5f) break;
    first = false;
    float lw = line.width / ppu;
    float x = (ha == 0 ? r.x : ha == 1 ? r.x + (r.width - lw) / 2 : r.x + r.width - lw) + offset.x;
    for (const auto& p : line.pieces) {
      TextTex* tt = nullptr;
      if (p.texture && p.epoch == S().textEpoch) {
        tt = static_cast<TextTex*>(p.texture);
        tt->lastUsed = S().framesDrawn;
      } else {
        tt = TextTexture(p.font, p.text);
        p.texture = tt;
        p.epoch = S().textEpoch;
      }
      if (!tt) continue;
      Color c = override ? *override : (p.tagged ? Color{p.color.r, p.color.g, p.color.b, p.color.a * base.a} : base);
      c.a *= alpha;
      if (c.a <= 0.002f) continue;
      Use(tt->tex, SDL_BLENDMODE_BLEND);
      float baseline = (line.ascent - static_cast<float>(TTF_FontAscent(p.font))) / ppu;
      float x0 = x + p.x / ppu, y1 = top - baseline;
      LocalQuad(m, x0, y1 - tt->h / ppu, x0 + tt->w / ppu, y1, 0, 0, 1, 1, ToSdl(c));
    }
    top -= lh;
  }
}

// The blinking insertion mark after the text of the focused input field.
void DrawCaret(const Text& t, const render::TextLayout& layout, const Affine& m, Rect r, float ppu, float groupAlpha) {
  State& s = S();
  if ((SDL_GetTicks64() / 530) % 2 == 1 || !s.whiteTex) return;
  float h = static_cast<float>(t.fontSize()), w = std::max(2.f / ppu, h * 0.06f);
  float lastW = layout.lines.empty() ? 0 : layout.lines.back().width / ppu;
  float blockH = layout.lines.empty() ? h * 1.2f : layout.height / ppu;
  float lastH = layout.lines.empty() ? h * 1.2f : layout.lines.back().height / ppu;
  int va = static_cast<int>(t.alignment()) / 3, ha = static_cast<int>(t.alignment()) % 3;
  float top = va == 0 ? r.y + r.height : va == 1 ? r.y + r.height / 2 + blockH / 2 : r.y + blockH;
  float lineTop = top - blockH + lastH;
  float x = (ha == 0 ? r.x : ha == 1 ? r.x + (r.width - lastW) / 2 : r.x + r.width - lastW) + lastW + w;
  Color c = t.drawColor();
  c.a *= groupAlpha;
  Use(s.whiteTex, SDL_BLENDMODE_BLEND);
  LocalQuad(m, x, lineTop - lastH + (lastH - h) / 2, x + w, lineTop - (lastH - h) / 2, 0, 0, 1, 1, ToSdl(c));
}

void DrawText(const Text& t, float groupAlpha, bool caret) {
  auto* rt = t.rectTransform();
  if (!rt || (t.text().empty() && !caret)) return;
  Rect r = rt->rect();
  State& s = S();
  float ppu = s.map.scale();
  if (ppu <= 0) return;
  const render::TextLayout& layout = LayoutFor(t, r, ppu);
  Affine m = AffineOf(rt);
  if (caret) DrawCaret(t, layout, m, r, ppu, groupAlpha);
  if (layout.lines.empty()) return;
  for (auto& comp : t.gameObject()->components()) {
    auto* sh = dynamic_cast<const Shadow*>(comp.get());
    if (!sh || !sh->enabled()) continue;
    Color ec = sh->effectColor;
    ec.a *= t.drawColor().a;
    Vector2 d = sh->effectDistance;
    if (sh->isOutline()) {
      for (Vector2 o : {Vector2{d.x, d.y}, Vector2{-d.x, d.y}, Vector2{d.x, -d.y}, Vector2{-d.x, -d.y}})
        DrawTextPieces(t, layout, m, r, ppu, o, &ec, groupAlpha);
    } else {
      DrawTextPieces(t, layout, m, r, ppu, d, &ec, groupAlpha);
    }
  }
  DrawTextPieces(t, layout, m, r, ppu, {}, nullptr, groupAlpha);
}

// --- effects ---

void DrawParticles(const ParticleSystem& ps, float groupAlpha) {
  if (ps.particles().empty()) return;
  State& s = S();
  const Texture2D& tex = ps.material().mainTexture ? *ps.material().mainTexture : *s.soft;
  SDL_Texture* t = Upload(tex);
  if (!t) return;
  Use(t, ps.additive ? SDL_BLENDMODE_ADD : SDL_BLENDMODE_BLEND);
  float k = s.map.scale();
  Color mc = ps.material().color;
  for (const auto& p : ps.particles()) {
    float life = p.life > 0 ? std::clamp(p.age / p.life, 0.f, 1.f) : 1.f;
    float size = p.size * Mathf::LerpUnclamped(1, ps.sizeOverLifetimeEnd, life) * k / 2;
    Color c{p.color.r * mc.r, p.color.g * mc.g, p.color.b * mc.b,
            p.color.a * mc.a * groupAlpha * Mathf::LerpUnclamped(1, ps.alphaOverLifetimeEnd, life)};
    if (size <= 0.1f || c.a <= 0.002f) continue;
    SDL_FPoint ctr = CanvasPx(ps.ParticleWorldPos(p));
    float rad = -p.rotation * kDeg2Rad, cs = std::cos(rad) * size, sn = std::sin(rad) * size;
    auto at = [&](float x, float y) { return SDL_FPoint{ctr.x + x * cs - y * sn, ctr.y + x * sn + y * cs}; };
    Quad(at(-1, 1), at(1, 1), at(1, -1), at(-1, -1), 0, 0, 1, 1, ToSdl(c));
  }
}

void DrawTrail(const TrailRenderer& tr, float groupAlpha) {
  const auto& pts = tr.points();
  if (pts.size() < 2 || tr.time <= 0) return;
  State& s = S();
  const Texture2D& tex = tr.material().mainTexture ? *tr.material().mainTexture : *s.trail;
  SDL_Texture* t = Upload(tex);
  if (!t) return;
  Use(t, tr.additive ? SDL_BLENDMODE_ADD : SDL_BLENDMODE_BLEND);
  double now = Time::time();
  Color mc = tr.material().color;
  int base = static_cast<int>(s.verts.size());
  int n = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    size_t a = i == 0 ? 0 : i - 1, b = i + 1 < pts.size() ? i + 1 : i;
    Vector2 dir = pts[b].pos - pts[a].pos;
    if (dir.sqrMagnitude() < 1e-6f) dir = {0, 1};
    dir = dir.normalized();
    Vector2 normal{-dir.y, dir.x};
    float age = static_cast<float>(std::clamp((now - pts[i].born) / tr.time, 0.0, 1.0));
    float w = Mathf::LerpUnclamped(tr.startWidth, tr.endWidth, age) / 2;
    Color c = Color::Lerp(tr.startColor, tr.endColor, age);
    c = {c.r * mc.r, c.g * mc.g, c.b * mc.b, c.a * mc.a * groupAlpha};
    SDL_Color col = ToSdl(c);
    SDL_FPoint p0 = CanvasPx(pts[i].pos + normal * w), p1 = CanvasPx(pts[i].pos - normal * w);
    s.verts.push_back({p0, col, {age, 0}});
    s.verts.push_back({p1, col, {age, 1}});
    if (n > 0) {
      int v = base + 2 * n;
      for (int q : {v - 2, v - 1, v, v - 1, v + 1, v}) s.idx.push_back(q);
    }
    ++n;
  }
}

// --- frame ---

void UpdateMapping() {
  State& s = S();
  int w = s.w, h = s.h;
  if (s.renderer) SDL_GetRendererOutputSize(s.renderer, &w, &h);
  s.w = w;
  s.h = h;
  s.map.windowWidth = w;
  s.map.windowHeight = h;
  s.map.canvasWidth = 1080;
  s.map.canvasHeight = 1920;
  for (auto& root : Engine::Get().roots())
    if (root->name() == "Canvas" && root->rectTransform() && root->GetComponent<Canvas>()) {
      Vector2 size = root->rectTransform()->size();
      if (size.x > 0 && size.y > 0) {
        s.map.canvasWidth = size.x;
        s.map.canvasHeight = size.y;
      }
      break;
    }
  ScreenMapping& es = EventSystem::screen();
  es.canvasWidth = s.map.canvasWidth;
  es.canvasHeight = s.map.canvasHeight;
  if (s.windowed && s.window) {
    // Pointer positions arrive in window coordinates, which may differ from drawable pixels.
    SDL_GetWindowSize(s.window, &es.windowWidth, &es.windowHeight);
  } else {
    es.windowWidth = w;
    es.windowHeight = h;
  }
  // A short decaying shake after a vibration.
  s.shake = {};
  if (s.shakeStartMs) {
    uint64_t dt = SDL_GetTicks64() - s.shakeStartMs;
    if (dt > 250) {
      s.shakeStartMs = 0;
    } else {
      float t = static_cast<float>(dt) / 1000.f, amp = 10.f * (1 - t / 0.25f) * s.map.scale() * 2;
      s.shake = {amp * std::sin(t * 2 * kPi * 30), amp * 0.5f * std::cos(t * 2 * kPi * 23)};
    }
  }
}

void SetClip(int clip) {
  State& s = S();
  Flush();
  if (clip < 0) {
    SDL_RenderSetClipRect(s.renderer, nullptr);
    return;
  }
  const Rect& c = s.tree.clips()[static_cast<size_t>(clip)];
  SDL_FPoint tl = CanvasPx({c.x, c.y + c.height}), br = CanvasPx({c.x + c.width, c.y});
  int x0 = static_cast<int>(std::lround(tl.x)), y0 = static_cast<int>(std::lround(tl.y));
  int x1 = static_cast<int>(std::lround(br.x)), y1 = static_cast<int>(std::lround(br.y));
  SDL_Rect rect{x0, y0, x1 - x0, y1 - y0};
  if (rect.w <= 0 || rect.h <= 0) rect = {-10, -10, 1, 1};  // nothing visible
  SDL_RenderSetClipRect(s.renderer, &rect);
}

bool OpenTarget() {
  State& s = S();
  ++s.generation;
  if (s.windowed) {
    if (!s.videoStarted) {
      if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        Log::Error(std::string("Cannot open the window: ") + SDL_GetError());
        return false;
      }
      s.videoStarted = true;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
    if (s.w <= 0 || s.h <= 0) {
      // Portrait, as tall as the screen allows.
      SDL_Rect usable{0, 0, 1080, 1920};
      if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, 600, 1000};
      s.h = usable.h * 9 / 10;
      s.w = s.h * 9 / 16;
      if (s.w > usable.w * 9 / 10) {
        s.w = usable.w * 9 / 10;
        s.h = s.w * 16 / 9;
      }
    }
    s.window = SDL_CreateWindow(s.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, s.w, s.h,
                                SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!s.window) {
      Log::Error(std::string("Cannot open the window: ") + SDL_GetError());
      return false;
    }
    SDL_SetWindowMinimumSize(s.window, 180, 320);
    s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!s.renderer) s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_SOFTWARE);
  } else {
    s.surface = SDL_CreateRGBSurfaceWithFormat(0, s.w, s.h, 32, SDL_PIXELFORMAT_RGBA32);
    if (s.surface) s.renderer = SDL_CreateSoftwareRenderer(s.surface);
  }
  if (!s.renderer) {
    Log::Error(std::string("Cannot create the renderer: ") + SDL_GetError());
    return false;
  }
  SDL_SetRenderDrawBlendMode(s.renderer, SDL_BLENDMODE_BLEND);
  return true;
}

void CloseTarget() {
  State& s = S();
  Flush();
  ClearTextCache();
  if (s.renderer) SDL_DestroyRenderer(s.renderer);
  if (s.surface) SDL_FreeSurface(s.surface);
  if (s.window) SDL_DestroyWindow(s.window);
  s.renderer = nullptr;
  s.surface = nullptr;
  s.window = nullptr;
  s.batchTex = nullptr;
  s.whiteTex = nullptr;
  ++s.generation;  // every uploaded texture now belongs to a renderer that is gone
}

[[maybe_unused]] const bool kHooks = [] {
  Texture2D::releaseGpu = ReleaseSlot;
  Text::measureHook = [](const Text& t) { return render::Fonts::Measure(t); };
  return true;
}();

}  // namespace

bool Renderer::Init(bool windowed, int width, int height) {
  Options o;
  o.windowed = windowed;
  o.width = width;
  o.height = height;
  return Init(o);
}

bool Renderer::Init(const Options& o) {
  State& s = S();
  if (s.renderer) Shutdown();
  s.windowed = o.windowed;
  // A window without a size fits the screen; an offscreen target always has one.
  s.w = o.width > 0 ? std::max(16, o.width) : (o.windowed ? 0 : 540);
  s.h = o.height > 0 ? std::max(16, o.height) : (o.windowed ? 0 : 960);
  s.title = o.title;
  s.clear = o.clearColor;
  if (!OpenTarget()) {
    CloseTarget();
    return false;
  }
  s.white = Builtin("Sprites/white");
  s.soft = Builtin("Sprites/soft");
  s.trail = Builtin("Sprites/trail");
  s.drawEveryFrame = o.windowed;
  if (s.hook < 0)
    s.hook = Engine::Get().AddHook(Engine::Phase::Draw, [] {
      if (S().drawEveryFrame && S().renderer) DrawFrame();
    });
  if (o.windowed)
    platform::SetVibrateHook([] { S().shakeStartMs = SDL_GetTicks64() | 1; });
  UpdateMapping();
  return true;
}

void Renderer::Shutdown() {
  State& s = S();
  if (s.hook >= 0) Engine::Get().RemoveHook(s.hook);
  s.hook = -1;
  if (s.windowed) platform::SetVibrateHook(nullptr);
  CloseTarget();
  render::Fonts::CloseAll();
  if (s.videoStarted) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    s.videoStarted = false;
  }
}

bool Renderer::ready() { return S().renderer != nullptr; }
bool Renderer::windowed() { return S().windowed; }
int Renderer::width() { return S().w; }
int Renderer::height() { return S().h; }
int64_t Renderer::framesDrawn() { return S().framesDrawn; }
void Renderer::SetDrawEveryFrame(bool on) { S().drawEveryFrame = on; }
void Renderer::SetFontPaths(const std::filesystem::path& latin, const std::filesystem::path& cjk) {
  ClearTextCache();
  render::Fonts::SetPaths(latin, cjk);
}

void Renderer::SetSize(int width, int height) {
  State& s = S();
  width = std::max(16, width);
  height = std::max(16, height);
  if (!s.renderer) {
    s.w = width;
    s.h = height;
    return;
  }
  if (s.windowed) {
    SDL_SetWindowSize(s.window, width, height);
    UpdateMapping();
    return;
  }
  CloseTarget();
  s.w = width;
  s.h = height;
  OpenTarget();
  UpdateMapping();
}

void Renderer::DrawFrame() {
  State& s = S();
  if (!s.renderer) return;
  UpdateMapping();
  ++s.framesDrawn;
  SDL_RenderSetClipRect(s.renderer, nullptr);
  SDL_Color bg = ToSdl(s.clear);
  SDL_SetRenderDrawColor(s.renderer, bg.r, bg.g, bg.b, 255);
  SDL_RenderClear(s.renderer);
  s.tree.Build();
  s.batchTex = nullptr;
  s.batchBlend = SDL_BLENDMODE_BLEND;
  s.whiteTex = Upload(*s.white);
  const Text* caretText = nullptr;
  if (GameObject* sel = EventSystem::currentSelectedGameObject())
    if (auto* field = sel->GetComponent<InputField>(); field && field->isFocused() && s.windowed)
      caretText = field->textComponent();
  int clip = -2;
  for (const UIItem& it : s.tree.items()) {
    if (it.hidden) continue;
    if (it.clip != clip) {
      SetClip(it.clip);
      clip = it.clip;
    }
    if (it.graphic) {
      if (auto* img = dynamic_cast<const Image*>(it.graphic))
        DrawImage(*img, it.alpha);
      else if (auto* txt = dynamic_cast<const Text*>(it.graphic))
        DrawText(*txt, it.alpha, txt == caretText);
    } else if (auto* ps = dynamic_cast<const ParticleSystem*>(it.effect)) {
      DrawParticles(*ps, it.alpha);
    } else if (auto* tr = dynamic_cast<const TrailRenderer*>(it.effect)) {
      DrawTrail(*tr, it.alpha);
    }
  }
  Flush();
  SDL_RenderSetClipRect(s.renderer, nullptr);
  TrimTextCache();
  if (s.windowed) SDL_RenderPresent(s.renderer);
  else SDL_RenderFlush(s.renderer);
}

bool Renderer::Screenshot(const std::filesystem::path& file) {
  State& s = S();
  if (!s.renderer) {
    Log::Warning("Screenshot " + file.string() + " not taken: the renderer is not started");
    return false;
  }
  if (s.windowed) {
    // Draw without presenting so the back buffer still holds the frame to read.
    s.windowed = false;
    DrawFrame();
    s.windowed = true;
  } else {
    DrawFrame();
  }
  SDL_Surface* shot = SDL_CreateRGBSurfaceWithFormat(0, s.w, s.h, 32, SDL_PIXELFORMAT_RGBA32);
  bool ok = shot && SDL_RenderReadPixels(s.renderer, nullptr, SDL_PIXELFORMAT_RGBA32, shot->pixels, shot->pitch) == 0;
  if (ok) {
    // Opaque output: the frame is drawn over an opaque clear colour anyway.
    auto* px = static_cast<uint8_t*>(shot->pixels);
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) px[static_cast<size_t>(y) * shot->pitch + x * 4 + 3] = 255;
    ok = IMG_SavePNG(shot, file.c_str()) == 0;
  }
  if (!ok) Log::Warning("Screenshot " + file.string() + " not written: " + SDL_GetError());
  if (shot) SDL_FreeSurface(shot);
  if (s.windowed) SDL_RenderPresent(s.renderer);
  return ok;
}

Color Renderer::ReadPixel(int x, int y) {
  State& s = S();
  if (!s.renderer || x < 0 || y < 0 || x >= s.w || y >= s.h) return Color::clear();
  uint8_t px[4] = {0, 0, 0, 0};
  SDL_Rect r{x, y, 1, 1};
  if (SDL_RenderReadPixels(s.renderer, &r, SDL_PIXELFORMAT_RGBA32, px, 4) != 0) return Color::clear();
  return Color::FromBytes(px[0], px[1], px[2], px[3]);
}

void Renderer::PumpEvents() {
  State& s = S();
  if (!s.videoStarted) return;
  SDL_Event e;
  auto toCanvas = [](int x, int y) { return EventSystem::screen().PixelToCanvas({static_cast<float>(x), static_cast<float>(y)}); };
  auto button = [](Uint8 b) {
    return b == SDL_BUTTON_RIGHT ? PointerButton::Right : b == SDL_BUTTON_MIDDLE ? PointerButton::Middle : PointerButton::Left;
  };
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT: platform::Quit(); break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) platform::Quit();
        else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) UpdateMapping();
        else if (e.window.event == SDL_WINDOWEVENT_LEAVE && !EventSystem::pointerDown()) EventSystem::PointerLeave();
        break;
      case SDL_MOUSEBUTTONDOWN: EventSystem::PointerDown(toCanvas(e.button.x, e.button.y), button(e.button.button)); break;
      case SDL_MOUSEBUTTONUP: EventSystem::PointerUp(toCanvas(e.button.x, e.button.y), button(e.button.button)); break;
      case SDL_MOUSEMOTION: EventSystem::PointerMove(toCanvas(e.motion.x, e.motion.y)); break;
      case SDL_MOUSEWHEEL:
        EventSystem::Scroll(EventSystem::pointerPosition(), {static_cast<float>(e.wheel.x), static_cast<float>(e.wheel.y)});
        break;
      case SDL_TEXTINPUT: EventSystem::TypeText(e.text.text); break;
      case SDL_KEYDOWN:
        if (e.key.keysym.sym == SDLK_BACKSPACE) EventSystem::KeyBackspace();
        else if (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) EventSystem::KeySubmit();
        break;
      default: break;
    }
  }
}

}  // namespace qf
