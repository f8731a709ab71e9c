/*
 * Walks the UI tree in item order and turns each image, text, particle system and trail into
 * textured quads or triangles for a Painter. Each drawing function resolves its texture, selects
 * it with a blend mode, then sends geometry already converted to target pixels. Images and text
 * are built in the object's own rect and pass through an Affine, while particles and trails are
 * placed straight from canvas positions. Text layouts are cached on the Text itself and rebuilt
 * when the text, scale, rect or fonts change. Built-in textures are loaded before the first item
 * is drawn, and stand in where a graphic has none.
 */
#include "engine/render/GraphicDraw.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/core/GameObject.h"
#include "engine/core/Time.h"
#include "engine/render/Fonts.h"
#include "engine/resources/Resources.h"
#include "engine/ui/Effects.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/UITree.h"
#include "engine/core/Service.h"

// What each graphic draws, in the primitives of a Painter: no backend calls here.
namespace qf::render {

Painter::Rgba8 Painter::ToRgba8(Color c) {
  // Clamps before rounding, so out-of-range colours saturate instead of wrapping; 0.5 becomes 128.
  auto b = [](float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
  return {b(c.r), b(c.g), b(c.b), b(c.a)};
}

namespace {

// Local (canvas units of an object) -> target pixels.
struct Affine {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  Painter::Point operator()(float x, float y) const { return {a * x + c * y + tx, b * x + d * y + ty}; }
};

struct TextCacheEntry {
  // The values the layout was made for. A fresh entry has a scale of 0, which DrawText rejects
  // before asking for a layout, so it cannot pass for a match.
  uint32_t version = 0;
  float pxPerUnit = 0, rectW = -1, rectH = -1;
  uint64_t fontGeneration = 0;
  render::TextLayout layout;
};

struct DefaultTextures : Service<DefaultTextures, ServiceReset::Keep> {
  std::shared_ptr<Texture2D> white, soft, trail;
};
DefaultTextures& Defaults() { return DefaultTextures::Get(); }

// Does not return null: if the resource is absent, a 2x2 texture with every byte at 255 takes its
// place.
std::shared_ptr<Texture2D> Builtin(const char* path) {
  auto t = Resources::Load<Texture2D>(path);
  if (!t) {
    t = std::make_shared<Texture2D>(2, 2);
    std::fill(t->pixels.begin(), t->pixels.end(), uint8_t{255});
  }
  return t;
}

Affine AffineOf(const Painter& p, const Transform* t) {
  const ScreenMapping& map = p.mapping();
  // Transforming the origin and the two unit points yields position, rotation and scale in one go,
  // parents included.
  Vector3 o = t->TransformPoint({0, 0, 0});
  Vector3 ex = t->TransformPoint({1, 0, 0}) - o;
  Vector3 ey = t->TransformPoint({0, 1, 0}) - o;
  float k = map.scale();
  Vector2 off = map.offset() + p.shake();
  Affine m;
  m.a = k * ex.x;
  // Canvas y points up and pixel y down, hence the negated y terms. At scale 2 an unrotated object
  // gets a = 2 and d = -2, so a point 10 units above its origin lands 20 pixels higher on the
  // target.
  m.b = -k * ex.y;
  m.c = k * ey.x;
  m.d = -k * ey.y;
  m.tx = off.x + k * o.x;
  m.ty = off.y + k * (map.canvasHeight - o.y);
  return m;
}

Painter::Point CanvasPx(const Painter& p, Vector2 at) {
  Vector2 q = p.mapping().CanvasToPixel(at) + p.shake();
  return {q.x, q.y};
}

// p0 bottom-left, p1 bottom-right, p2 top-right, p3 top-left; v0 is the top of the texture.
void Quad(Painter& p, Painter::Point p0, Painter::Point p1, Painter::Point p2, Painter::Point p3, float u0, float v0,
          float u1, float v1, Painter::Rgba8 c, bool upright = false) {
  const Painter::Vertex q[4] = {{p0, c, {u0, v1}}, {p1, c, {u1, v1}}, {p2, c, {u1, v0}}, {p3, c, {u0, v0}}};
  p.Quad(q, upright);
}

void LocalQuad(Painter& p, const Affine& m, float x0, float y0, float x1, float y1, float u0, float v0, float u1,
               float v1, Painter::Rgba8 c) {
  // Drops empty and inverted rects, so callers may pass cells of zero width or height.
  if (x1 <= x0 || y1 <= y0) return;
  // True only without rotation, skew or mirroring. The exact comparison with 0 is deliberate in
  // effect: the slightest tilt makes the quad count as not upright.
  const bool upright = m.b == 0 && m.c == 0 && m.a > 0 && m.d < 0;
  Quad(p, m(x0, y0), m(x1, y0), m(x1, y1), m(x0, y1), u0, v0, u1, v1, c, upright);
}

// Scratch geometry for fans and trails, kept between frames so drawing allocates nothing.
std::vector<Painter::Vertex>& ScratchVerts() {
  // One shared buffer, emptied by each call: a caller must be finished with its geometry before
  // the next fan or trail starts.
  static std::vector<Painter::Vertex> v;
  v.clear();
  return v;
}
std::vector<int>& ScratchIndices() {
  static std::vector<int> v;
  v.clear();
  return v;
}

// --- images ---

struct UvRect {
  float u0, v0, u1, v1;  // v0 top
};

UvRect SpriteUv(const Sprite* sp, const Texture2D& tex) {
  if (!sp) return {0, 0, 1, 1};
  float tw = static_cast<float>(tex.width), th = static_cast<float>(tex.height);
  // Sprite rects are in texture pixels counted from the top. In a 64x64 texture, a 16x16 sprite at
  // (32, 0) gets u from 0.5 to 0.75 and v from 0 to 0.25.
  return {sp->rect.x / tw, sp->rect.y / th, (sp->rect.x + sp->rect.width) / tw, (sp->rect.y + sp->rect.height) / th};
}

// A fan over the part of the rect swept from angle a0 through `sweep` degrees (negative: clockwise)
// around the centre (normalised rect coordinates).
void RadialFan(Painter& p, const Affine& m, Rect r, UvRect uv, Vector2 centre, float a0, float sweep, Painter::Rgba8 col) {
  if (std::fabs(sweep) < 1e-3f) return;
  Vector2 c{r.x + centre.x * r.width, r.y + centre.y * r.height};
  // Casts a ray from the centre and returns where it leaves the rect, taking the nearest edge.
  // Directions almost parallel to an edge ignore it: with the centre on the bottom edge, the tiny
  // negative sine at 180 degrees would otherwise give distance 0 and collapse the point onto the
  // centre.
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
  // Room for the start, four corners and the end.
  float stops[6] = {0};
  size_t nStops = 1;
  Vector2 corners[4] = {{r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height}, {r.x, r.y + r.height}};
  for (auto k : corners) {
    Vector2 v = k - c;
    // In a 90 degree fill the centre is itself a corner, which has no direction and needs no stop.
    if (v.sqrMagnitude() < 1e-6f) continue;
    float deg = std::atan2(v.y, v.x) * kRad2Deg;
    // Distance from the start to the corner, measured in the sweep's direction; the 720 keeps the
    // fmod argument positive. For a square swept from 270 by -180, the corner at -135 gives 45 and
    // the one at 135 gives 135, while those at 45 and -45 give 225 and 315 and are left out.
    float d = std::fmod(dir * (deg - a0) + 720.f, 360.f);
    // Corners at either end of the sweep are skipped, since the end stops already cover them.
    // Without the corners in between, the fan would cut straight across them.
    if (d > 1e-3f && d < span - 1e-3f) stops[nStops++] = d;
  }
  stops[nStops++] = span;
  // Insertion sort: at most six stops, and g++ 12 misreads std::sort's bounds on a small array.
  for (size_t i = 1; i < nStops; ++i)
    for (size_t j = i; j > 0 && stops[j] < stops[j - 1]; --j) std::swap(stops[j], stops[j - 1]);
  auto uvAt = [&](Vector2 p, float& u, float& v) {
    float fx = r.width > 0 ? (p.x - r.x) / r.width : 0, fy = r.height > 0 ? (p.y - r.y) / r.height : 0;
    u = uv.u0 + (uv.u1 - uv.u0) * fx;
    // The rect's bottom edge takes v1 and its top edge v0, because v runs downwards.
    v = uv.v1 + (uv.v0 - uv.v1) * fy;
  };
  auto& verts = ScratchVerts();
  auto& idx = ScratchIndices();
  float u, v;
  uvAt(c, u, v);
  verts.push_back({m(c.x, c.y), col, {u, v}});
  for (size_t k = 0; k < nStops; ++k) {
    Vector2 at = hit(a0 + dir * stops[k]);
    uvAt(at, u, v);
    verts.push_back({m(at.x, at.y), col, {u, v}});
  }
  // Vertex 0 is the centre and the rim follows in sweep order, so each pair of neighbours closes
  // one triangle: four stops make three triangles.
  for (size_t i = 1; i < nStops; ++i) {
    idx.push_back(0);
    idx.push_back(static_cast<int>(i));
    idx.push_back(static_cast<int>(i) + 1);
  }
  p.Triangles(verts.data(), static_cast<int>(verts.size()), idx.data(), static_cast<int>(idx.size()));
}

void DrawImage(Painter& p, const Image& img, float groupAlpha) {
  auto* rt = img.rectTransform();
  if (!rt) return;
  Rect r = rt->rect();
  if (r.width <= 0 || r.height <= 0) return;
  Color c = img.drawColor();
  c.a *= groupAlpha;
  // This is about half an 8-bit alpha step, too faint to be worth a draw.
  if (c.a <= 0.002f) return;
  const Sprite* sp = img.sprite().get();
  // An image without a sprite or texture becomes a plain rect in its own colour.
  const Texture2D& tex = sp && sp->texture ? *sp->texture : WhiteTexture();
  Painter::Tex t = p.Texture(tex);
  if (!t) return;
  p.Use(t, Painter::Blend::Alpha);
  Affine m = AffineOf(p, rt);
  Painter::Rgba8 col = Painter::ToRgba8(c);
  UvRect uv = SpriteUv(sp, tex);

  // Shrinks the rect to the sprite's proportions, and the pivot decides how the spare room is
  // shared. A square sprite in a 200x100 rect becomes 100 wide and, with a pivot of 0.5, moves
  // right by 50.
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
      // Without a border there is nothing to slice, so the plain quad after the switch is drawn.
      if (!sp || sp->border.empty()) break;
      // Converts border pixels to canvas units: at 200 pixels per unit a 20 pixel border is 10
      // units wide.
      float unit = 100.f / (sp->pixelsPerUnit > 0 ? sp->pixelsPerUnit : 100.f);
      float l = sp->border.left * unit, b = sp->border.bottom * unit, rr = sp->border.right * unit, tp = sp->border.top * unit;
      // Opposite borders that do not fit shrink in proportion so they meet instead of overlapping.
      // Borders of 30 and 10 in a width of 20 become 15 and 5.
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
      // Texture positions use the unshrunk border, so squeezed corners still show their whole
      // artwork.
      float us[4] = {uv.u0, uv.u0 + sp->border.left / tw, uv.u1 - sp->border.right / tw, uv.u1};
      float vs[4] = {uv.v1, uv.v1 - sp->border.bottom / th, uv.v0 + sp->border.top / th, uv.v0};  // bottom to top
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
          if (i == 1 && j == 1 && !img.fillCenter()) continue;
          // Rows run from bottom to top, so the upper edge of row j takes its v from vs[j + 1].
          LocalQuad(p, m, xs[i], ys[j], xs[i + 1], ys[j + 1], us[i], vs[j + 1], us[i + 1], vs[j], col);
        }
      return;
    }
    case Image::Type::Filled: {
      float f = img.fillAmount();
      if (f <= 0) return;
      switch (img.fillMethod()) {
        case Image::FillMethod::Horizontal: {
          float x0 = r.x, x1 = r.x + r.width, u0 = uv.u0, u1 = uv.u1;
          // Origin 1 fills from the right, other values from the left. Rect and u range are cut by
          // the same fraction, so the picture is uncovered rather than squashed: at 0.25 a 200
          // wide image shows its last 50 units.
          if (img.fillOrigin() == 1) {
            x0 = x1 - r.width * f;
            u0 = u1 - (uv.u1 - uv.u0) * f;
          } else {
            x1 = x0 + r.width * f;
            u1 = u0 + (uv.u1 - uv.u0) * f;
          }
          LocalQuad(p, m, x0, r.y, x1, r.y + r.height, u0, uv.v0, u1, uv.v1, col);
          return;
        }
        case Image::FillMethod::Vertical: {
          float y0 = r.y, y1 = r.y + r.height, vTop = uv.v0, vBottom = uv.v1;
          // Origin 1 fills downwards from the top edge, other values upwards from the bottom.
          if (img.fillOrigin() == 1) {
            y0 = y1 - r.height * f;
            vBottom = vTop + (uv.v1 - uv.v0) * f;
          } else {
            y1 = y0 + r.height * f;
            vTop = vBottom - (uv.v1 - uv.v0) * f;
          }
          LocalQuad(p, m, r.x, y0, r.x + r.width, y1, uv.u0, vTop, uv.u1, vBottom, col);
          return;
        }
        default: {
          // Indexed by fill origin. Angles are in degrees, counter-clockwise from the right, and
          // each entry is the lower end of the span. For Radial180, origin 0 puts the centre on
          // the bottom edge and covers 0 to 180.
          static const float lo360[4] = {-90, 0, 90, 180}, lo180[4] = {0, -90, 180, 90}, lo90[4] = {0, -90, 180, 90};
          static const Vector2 c180[4] = {{0.5f, 0}, {0, 0.5f}, {0.5f, 1}, {1, 0.5f}};
          static const Vector2 c90[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
          // Keeps an out-of-range origin inside the four-entry tables.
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
            LocalQuad(p, m, r.x, r.y, r.x + r.width, r.y + r.height, uv.u0, uv.v0, uv.u1, uv.v1, col);
            return;
          }
          // Clockwise fills start at the upper end and sweep back. Radial90 with origin 0 and half
          // filled runs from 90 down to 45, the other direction from 0 up to 45.
          if (img.fillClockwise())
            RadialFan(p, m, r, uv, centre, lo + span, -span * f, col);
          else
            RadialFan(p, m, r, uv, centre, lo, span * f, col);
          return;
        }
      }
    }
    default:
      break;
  }
  LocalQuad(p, m, r.x, r.y, r.x + r.width, r.y + r.height, uv.u0, uv.v0, uv.u1, uv.v1, col);
}

