#pragma once
#include <cstdint>

#include "engine/core/Math.h"
#include "engine/ui/EventSystem.h"

namespace qf {
class Texture2D;

namespace render {
struct TextPiece;

// What a drawing backend offers the graphics: textures, rendered strings, textured triangles in
// target pixels (y down) and the canvas-to-pixel mapping. The SDL renderer is one backend; a phone
// or GPU one implements this and draws the same frames (GraphicDraw.h says what each graphic draws).
class Painter {
 public:
  using Tex = void*;  // a texture of the backend; null: none could be made
  enum class Blend { Alpha, Additive };
  struct Point {
    float x = 0, y = 0;
  };
  struct Rgba8 {
    uint8_t r = 255, g = 255, b = 255, a = 255;
  };
  struct Vertex {
    Point pos;
    Rgba8 color;
    Point uv;
  };

  virtual ~Painter() = default;

  // The backend's texture of an image, made or refreshed when its pixels changed.
  virtual Tex Texture(const Texture2D& texture) = 0;
  // The texture of plain white (solid fills), the one the backend may draw as filled rects.
  virtual Tex White() = 0;
  // A laid-out piece of text rendered white (tinted by the vertex colour), with its size in pixels.
  virtual Tex TextTexture(const TextPiece& piece, int& width, int& height) = 0;
  // Texture and blending of the geometry that follows.
  virtual void Use(Tex texture, Blend blend) = 0;
  // A quad: q[0] bottom left, q[1] bottom right, q[2] top right, q[3] top left. `upright`: its
  // sides are parallel to the target's, left to right and top to bottom (a backend may blit it).
  virtual void Quad(const Vertex (&q)[4], bool upright) = 0;
  // Triangles; `indices` index `vertices`.
  virtual void Triangles(const Vertex* vertices, int vertexCount, const int* indices, int indexCount) = 0;
  // Limits what follows to a rect in canvas units (a mask), or lifts the limit (null).
  virtual void Clip(const Rect* canvasRect) = 0;

  // Canvas units to target pixels, with the screen shake of the frame.
  virtual const ScreenMapping& mapping() const = 0;
  virtual Vector2 shake() const = 0;
  // Milliseconds of the backend's clock (the caret blinks on it).
  virtual uint64_t millis() const = 0;

  static Rgba8 ToRgba8(Color c);
};

}  // namespace render
}  // namespace qf
