#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/Math.h"

typedef struct _TTF_Font TTF_Font;

namespace qf {
class Text;

namespace render {

// One stretch of a laid-out line drawn with one font in one look.
struct TextPiece {
  TTF_Font* font = nullptr;
  std::string text;
  Color color;           // the markup colour, when `tagged`
  bool tagged = false;   // false: the component's own colour
  float x = 0;           // pixels from the line start
  int width = 0, height = 0;
  // The renderer's texture of this piece, valid while `epoch` matches its cache.
  mutable void* texture = nullptr;
  mutable uint64_t epoch = 0;
};
struct TextLine {
  std::vector<TextPiece> pieces;
  float width = 0, height = 0, ascent = 0;
};
// A text laid out in pixels at a given pixel-per-canvas-unit scale.
struct TextLayout {
  std::vector<TextLine> lines;
  float width = 0, height = 0;  // pixels
  int fontPixels = 0;           // pixel size of the component's font size
};

// The two fonts (Latin and CJK), opened per pixel size and style on first use, and the line layout
// of Text components: markup, font per character, word wrap (any character boundary for CJK).
class Fonts {
 public:
  static void SetPaths(const std::filesystem::path& latin, const std::filesystem::path& cjk);
  // Whether any font could be opened (a missing font is logged once; the other stands in).
  static bool Available();
  static TTF_Font* Get(bool cjk, int pixels, bool bold, bool italic);
  // The font's ascent in pixels.
  static int Ascent(TTF_Font* font);
  // Lays out `t` at `pxPerUnit` pixels per canvas unit; wrapWidth (pixels) <= 0 means no wrap.
  // fontSize overrides the component's size when > 0 (best fit).
  static void Layout(const Text& t, float pxPerUnit, float wrapWidth, TextLayout& out, int fontSize = 0);
  // Unwrapped size in canvas units (Text::preferredWidth/Height).
  static Vector2 Measure(const Text& t);
  // Closes every font (renderer shutdown, tests); layouts made before no longer hold valid fonts.
  static void CloseAll();
  static uint64_t generation();
};

}  // namespace render
}  // namespace qf