// --- text ---

const TextLayout& LayoutFor(const Text& t, Rect r, float ppu) {
  // The cast is unchecked, so renderCache must hold nothing but a TextCacheEntry. The Text keeps
  // the entry alive, which is what lets a reference to its layout be returned.
  auto cache = std::static_pointer_cast<TextCacheEntry>(t.renderCache);
  if (!cache) {
    cache = std::make_shared<TextCacheEntry>();
    t.renderCache = cache;
  }
  // The generation matters as much as the text: a cached layout holds font pointers that CloseAll
  // has closed.
  if (cache->version == t.version() && cache->pxPerUnit == ppu && cache->rectW == r.width && cache->rectH == r.height &&
      cache->fontGeneration == Fonts::generation())
    return cache->layout;
  float wrap = t.horizontalOverflow() == HorizontalWrapMode::Wrap ? r.width * ppu : 0;
  if (t.resizeTextForBestFit()) {
    int hi = std::max(t.resizeTextMaxSize, t.resizeTextMinSize), lo = std::max(1, t.resizeTextMinSize);
    // Tries sizes from largest to smallest, with a full layout for each, and stops at the first
    // that fits. If none does, the layout of the smallest size stays in the cache. Width is
    // checked only without wrapping, since wrapping already limits it.
    for (int size = hi; size >= lo; --size) {
      Fonts::Layout(t, ppu, wrap, cache->layout, size);
      bool fits = cache->layout.height <= r.height * ppu + 0.5f && (wrap > 0 || cache->layout.width <= r.width * ppu + 0.5f);
      if (fits) break;
    }
  } else {
    Fonts::Layout(t, ppu, wrap, cache->layout);
  }
  cache->version = t.version();
  cache->fontGeneration = Fonts::generation();
  cache->pxPerUnit = ppu;
  cache->rectW = r.width;
  cache->rectH = r.height;
  return cache->layout;
}

