/*
 * Owns the SDL window or offscreen surface and turns the scene's UI tree into pixels, all through
 * one process-wide State. DrawFrame refreshes the canvas-to-pixel mapping, walks the tree through
 * SdlPainter, which batches geometry or blits upright quads, and then presents or flushes. Image
 * textures live in slots on their Texture2D and text textures in a cache here; generation and
 * textEpoch tell holders when such a handle has died. Init must succeed before anything is drawn,
 * and PumpEvents feeds window input to the EventSystem through the mapping that UpdateMapping
 * keeps current.
 */
#include "engine/render/Renderer.h"

#include "engine/replay/Replay.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/core/Time.h"
#include "engine/platform/Platform.h"
#include "engine/render/Fonts.h"
#include "engine/render/GraphicDraw.h"
#include "engine/resources/Resources.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/UITree.h"
#include "engine/ui/Widgets.h"
#include "engine/core/Service.h"

namespace qf {
namespace {

// One cached rendered string: its size in pixels and, in lastUsed, the framesDrawn value when it
// was last asked for, which TrimTextCache reads as its age.
struct TextTex {
  SDL_Texture* tex = nullptr;
  int w = 0, h = 0;
  int64_t lastUsed = 0;
};

// Kept across resets: the window and the renderer belong to the process.
struct State : Service<State, ServiceReset::Keep> {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Surface* surface = nullptr;  // headless target
  bool windowed = false;
  bool drawEveryFrame = false;
  bool videoStarted = false;
  // Size in output pixels. UpdateMapping overwrites it with what the renderer reports, so on a
  // high-density screen it can exceed the size that was asked for. 0 means not chosen yet, and
  // OpenTarget then picks one from the screen.
  int w = 540, h = 960;
  // Names the current renderer. It rises on every open and close, so a texture slot stamped with
  // an older value holds a dead handle that must be neither used nor destroyed.
  uint64_t generation = 1;
  Color clear = Color::FromBytes(20, 22, 30);
  std::string title = "Quillfern";
  // Negative while no Draw hook is registered; Init and Shutdown rely on this to add it once and
  // remove it once.
  Engine::HookId hook = -1;
  // Counts frames and also serves as the clock of the text cache.
  int64_t framesDrawn = 0;
  ScreenMapping map;
  Vector2 shake;       // pixels of the frame being drawn
  Vector2 shakeUnits;  // canvas units, as the game set it
  // The pending batch: all of its triangles share batchTex and batchBlend, and idx points into
  // verts. Flush draws and empties both.
  std::vector<SDL_Vertex> verts;
  std::vector<int> idx;
  SDL_Texture* batchTex = nullptr;
  SDL_BlendMode batchBlend = SDL_BLENDMODE_BLEND;
  std::unordered_map<std::string, TextTex> texts;
  uint64_t textEpoch = 1;  // bumped when text textures are dropped
  SDL_Texture* whiteTex = nullptr;  // solid fills are drawn as rects
  // A window on the software renderer draws at most kSoftwareDrawWidth wide into this texture,
  // which is then scaled up to the window: the software rasteriser holds 60 frames a second there.
  SDL_Texture* lowTarget = nullptr;
  int lowW = 0, lowH = 0;
  bool software = false;
  std::string rendererName;
};

State& S() { return State::Get(); }

// --- textures ---

void ReleaseSlot(Texture2D::GpuSlot& slot) {
  State& s = S();
  if (slot.handle && slot.generation == s.generation && s.renderer) SDL_DestroyTexture(static_cast<SDL_Texture*>(slot.handle));
  slot.handle = nullptr;
}

// Returns the image's texture for the current renderer. A matching version returns the handle as
// it is, a new version of the same size is copied into the existing texture, and a changed size or
// a new renderer makes a fresh one. Null means the image has no usable pixels or SDL could not
// create the texture.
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
  // Four bytes per pixel: a 64 x 64 image needs 16384 bytes. With fewer, SDL would read past the
  // end of the buffer.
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

// Finds or renders a string in white, so that colour can be applied when drawing. The returned
// pointer stays good while other strings are added, because unordered_map does not move its
// elements; it dies when the entry is erased, which textEpoch signals. A failed render returns
// null and is not cached, so the next call tries again.
TextTex* TextTexture(TTF_Font* font, const std::string& text) {
  State& s = S();
  // The key is the raw bytes of the font pointer followed by the text. The pointer part has a
  // fixed length, so two different pairs cannot give the same key. It also means the cache must be
  // emptied before fonts are closed, since a later font could get the same address.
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

// The frame rate in the top left corner (QF_SHOW_FPS=1): the median over the last second of frames,
// updated twice a second, drawn over everything and taking no touches.
void DrawFrameRate() {
  State& s = S();
  static const bool on = [] {
    const char* v = std::getenv("QF_SHOW_FPS");
    return v && std::string(v) == "1";
  }();
  if (!on || !s.windowed) return;
  static uint64_t shownAt = 0;
  static std::string shown = "-- fps";
  uint64_t now = SDL_GetTicks64();
  if (now - shownAt >= 500) {
    shownAt = now;
    std::vector<double> iv = Engine::Get().FrameIntervalsMs();
    if (iv.size() > 60) iv.erase(iv.begin(), iv.end() - 60);
    if (!iv.empty()) {
      // Only the middle element has to be in place, so a partial sort is enough. With 60 intervals
      // that is index 30; a value of 16.7 ms there shows as "60 fps", and a single long frame
      // hardly moves it.
      std::nth_element(iv.begin(), iv.begin() + static_cast<std::ptrdiff_t>(iv.size() / 2), iv.end());
      double mid = iv[iv.size() / 2];
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.0f fps", mid > 0 ? 1000.0 / mid : 0.0);
      shown = buf;
    }
  }
  int px = std::max(12, s.h / 60);
  TTF_Font* font = render::Fonts::Get(false, px, true, false);
  TextTex* t = font ? TextTexture(font, shown) : nullptr;
  if (!t) return;
  SDL_Rect bg{4, 4, t->w + 8, t->h + 4};
  SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 160);
  SDL_RenderFillRect(s.renderer, &bg);
  SDL_SetTextureColorMod(t->tex, 120, 255, 120);
  SDL_Rect dst{8, 6, t->w, t->h};
  SDL_RenderCopy(s.renderer, t->tex, nullptr, &dst);
  // The texture stays in the shared cache, so the green tint is taken off again for later users.
  SDL_SetTextureColorMod(t->tex, 255, 255, 255);
}

// Does nothing below 1024 strings, then drops those not used for more than 120 frames. It runs
// after the frame is drawn, when strings just used have age 0 and stay. Each erase bumps
// textEpoch, so text pieces holding a TextTex pointer look it up again instead of following a dead
// one.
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
  // SDL takes the blend mode from the texture itself, so it is set only after the flush: triangles
  // queued with the same texture and another blend keep theirs.
  if (tex) SDL_SetTextureBlendMode(tex, blend);
}

SDL_Color ToSdl(Color c) {
  auto b = render::Painter::ToRgba8(c);
  return {b.r, b.g, b.b, b.a};
}
SDL_Color ToSdl(render::Painter::Rgba8 c) { return {c.r, c.g, c.b, c.a}; }
SDL_Vertex ToSdl(const render::Painter::Vertex& v) { return {{v.pos.x, v.pos.y}, ToSdl(v.color), {v.uv.x, v.uv.y}}; }

// Canvas point to target pixels with the shake added, so a mask moves together with the content it
// clips.
SDL_FPoint CanvasPx(Vector2 p) {
  State& s = S();
  Vector2 q = s.map.CanvasToPixel(p) + s.shake;
  return {q.x, q.y};
}

void SetClip(const Rect* c);

// The SDL backend of the graphics: batched SDL_RenderGeometry, with upright quads as rect copies
// and fills (much faster than triangles in the software renderer).
class SdlPainter final : public render::Painter {
 public:
  Tex Texture(const Texture2D& t) override { return Upload(t); }
  Tex White() override { return S().whiteTex; }
  Tex TextTexture(const render::TextPiece& p, int& w, int& h) override {
    State& s = S();
    TextTex* tt = nullptr;
    // The piece remembers its cache entry with the epoch it was found in. While the epoch stands,
    // no entry has been erased and the pointer can be followed without building a key. The entry's
    // lastUsed is still refreshed here, or TrimTextCache would drop text that is on screen.
    if (p.texture && p.epoch == s.textEpoch) {
      tt = static_cast<TextTex*>(p.texture);
      tt->lastUsed = s.framesDrawn;
    } else {
      tt = qf::TextTexture(p.font, p.text);
      p.texture = tt;
      p.epoch = s.textEpoch;
    }
    if (!tt) return nullptr;
    w = tt->w;
    h = tt->h;
    return tt->tex;
  }
  void Use(Tex tex, Blend blend) override {
    qf::Use(static_cast<SDL_Texture*>(tex), blend == Blend::Additive ? SDL_BLENDMODE_ADD : SDL_BLENDMODE_BLEND);
  }
  void Quad(const Vertex (&q)[4], bool upright) override {
    State& s = S();
    // An upright quad is fully described by its top left (q[3]) and bottom right (q[1]) corners,
    // and q[0]'s colour is used for the whole of it. Rotated quads, and those without a texture,
    // go to the triangle batch below.
    if (upright && s.batchTex) {
      SDL_FPoint tl{q[3].pos.x, q[3].pos.y}, br{q[1].pos.x, q[1].pos.y};
      SDL_FRect dst{tl.x, tl.y, br.x - tl.x, br.y - tl.y};
      const float u0 = q[3].uv.x, v0 = q[3].uv.y, u1 = q[1].uv.x, v1 = q[1].uv.y;
      const Rgba8 c = q[0].color;
      // This quad bypasses the batch, so triangles queued earlier must be drawn first to stay
      // underneath it.
      Flush();
      if (s.batchTex == s.whiteTex) {
        SDL_SetRenderDrawBlendMode(s.renderer, s.batchBlend);
        SDL_SetRenderDrawColor(s.renderer, c.r, c.g, c.b, c.a);
        SDL_RenderFillRectF(s.renderer, &dst);
        return;
      }
      int tw = 0, th = 0;
      SDL_QueryTexture(s.batchTex, nullptr, nullptr, &tw, &th);
      // Both edges are rounded and the size is taken as their difference, so neighbouring slices
      // meet at the same texel. With tw = 64, u0 = 0.25 and u1 = 0.75 give x = 16 and a width of
      // 48 - 16 = 32.
      SDL_Rect src{static_cast<int>(std::lround(u0 * tw)), static_cast<int>(std::lround(v0 * th)), 0, 0};
      src.w = static_cast<int>(std::lround(u1 * tw)) - src.x;
      src.h = static_cast<int>(std::lround(v1 * th)) - src.y;
      // Less than one texel after rounding, or coordinates that run backwards: nothing is drawn.
      if (src.w <= 0 || src.h <= 0) return;
      SDL_SetTextureColorMod(s.batchTex, c.r, c.g, c.b);
      SDL_SetTextureAlphaMod(s.batchTex, c.a);
      SDL_RenderCopyF(s.renderer, s.batchTex, &src, &dst);
      return;
    }
    // Indices are relative to the shared vertex list. With 4 vertices already queued base is 4,
    // and the quad becomes triangles 4, 5, 6 and 4, 6, 7.
    int base = static_cast<int>(s.verts.size());
    for (const Vertex& v : q) s.verts.push_back(ToSdl(v));
    for (int i : {0, 1, 2, 0, 2, 3}) s.idx.push_back(base + i);
  }
  void Triangles(const Vertex* v, int nv, const int* idx, int ni) override {
    State& s = S();
    int base = static_cast<int>(s.verts.size());
    for (int i = 0; i < nv; ++i) s.verts.push_back(ToSdl(v[i]));
    for (int i = 0; i < ni; ++i) s.idx.push_back(base + idx[i]);
  }
  void Clip(const Rect* canvasRect) override { SetClip(canvasRect); }
  const ScreenMapping& mapping() const override { return S().map; }
  Vector2 shake() const override { return S().shake; }
  uint64_t millis() const override { return SDL_GetTicks64(); }
};

SdlPainter& Backend() {
  static SdlPainter p;
  return p;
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
  // The size used until a root named "Canvas" with a Canvas component and a positive size is
  // found; only the first such root is looked at.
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
  // The game's screen shake, in canvas units (y up), as window pixels (y down).
  s.shake = {s.shakeUnits.x * s.map.scale(), -s.shakeUnits.y * s.map.scale()};
}

// Flushes first, because queued triangles belong to the previous clip. Canvas y points up and
// pixel y down, so the rect's top left pixel comes from y + height. Edges are rounded rather than
// the size, which keeps adjoining masks free of gaps.
void SetClip(const Rect* clip) {
  State& s = S();
  Flush();
  if (!clip) {
    SDL_RenderSetClipRect(s.renderer, nullptr);
    return;
  }
  const Rect& c = *clip;
  SDL_FPoint tl = CanvasPx({c.x, c.y + c.height}), br = CanvasPx({c.x + c.width, c.y});
  int x0 = static_cast<int>(std::lround(tl.x)), y0 = static_cast<int>(std::lround(tl.y));
  int x1 = static_cast<int>(std::lround(br.x)), y1 = static_cast<int>(std::lround(br.y));
  SDL_Rect rect{x0, y0, x1 - x0, y1 - y0};
  if (rect.w <= 0 || rect.h <= 0) rect = {-10, -10, 1, 1};  // nothing visible
  SDL_RenderSetClipRect(s.renderer, &rect);
}

// An OpenGL renderer over Mesa's software rasterisers (no graphics card, or a virtual screen) fills
// pixels on the CPU as the software renderer does: it gets the same smaller drawing size.
bool RasterisesOnTheCpu(const std::string& rendererName) {
  if (rendererName.rfind("opengl", 0) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned int);
  auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* name = get ? get(0x1F01 /* GL_RENDERER */) : nullptr;
  if (!name) return false;
  std::string text(reinterpret_cast<const char*>(name));
  for (const char* cpu : {"llvmpipe", "softpipe", "swrast", "SWR"})
    if (text.find(cpu) != std::string::npos) return true;
  return false;
}

// Creates the window or surface and its renderer from s.windowed, s.w and s.h. On failure it
// returns false and may leave some of them made; CloseTarget copes with such a partial state.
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
    // The software renderer draws into the window's surface; by default SDL hands that surface to
    // the screen through an OpenGL renderer, which on a machine without a graphics card (Mesa's
    // software rasteriser) costs more than the drawing. The plain copy to the screen is cheaper.
    // Default priority: an SDL_FRAMEBUFFER_ACCELERATION in the environment still wins.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    // SDL sends each draw to the renderer at once when SDL_RENDER_DRIVER names one; batched, an
    // OpenGL renderer gets far fewer calls. (The frame is drawn and read back through SDL only.)
    SDL_SetHintWithPriority(SDL_HINT_RENDER_BATCHING, "1", SDL_HINT_DEFAULT);
    if (s.w <= 0 || s.h <= 0) {
      // Portrait, as tall as the screen allows.
      SDL_Rect usable{0, 0, 1080, 1920};
      if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, 600, 1000};
      // Takes 90% of the usable height at 9:16, then limits the width if that is too wide. A
      // usable 1920 x 1080 gives 546 x 972; a usable 1080 x 2400 first gives 1215 x 2160, over the
      // 972 limit, and ends as 972 x 1728.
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
    // Without an accelerated renderer the window still opens, drawn on the CPU; s.software then
    // makes LowTarget reduce the drawing size.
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
  SDL_RendererInfo info{};
  s.rendererName = SDL_GetRendererInfo(s.renderer, &info) == 0 && info.name ? info.name : "unknown";
  s.software = !s.windowed || (info.flags & SDL_RENDERER_SOFTWARE) != 0 || s.rendererName == "software" ||
               RasterisesOnTheCpu(s.rendererName);
  return true;
}

