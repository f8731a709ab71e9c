/*
 * Finds and opens fonts through SDL_ttf and turns a Text component into measured lines of
 * same-font pieces. The font files are looked up on first need, and opened fonts are kept in a
 * shared map by file, pixel size and style. Layout parses the markup into runs, cuts these into
 * atoms, wraps the atoms into lines, then merges neighbours into pieces and measures them. Closing
 * the fonts or changing their paths raises a generation number, which tells holders of older
 * layouts that their font pointers are dead.
 */
#include "engine/render/Fonts.h"

#include <SDL_ttf.h>

#include <cmath>
#include <map>
#include <tuple>

#include "engine/core/Log.h"
#include "engine/core/Utf8.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/RichText.h"
#include "engine/core/Service.h"

namespace qf::render {
namespace {

struct FontState : Service<FontState, ServiceReset::Keep> {
  // Index 0 is the Latin file and 1 the CJK file; present and the first part of the map key use
  // the same index.
  std::filesystem::path paths[2] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"};
  bool checked = false;
  bool present[2] = {false, false};
  bool ttfReady = false;
  // Owns the fonts: callers of Get borrow the pointers, which live until CloseAll.
  std::map<std::tuple<int, int, int>, TTF_Font*> open;  // (which, pixels, style)
  // Starts at 1, so a cache entry that begins with generation 0 cannot match before its first
  // layout.
  uint64_t generation = 1;
};

FontState& F() { return FontState::Get(); }

// Does its work once per SetPaths. The flag is set before SDL_ttf is started, so a failed start is
// logged once and not tried again on every draw.
void Check() {
  FontState& f = F();
  if (f.checked) return;
  f.checked = true;
  if (!TTF_WasInit() && TTF_Init() != 0) {
    Log::Error(std::string("Text cannot be drawn: SDL_ttf did not start: ") + TTF_GetError());
    return;
  }
  f.ttfReady = true;
  const char* names[2] = {"Latin", "Chinese"};
  for (int i = 0; i < 2; ++i) {
    std::error_code ec;
    f.present[i] = std::filesystem::is_regular_file(f.paths[i], ec);
    if (!f.present[i]) {
      Log::Warning(std::string(names[i]) + " font not found at " + f.paths[i].string() + "; using the " +
                   names[1 - i] + " font instead");
    }
  }
  if (!f.present[0] && !f.present[1]) Log::Error("No font found: texts will not be drawn");
}

// Also covers Hangul, compatibility ideographs and fullwidth forms, so lines may break beside
// those characters too.
bool IsCjk(uint32_t cp) {
  return (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x20000 && cp <= 0x2FA1F);
}

// An unbreakable unit of a line: a word, a run of spaces, or one CJK character.
struct Atom {
  std::string text;
  size_t run = 0;
  bool cjkFont = false;
  bool single = false;  // one CJK character: lines may break on both sides
  bool space = false;
  bool newline = false;
};

// Returns 0 for no font, empty text or a failed measurement, so callers can add up widths without
// checking.
int Width(TTF_Font* font, const std::string& text) {
  int w = 0, h = 0;
  if (!font || text.empty() || TTF_SizeUTF8(font, text.c_str(), &w, &h) != 0) return 0;
  return w;
}

}  // namespace

void Fonts::SetPaths(const std::filesystem::path& latin, const std::filesystem::path& cjk) {
  // The map key holds the font's index and not its path, so fonts opened from the old files must
  // go before the paths change. An empty argument keeps the current path.
  CloseAll();
  FontState& f = F();
  if (!latin.empty()) f.paths[0] = latin;
  if (!cjk.empty()) f.paths[1] = cjk;
  f.checked = false;
}

bool Fonts::Available() {
  Check();
  return F().ttfReady && (F().present[0] || F().present[1]);
}

TTF_Font* Fonts::Get(bool cjk, int pixels, bool bold, bool italic) {
  Check();
  FontState& f = F();
  if (!f.ttfReady) return nullptr;
  int which = cjk ? 1 : 0;
  // The other font stands in for an absent one; only when both are absent is the result null.
  if (!f.present[which]) which = 1 - which;
  if (!f.present[which]) return nullptr;
  pixels = std::clamp(pixels, 1, 512);
  int style = (bold ? TTF_STYLE_BOLD : 0) | (italic ? TTF_STYLE_ITALIC : 0);
  auto key = std::make_tuple(which, pixels, style);
  if (auto it = f.open.find(key); it != f.open.end()) return it->second;
  TTF_Font* font = TTF_OpenFontIndex(f.paths[which].c_str(), pixels, 0);
  // A file that exists but does not open is marked absent, and the repeated call then tries the
  // other font. Each failure clears one flag, so the recursion ends after two failures at most.
  if (!font) {
    Log::Warning("Cannot open font " + f.paths[which].string() + ": " + TTF_GetError());
    f.present[which] = false;
    return Get(cjk, pixels, bold, italic);
  }
  TTF_SetFontStyle(font, style);
  TTF_SetFontHinting(font, TTF_HINTING_LIGHT);
  f.open.emplace(key, font);
  return font;
}

void Fonts::CloseAll() {
  FontState& f = F();
  for (auto& [k, font] : f.open) TTF_CloseFont(font);
  f.open.clear();
  ++f.generation;
}

uint64_t Fonts::generation() { return F().generation; }

void Fonts::Layout(const Text& t, float pxPerUnit, float wrapWidth, TextLayout& out, int fontSize) {
  out.lines.clear();
  out.width = out.height = 0;
  int size = fontSize > 0 ? fontSize : t.fontSize();
  // At least one pixel, however small the scale. It is stored before the early returns, so
  // fontPixels is set even when no lines come out.
  int basePx = std::max(1, static_cast<int>(std::lround(size * pxPerUnit)));
  out.fontPixels = basePx;
  if (!Available() || t.text().empty()) return;
  bool baseBold = t.fontStyle() == FontStyle::Bold || t.fontStyle() == FontStyle::BoldAndItalic;
  bool baseItalic = t.fontStyle() == FontStyle::Italic || t.fontStyle() == FontStyle::BoldAndItalic;
  const Color untagged{-1, -1, -1, -1};
  std::vector<TextRun> runs = ParseRichText(t.text(), untagged, t.supportRichText());
  // Sizes given in markup shrink along with a best-fit override. With a component size of 20, an
  // override of 10 and a run of size 40, the run is laid out at 20 units.
  float sizeScale = static_cast<float>(size) / static_cast<float>(std::max(1, t.fontSize()));
  auto fontFor = [&](size_t run, bool cjk) {
    const TextRun& r = runs[run];
    int px = r.size > 0 ? std::max(1, static_cast<int>(std::lround(r.size * sizeScale * pxPerUnit))) : basePx;
    return Get(cjk, px, baseBold || r.bold, baseItalic || r.italic);
  };
  TTF_Font* baseFont = Get(false, basePx, baseBold, baseItalic);
  if (!baseFont) return;

  std::vector<Atom> atoms;
  for (size_t ri = 0; ri < runs.size(); ++ri) {
    std::string_view s = runs[ri].text;
    TTF_Font* latin = fontFor(ri, false);
    size_t i = 0;
    while (i < s.size()) {
      size_t start = i;
      uint32_t cp = 0;
      if (!utf8::Next(s, i, cp)) cp = utf8::kReplacement;
      if (cp == '\r') continue;
      if (cp == '\n') {
        Atom a;
        a.newline = true;
        a.run = ri;
        atoms.push_back(a);
        continue;
      }
      std::string piece(s.substr(start, i - start));
      if (IsCjk(cp)) {
        Atom a;
        a.text = piece;
        a.run = ri;
        a.cjkFont = a.single = true;
        atoms.push_back(a);
        continue;
      }
      bool space = cp == ' ' || cp == '\t';
      // A non-ASCII character outside the CJK ranges still goes to the CJK font when the Latin one
      // has no glyph for it.
      bool needCjk = cp >= 0x80 && latin && !TTF_GlyphIsProvided32(latin, cp);
      Atom* last = atoms.empty() ? nullptr : &atoms.back();
      // Extends the last atom only while run, font and space-or-word stay the same. A CJK
      // character is never extended, which keeps a break possible on both of its sides.
      if (last && !last->newline && !last->single && last->run == ri && last->space == space && last->cjkFont == needCjk) {
        last->text += piece;
      } else {
        Atom a;
        a.text = piece;
        a.run = ri;
        a.cjkFont = needCjk;
        a.space = space;
        atoms.push_back(a);
      }
    }
  }

  // Lines of atoms, then pieces of the same font and look merged so each is one texture.
  struct Placed {
    // Points into atoms, which must not grow or move once placing has begun.
    const Atom* atom;
    TTF_Font* font;
  };
  std::vector<std::vector<Placed>> lines(1);
  float x = 0;
  bool wrapped = false;
  for (const Atom& a : atoms) {
    if (a.newline) {
      lines.emplace_back();
      x = 0;
      wrapped = false;
      continue;
    }
    TTF_Font* font = fontFor(a.run, a.cjkFont);
    if (!font) continue;
    if (a.space && lines.back().empty() && wrapped) continue;  // no leading space on a wrapped line
    int w = Width(font, a.text);
    // Only a word or CJK character that does not fit starts a new line, and only if the current
    // one holds something, so an overlong word stays whole and sticks out. With a wrap width of
    // 100 and x at 60, a width of 40 stays and 41 wraps; the half pixel absorbs rounding.
    if (wrapWidth > 0 && !a.space && !lines.back().empty() && x + static_cast<float>(w) > wrapWidth + 0.5f) {
      lines.emplace_back();
      x = 0;
      wrapped = true;
    }
    lines.back().push_back({&a, font});
    x += static_cast<float>(w);
  }

  float lineSpacing = t.lineSpacing() > 0 ? t.lineSpacing() : 1;
  for (auto& placed : lines) {
    while (!placed.empty() && placed.back().atom->space) placed.pop_back();  // trailing spaces do not count
    TextLine line;
    for (auto& p : placed) {
      const TextRun& run = runs[p.atom->run];
      // Runs without a colour tag carry the -1 marker passed to the parser.
      bool tagged = run.color.r >= 0;
      if (!line.pieces.empty()) {
        TextPiece& last = line.pieces.back();
        // Equal pointers mean the same file, size and style, because Get returns one font per key.
        if (last.font == p.font && last.tagged == tagged && (!tagged || last.color == run.color)) {
          last.text += p.atom->text;
          continue;
        }
      }
      TextPiece piece;
      piece.font = p.font;
      piece.text = p.atom->text;
      piece.tagged = tagged;
      piece.color = run.color;
      line.pieces.push_back(std::move(piece));
    }
    float px = 0;
    // Starting from the base font gives a blank line its full height; larger runs can only raise
    // the values.
    int skip = TTF_FontLineSkip(baseFont), ascent = TTF_FontAscent(baseFont);
    for (auto& piece : line.pieces) {
      piece.x = px;
      piece.width = Width(piece.font, piece.text);
      piece.height = TTF_FontHeight(piece.font);
      px += static_cast<float>(piece.width);
      skip = std::max(skip, TTF_FontLineSkip(piece.font));
      ascent = std::max(ascent, TTF_FontAscent(piece.font));
    }
    line.width = px;
    line.height = static_cast<float>(skip) * lineSpacing;
    line.ascent = static_cast<float>(ascent);
    out.width = std::max(out.width, line.width);
    out.height += line.height;
    out.lines.push_back(std::move(line));
  }
}

// At one pixel per unit the laid-out pixel size is also the size in canvas units.
Vector2 Fonts::Measure(const Text& t) {
  TextLayout layout;
  Layout(t, 1, 0, layout);
  return {layout.width, layout.height};
}

int Fonts::Ascent(TTF_Font* font) { return font ? TTF_FontAscent(font) : 0; }

}  // namespace qf::render