// Draws the whole layout once, shifted by offset. An override colour replaces markup colours too,
// so shadows come out in a single colour.
void DrawTextPieces(Painter& painter, const Text& t, const TextLayout& layout, const Affine& m, Rect r, float ppu, Vector2 offset,
                    const Color* override, float alpha) {
  float blockH = layout.height / ppu;
  // Alignment counts through a 3x3 grid row by row: 5 gives row 1 and column 2, which is middle
  // right.
  int va = static_cast<int>(t.alignment()) / 3, ha = static_cast<int>(t.alignment()) % 3;
  float top = va == 0 ? r.y + r.height : va == 1 ? r.y + r.height / 2 + blockH / 2 : r.y + blockH;
  top += offset.y;
  Color base = t.drawColor();
  bool first = true;
  for (const auto& line : layout.lines) {
    float lh = line.height / ppu;
    // Truncation drops whole lines from the first that reaches below the rect by more than half a
    // unit. The first line is exempt, so a rect that is too low still shows some text.
    if (!first && t.verticalOverflow() == VerticalWrapMode::Truncate && top - lh < r.y - 0.5f) break;
    first = false;
    float lw = line.width / ppu;
    float x = (ha == 0 ? r.x : ha == 1 ? r.x + (r.width - lw) / 2 : r.x + r.width - lw) + offset.x;
    for (const auto& p : line.pieces) {
      int tw = 0, th = 0;
      Painter::Tex tex = painter.TextTexture(p, tw, th);
      if (!tex) continue;
      // A markup colour replaces the component's colour but still fades with its alpha.
      Color c = override ? *override : (p.tagged ? Color{p.color.r, p.color.g, p.color.b, p.color.a * base.a} : base);
      c.a *= alpha;
      if (c.a <= 0.002f) continue;
      painter.Use(tex, Painter::Blend::Alpha);
      // Lowers pieces with a smaller ascent so that all share one baseline. With a line ascent of
      // 30 pixels, a font ascent of 18 and 2 pixels per unit, the piece moves down by 6 units.
      float baseline = (line.ascent - static_cast<float>(Fonts::Ascent(p.font))) / ppu;
      float x0 = x + p.x / ppu, y1 = top - baseline;
      LocalQuad(painter, m, x0, y1 - th / ppu, x0 + tw / ppu, y1, 0, 0, 1, 1, Painter::ToRgba8(c));
    }
    top -= lh;
  }
}