// The texture a window frame is drawn into, or null to draw straight into the window.
SDL_Texture* LowTarget() {
  State& s = S();
  if (!s.windowed || !s.software || s.w <= Renderer::kSoftwareDrawWidth) return nullptr;
  int lw = Renderer::kSoftwareDrawWidth;
  int lh = std::max(16, static_cast<int>(std::lround(static_cast<double>(s.h) * lw / s.w)));
  if (s.lowTarget && (lw != s.lowW || lh != s.lowH)) {
    SDL_DestroyTexture(s.lowTarget);
    s.lowTarget = nullptr;
  }
  if (!s.lowTarget) {
    s.lowTarget = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, lw, lh);
    if (!s.lowTarget) return nullptr;  // drawn at full size, as before
    // Twice the size (the 1080-wide window) is a plain doubling of each pixel, far cheaper than
    // filtering and as sharp; other sizes are filtered.
    bool doubled = lw * 2 == s.w && lh * 2 == s.h;
    SDL_SetTextureScaleMode(s.lowTarget, doubled ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
    s.lowW = lw;
    s.lowH = lh;
  }
  return s.lowTarget;
}

// Also valid after a failed or partial open. Text textures are destroyed while their renderer
// still exists, and the renderer goes before the surface or window it draws into. The raw texture
// pointers are cleared so that the next target cannot pick up one of the old renderer's.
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
  s.lowTarget = nullptr;  // went with its renderer
  ++s.generation;  // every uploaded texture now belongs to a renderer that is gone
}

