/*
 * Turns a string with markup into runs of equally styled text in two steps. Tokenize cuts the
 * source into literal stretches and well-formed tags, then marks the tags that pair up;
 * ParseRichText walks the tokens with stacks for colour and size and counters for bold and italic.
 * Pairing has to be finished before the walk, since an opening tag takes effect only when its
 * closing tag is known to exist.
 */
#include "engine/ui/RichText.h"

#include <charconv>
#include <optional>

#include "engine/core/ColorUtility.h"

namespace qf {
namespace {

enum class TagKind { Color, Bold, Italic, Size };

struct Tag {
  TagKind kind;
  bool closing;
  Color color;
  int size = 0;
};

// Reads a tag at s[i] == '<'; on success sets `len` to the tag's length.
std::optional<Tag> ReadTag(std::string_view s, size_t i, size_t& len) {
  size_t end = s.find('>', i);
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view body = s.substr(i + 1, end - i - 1);
  len = end - i + 1;
  Tag t{};
  t.closing = !body.empty() && body[0] == '/';
  if (t.closing) body.remove_prefix(1);
  size_t eq = body.find('=');
  std::string_view name = body.substr(0, eq);
  std::string_view value = eq == std::string_view::npos ? std::string_view{} : body.substr(eq + 1);
  // Strips one matching pair of quotes; the length check stops a lone quote from serving as both
  // ends.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  if (name == "color") {
    t.kind = TagKind::Color;
    if (t.closing) return value.empty() && eq == std::string_view::npos ? std::optional(t) : std::nullopt;
    if (!ColorUtility::TryParseHtmlString(value, t.color)) return std::nullopt;
    return t;
  }
  if (name == "b" || name == "i") {
    if (eq != std::string_view::npos) return std::nullopt;
    t.kind = name == "b" ? TagKind::Bold : TagKind::Italic;
    return t;
  }
  if (name == "size") {
    t.kind = TagKind::Size;
    if (t.closing) return eq == std::string_view::npos ? std::optional(t) : std::nullopt;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), t.size);
    // The number must fill the whole value and be positive, so 12px, 0 and an empty value all
    // leave the tag as text.
    if (ec != std::errc() || p != value.data() + value.size() || t.size <= 0) return std::nullopt;
    return t;
  }
  return std::nullopt;
}

struct Token {
  size_t begin, len;      // span in the source
  std::optional<Tag> tag;  // nothing: literal text
  bool valid = false;      // a tag that pairs up
};

std::vector<Token> Tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0, textStart = 0;
  auto flush = [&](size_t upto) {
    if (upto > textStart) out.push_back({textStart, upto - textStart, std::nullopt, false});
  };
  while (i < s.size()) {
    if (s[i] == '<') {
      size_t len = 0;
      if (auto tag = ReadTag(s, i, len)) {
        flush(i);
        out.push_back({i, len, tag, false});
        i += len;
        textStart = i;
        continue;
      }
    }
    // After a rejected tag only its opening bracket is stepped over, so a real tag that starts
    // inside the rejected stretch is still found.
    ++i;
  }
  flush(s.size());
  // Pair opening and closing tags; unpaired ones turn back into text.
  std::vector<size_t> stack;
  // Only the innermost open tag can be closed. If b and then i are opened, and b is closed before
  // i, the closing b is refused, i pairs up, and both b tags stay as text.
  for (size_t k = 0; k < out.size(); ++k) {
    if (!out[k].tag) continue;
    if (!out[k].tag->closing) {
      stack.push_back(k);
    } else if (!stack.empty() && out[stack.back()].tag->kind == out[k].tag->kind) {
      out[stack.back()].valid = true;
      out[k].valid = true;
      stack.pop_back();
    } else {
      // A closing tag out of order ends nothing; the openings inside it stay unpaired.
    }
  }
  return out;
}
}  // namespace

std::vector<TextRun> ParseRichText(std::string_view s, Color base, bool rich) {
  std::vector<TextRun> runs;
  auto add = [&](std::string_view text, const TextRun& look) {
    if (text.empty()) return;
    // Joining pieces of the same look means that an unpaired tag and the plain text around it come
    // out as one run.
    if (!runs.empty()) {
      TextRun& last = runs.back();
      if (last.color == look.color && last.bold == look.bold && last.italic == look.italic && last.size == look.size) {
        last.text += text;
        return;
      }
    }
    TextRun r = look;
    r.text = std::string(text);
    runs.push_back(std::move(r));
  };
  TextRun plain{{}, base};
  if (!rich) {
    add(s, plain);
    return runs;
  }
  std::vector<Color> colors{base};
  // Counters rather than flags, so closing an inner bold leaves an outer one in force.
  int bold = 0, italic = 0;
  std::vector<int> sizes{0};
  for (const Token& t : Tokenize(s)) {
    TextRun look{{}, colors.back(), bold > 0, italic > 0, sizes.back()};
    if (!t.tag || !t.valid) {
      add(s.substr(t.begin, t.len), look);
      continue;
    }
    // A valid closing tag follows its own valid opening, so the pops below never remove the first
    // entry of colors or sizes, and back() has an element to return.
    const Tag& tag = *t.tag;
    switch (tag.kind) {
      case TagKind::Color:
        if (tag.closing)
          colors.pop_back();
        else
          colors.push_back(tag.color);
        break;
      case TagKind::Bold: bold += tag.closing ? -1 : 1; break;
      case TagKind::Italic: italic += tag.closing ? -1 : 1; break;
      case TagKind::Size:
        if (tag.closing)
          sizes.pop_back();
        else
          sizes.push_back(tag.size);
        break;
    }
  }
  return runs;
}

std::string StripRichText(std::string_view s) {
  std::string out;
  // The base colour plays no part here, as only the texts are joined; unpaired tags stay in the
  // result.
  for (auto& r : ParseRichText(s, Color::white(), true)) out += r.text;
  return out;
}

}  // namespace qf