// The blinking insertion mark after the text of the focused input field.
void DrawCaret(Painter& p, const Text& t, const TextLayout& layout, const Affine& m, Rect r, float ppu, float groupAlpha) {
  Painter::Tex white = p.White();
  // Visible for the first 530 of every 1060 milliseconds.
  if ((p.millis() / 530) % 2 == 1 || !white) return;
  float h = static_cast<float>(t.fontSize()), w = std::max(2.f / ppu, h * 0.06f);
  float lastW = layout.lines.empty() ? 0 : layout.lines.back().width / ppu;
  // Empty text has no lines to measure, so a line of 1.2 times the font size takes their place.
  float blockH = layout.lines.empty() ? h * 1.2f : layout.height / ppu;
  float lastH = layout.lines.empty() ? h * 1.2f : layout.lines.back().height / ppu;
  int va = static_cast<int>(t.alignment()) / 3, ha = static_cast<int>(t.alignment()) % 3;
  float top = va == 0 ? r.y + r.height : va == 1 ? r.y + r.height / 2 + blockH / 2 : r.y + blockH;
  // The block's bottom plus the last line's height gives the top of the last line.
  float lineTop = top - blockH + lastH;
  float x = (ha == 0 ? r.x : ha == 1 ? r.x + (r.width - lastW) / 2 : r.x + r.width - lastW) + lastW + w;
  Color c = t.drawColor();
  c.a *= groupAlpha;
  p.Use(white, Painter::Blend::Alpha);
  // Centres a bar as tall as the font size within the last line: a height of 24 and a size of 20
  // leave 2 units above and below.
  LocalQuad(p, m, x, lineTop - lastH + (lastH - h) / 2, x + w, lineTop - (lastH - h) / 2, 0, 0, 1, 1, Painter::ToRgba8(c));
}