// Set during static initialisation, so the texture release and text measuring hooks are in place
// without Init having run.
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
  render::LoadDefaultTextures();
  s.drawEveryFrame = o.windowed;
  if (s.hook < 0)
    s.hook = Engine::Get().AddHook(Engine::Phase::Draw, [] {
      // Both conditions are tested at each Draw phase, so SetDrawEveryFrame takes effect without
      // adding or removing the hook.
      if (S().drawEveryFrame && S().renderer) DrawFrame();
    });
  // Gives input and layout a valid mapping before the first frame is drawn.
  UpdateMapping();
  return true;
}

// CloseTarget empties the text cache before the fonts are closed, as its keys hold font pointers.
// The video subsystem is quit only if OpenTarget started it, so a second call does no harm.
void Renderer::Shutdown() {
  State& s = S();
  if (s.hook >= 0) Engine::Get().RemoveHook(s.hook);
  s.hook = -1;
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
std::string Renderer::rendererName() { return S().rendererName; }
int Renderer::drawWidth() { return LowTarget() ? S().lowW : S().w; }
int Renderer::drawHeight() { return LowTarget() ? S().lowH : S().h; }
void Renderer::SetDrawEveryFrame(bool on) { S().drawEveryFrame = on; }
void Renderer::SetFontPaths(const std::filesystem::path& latin, const std::filesystem::path& cjk) {
  // Cached strings are keyed by font pointer and show the old glyphs, so they go before the paths
  // change.
  ClearTextCache();
  render::Fonts::SetPaths(latin, cjk);
}

// Before Init this only records the size. A window is resized through SDL and the real size read
// back. An offscreen surface cannot grow, so its target is closed and opened anew; the raised
// generation makes each image upload again when it is next drawn.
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

void Renderer::SetShake(Vector2 canvasUnits) { S().shakeUnits = canvasUnits; }
Vector2 Renderer::shake() { return S().shakeUnits; }

void Renderer::DrawFrame() {
  State& s = S();
  if (!s.renderer) return;
  UpdateMapping();
  // Counted before drawing, so text used in this frame carries the current number and has age 0
  // when TrimTextCache runs.
  ++s.framesDrawn;
  SDL_Texture* low = LowTarget();
  if (low) {
    SDL_SetRenderTarget(s.renderer, low);
    // Only the drawing mapping shrinks to the low target; EventSystem keeps window coordinates, so
    // input is unaffected. The shake is in pixels and shrinks as well: 20 pixels in a 1080-wide
    // window become 10 at 540.
    s.map.windowWidth = s.lowW;
    s.map.windowHeight = s.lowH;
    s.shake = s.shake * (static_cast<float>(s.lowW) / static_cast<float>(s.w));
  }
  SDL_RenderSetClipRect(s.renderer, nullptr);
  SDL_Color bg = ToSdl(s.clear);
  SDL_SetRenderDrawColor(s.renderer, bg.r, bg.g, bg.b, 255);
  SDL_RenderClear(s.renderer);
  UITree& tree = UITree::Scene();
  tree.BuildIfChanged();
  // Forgets last frame's batch state. The white texture is looked up before the tree is drawn,
  // because Quad compares batchTex with it to choose a plain fill.
  s.batchTex = nullptr;
  s.batchBlend = SDL_BLENDMODE_BLEND;
  s.whiteTex = Upload(render::WhiteTexture());
  const Text* caretText = nullptr;
  if (GameObject* sel = EventSystem::currentSelectedGameObject())
    if (auto* field = sel->GetComponent<InputField>(); field && field->isFocused() && s.windowed)
      caretText = field->textComponent();
  render::DrawTree(Backend(), tree, caretText);
  Flush();
  SDL_RenderSetClipRect(s.renderer, nullptr);
  if (low) {
    SDL_SetRenderTarget(s.renderer, nullptr);
    SDL_RenderCopy(s.renderer, low, nullptr, nullptr);
    // Puts back the full-size mapping and shake that were replaced for the low target.
    UpdateMapping();
  }
  DrawFrameRate();
  TrimTextCache();
  if (s.windowed) SDL_RenderPresent(s.renderer);
  else SDL_RenderFlush(s.renderer);
}

// Draws a fresh frame and reads it back. The PNG is always s.w x s.h, and false comes with a
// warning in the log.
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

// x and y count from the top left in output pixels. Outside the picture, without a renderer or
// when the read fails, the result is the clear colour of Color::clear().
Color Renderer::ReadPixel(int x, int y) {
  State& s = S();
  if (!s.renderer || x < 0 || y < 0 || x >= s.w || y >= s.h) return Color::clear();
  uint8_t px[4] = {0, 0, 0, 0};
  SDL_Rect r{x, y, 1, 1};
  if (SDL_RenderReadPixels(s.renderer, &r, SDL_PIXELFORMAT_RGBA32, px, 4) != 0) return Color::clear();
  return Color::FromBytes(px[0], px[1], px[2], px[3]);
}

// Drains the whole SDL queue and does nothing headless, where video was never started. Each input
// is noted for a recording before it is passed to the EventSystem, so the record keeps the order
// in which input arrived.
void Renderer::PumpEvents() {
  State& s = S();
  if (!s.videoStarted) return;
  SDL_Event e;
  auto toCanvas = [](int x, int y) { return EventSystem::screen().PixelToCanvas({static_cast<float>(x), static_cast<float>(y)}); };
  auto button = [](Uint8 b) {
    // Any button other than right or middle counts as left.
    return b == SDL_BUTTON_RIGHT ? PointerButton::Right : b == SDL_BUTTON_MIDDLE ? PointerButton::Middle : PointerButton::Left;
  };
  // Window input is kept by a recording in canvas units, as the event system gets it.
  auto note = [](const char* ev, Vector2 p, int b = 0) {
    if (replay::recording()) replay::Note("in", {{"e", ev}, {"p", {p.x, p.y}}, {"b", b}});
  };
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT: platform::Quit(); break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) platform::Quit();
        else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) UpdateMapping();
        else if (e.window.event == SDL_WINDOWEVENT_LEAVE && !EventSystem::pointerDown()) {
          note("leave", {});
          EventSystem::PointerLeave();
        }
        break;
      case SDL_MOUSEBUTTONDOWN: {
        Vector2 p = toCanvas(e.button.x, e.button.y);
        note("down", p, static_cast<int>(button(e.button.button)));
        EventSystem::PointerDown(p, button(e.button.button));
        break;
      }
      case SDL_MOUSEBUTTONUP: {
        Vector2 p = toCanvas(e.button.x, e.button.y);
        note("up", p, static_cast<int>(button(e.button.button)));
        EventSystem::PointerUp(p, button(e.button.button));
        break;
      }
      case SDL_MOUSEMOTION: {
        Vector2 p = toCanvas(e.motion.x, e.motion.y);
        note("move", p);
        EventSystem::PointerMove(p);
        break;
      }
      case SDL_MOUSEWHEEL: {
        Vector2 d{static_cast<float>(e.wheel.x), static_cast<float>(e.wheel.y)};
        if (replay::recording())
          replay::Note("in", {{"e", "scroll"}, {"p", {EventSystem::pointerPosition().x, EventSystem::pointerPosition().y}},
                              {"d", {d.x, d.y}}});
        // A wheel event is applied at the last known pointer position, and the recording stores
        // that same position.
        EventSystem::Scroll(EventSystem::pointerPosition(), d);
        break;
      }
      case SDL_TEXTINPUT:
        if (replay::recording()) replay::Note("in", {{"e", "text"}, {"t", e.text.text}});
        EventSystem::TypeText(e.text.text);
        break;
      case SDL_KEYDOWN:
        if (e.key.keysym.sym == SDLK_BACKSPACE) {
          if (replay::recording()) replay::Note("in", {{"e", "backspace"}});
          EventSystem::KeyBackspace();
        } else if (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER) {
          if (replay::recording()) replay::Note("in", {{"e", "submit"}});
          EventSystem::KeySubmit();
        }
        break;
      default: break;
    }
  }
}

}  // namespace qf