void DrawText(Painter& p, const Text& t, float groupAlpha, bool caret) {
  auto* rt = t.rectTransform();
  if (!rt || (t.text().empty() && !caret)) return;
  Rect r = rt->rect();
  float ppu = p.mapping().scale();
  // The layout is in pixels and is divided by this scale throughout, so zero must not get past
  // here.
  if (ppu <= 0) return;
  const TextLayout& layout = LayoutFor(t, r, ppu);
  Affine m = AffineOf(p, rt);
  if (caret) DrawCaret(p, t, layout, m, r, ppu, groupAlpha);
  if (layout.lines.empty()) return;
  // Shadows and outlines are drawn before the text itself and so lie beneath it.
  for (auto& comp : t.gameObject()->components()) {
    auto* sh = dynamic_cast<const Shadow*>(comp.get());
    if (!sh || !sh->enabled()) continue;
    Color ec = sh->effectColor;
    ec.a *= t.drawColor().a;
    Vector2 d = sh->effectDistance;
    if (sh->isOutline()) {
      // An outline is four copies, one shifted towards each diagonal.
      for (Vector2 o : {Vector2{d.x, d.y}, Vector2{-d.x, d.y}, Vector2{d.x, -d.y}, Vector2{-d.x, -d.y}})
        DrawTextPieces(p, t, layout, m, r, ppu, o, &ec, groupAlpha);
    } else {
      DrawTextPieces(p, t, layout, m, r, ppu, d, &ec, groupAlpha);
    }
  }
  DrawTextPieces(p, t, layout, m, r, ppu, {}, nullptr, groupAlpha);
}

// --- effects ---

void DrawParticles(Painter& painter, const ParticleSystem& ps, float groupAlpha) {
  if (ps.particles().empty()) return;
  // Relies on the built-in textures being loaded already, which DrawTree sees to before its first
  // item.
  const Texture2D& tex = ps.material().mainTexture ? *ps.material().mainTexture : *Defaults().soft;
  Painter::Tex t = painter.Texture(tex);
  if (!t) return;
  painter.Use(t, ps.additive ? Painter::Blend::Additive : Painter::Blend::Alpha);
  float k = painter.mapping().scale();
  Color mc = ps.material().color;
  for (const auto& p : ps.particles()) {
    // A particle without a lifetime counts as fully aged and takes the end values.
    float life = p.life > 0 ? std::clamp(p.age / p.life, 0.f, 1.f) : 1.f;
    // Half the side in pixels, as the corners lie at -1 and 1. A size of 10 shrinking to 0.5, at
    // half its life and scale 2, gives 7.5, so the quad is 15 pixels wide.
    float size = p.size * Mathf::LerpUnclamped(1, ps.sizeOverLifetimeEnd, life) * k / 2;
    Color c{p.color.r * mc.r, p.color.g * mc.g, p.color.b * mc.b,
            p.color.a * mc.a * groupAlpha * Mathf::LerpUnclamped(1, ps.alphaOverLifetimeEnd, life)};
    if (size <= 0.1f || c.a <= 0.002f) continue;
    Painter::Point ctr = CanvasPx(painter, ps.ParticleWorldPos(p));
    // The angle is negated because pixel y points down; positive rotation therefore turns
    // counter-clockwise on screen. Both factors already include the size.
    float rad = -p.rotation * kDeg2Rad, cs = std::cos(rad) * size, sn = std::sin(rad) * size;
    auto at = [&](float x, float y) { return Painter::Point{ctr.x + x * cs - y * sn, ctr.y + x * sn + y * cs}; };
    Quad(painter, at(-1, 1), at(1, 1), at(1, -1), at(-1, -1), 0, 0, 1, 1, Painter::ToRgba8(c));
  }
}

// Builds a ribbon with two vertices per point, one on each side of the path. Age runs from 0 to 1
// and sets width, colour and the position along the texture.
void DrawTrail(Painter& p, const TrailRenderer& tr, float groupAlpha) {
  const auto& pts = tr.points();
  if (pts.size() < 2 || tr.time <= 0) return;
  const Texture2D& tex = tr.material().mainTexture ? *tr.material().mainTexture : *Defaults().trail;
  Painter::Tex t = p.Texture(tex);
  if (!t) return;
  p.Use(t, tr.additive ? Painter::Blend::Additive : Painter::Blend::Alpha);
  double now = Time::time();
  Color mc = tr.material().color;
  auto& verts = ScratchVerts();
  auto& idx = ScratchIndices();
  int n = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    // The direction spans both neighbours, which smooths the bends; the end points use their
    // single neighbour.
    size_t a = i == 0 ? 0 : i - 1, b = i + 1 < pts.size() ? i + 1 : i;
    Vector2 dir = pts[b].pos - pts[a].pos;
    // Coinciding points have no direction, so straight up is used instead of normalising a zero
    // vector.
    if (dir.sqrMagnitude() < 1e-6f) dir = {0, 1};
    dir = dir.normalized();
    Vector2 normal{-dir.y, dir.x};
    float age = static_cast<float>(std::clamp((now - pts[i].born) / tr.time, 0.0, 1.0));
    float w = Mathf::LerpUnclamped(tr.startWidth, tr.endWidth, age) / 2;
    Color c = Color::Lerp(tr.startColor, tr.endColor, age);
    c = {c.r * mc.r, c.g * mc.g, c.b * mc.b, c.a * mc.a * groupAlpha};
    Painter::Rgba8 col = Painter::ToRgba8(c);
    Painter::Point p0 = CanvasPx(p, pts[i].pos + normal * w), p1 = CanvasPx(p, pts[i].pos - normal * w);
    verts.push_back({p0, col, {age, 0}});
    verts.push_back({p1, col, {age, 1}});
    if (n > 0) {
      // Joins this pair of vertices to the previous one with two triangles: the second point adds
      // 0, 1, 2 and 1, 3, 2.
      int v = 2 * n;
      for (int q : {v - 2, v - 1, v, v - 1, v + 1, v}) idx.push_back(q);
    }
    ++n;
  }
  p.Triangles(verts.data(), static_cast<int>(verts.size()), idx.data(), static_cast<int>(idx.size()));
}

}  // namespace

void LoadDefaultTextures() {
  DefaultTextures& d = Defaults();
  d.white = Builtin("Sprites/white");
  d.soft = Builtin("Sprites/soft");
  d.trail = Builtin("Sprites/trail");
}

const Texture2D& WhiteTexture() {
  DefaultTextures& d = Defaults();
  // Loads on demand for callers that come before DrawTree. The reference stays good until the
  // textures are loaded again.
  if (!d.white) LoadDefaultTextures();
  return *d.white;
}

void DrawTree(Painter& p, const UITree& tree, const Text* caretText) {
  if (!Defaults().white) LoadDefaultTextures();
  // Matches neither a clip index nor the -1 of an unclipped item, so the first visible item sets
  // the painter's clip; after that it changes only when an item's clip differs.
  int clip = -2;
  for (const UIItem& it : tree.items()) {
    if (it.hidden) continue;
    if (it.clip != clip) {
      p.Clip(it.clip < 0 ? nullptr : &tree.clips()[static_cast<size_t>(it.clip)]);
      clip = it.clip;
    }
    // The static casts trust kind to match the real type behind graphic or effect.
    switch (it.kind) {
      case UIItem::Kind::Image: DrawImage(p, *static_cast<const Image*>(it.graphic), it.alpha); break;
      case UIItem::Kind::Text: {
        const auto* txt = static_cast<const Text*>(it.graphic);
        DrawText(p, *txt, it.alpha, txt == caretText);
        break;
      }
      case UIItem::Kind::Particles: DrawParticles(p, *static_cast<const ParticleSystem*>(it.effect), it.alpha); break;
      case UIItem::Kind::Trail: DrawTrail(p, *static_cast<const TrailRenderer*>(it.effect), it.alpha); break;
      case UIItem::Kind::Other: break;
    }
  }
}

}  // namespace qf::render
