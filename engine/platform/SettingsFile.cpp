/*
 * Turns a text of "key = value" lines into a lookup from key to value and line number. Load reads
 * the file and hands its text to Parse, which checks each line, splits it at the first '=' and
 * passes the right-hand part to ParseValue. The first problem ends the parse with no result, and a
 * message giving name and line goes to the caller's error string, if there is one.
 */
#include "engine/platform/SettingsFile.h"

#include <cstdio>

#include "engine/core/Utf8.h"
#include "engine/platform/Platform.h"

namespace qf {
namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool KeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-';
}

// Reads the value part of a line into *out; returns the problem, or "" when it is fine.
std::string ParseValue(const std::string& raw, std::string* out) {
  std::string v = Trim(raw);
  if (v.empty() || v[0] != '"') {
    // An unquoted value keeps everything after '=', trimmed, so "a = 1 # x" yields "1 # x"; an
    // empty value is accepted.
    if (v.find('"') != std::string::npos) return "stray '\"' in an unquoted value (quote the whole value)";
    *out = v;
    return "";
  }
  std::string s;
  size_t i = 1;
  for (; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') break;
    if (c == '\\') {
      if (i + 1 >= v.size()) return "unterminated quoted value";
      // Stepping past the escaped character here keeps a \" from ending the value: "a\"b" in
      // quotes yields a"b.
      char e = v[++i];
      if (e != '"' && e != '\\') return std::string("unknown escape '\\") + e + "' (only \\\" and \\\\)";
      s += e;
    } else {
      s += c;
    }
  }
  // The loop stops on the closing quote, or at the end of the text when there was none.
  if (i >= v.size()) return "unterminated quoted value (missing closing '\"')";
  std::string rest = Trim(v.substr(i + 1));
  if (!rest.empty() && rest[0] != '#') return "text after the closing quote: '" + rest + "'";
  *out = s;
  return "";
}

}  // namespace

std::optional<SettingsFile> SettingsFile::Load(const std::filesystem::path& file, std::string* error) {
  auto text = platform::ReadFile(file);
  if (!text) {
    // The reason is looked up only after the read failed; the error_code overloads keep these
    // checks from throwing.
    std::error_code ec;
    std::string why = !std::filesystem::exists(file, ec)       ? "no such file"
                      : std::filesystem::is_directory(file, ec) ? "it is a directory"
                                                                : "cannot be read";
    if (error) *error = "settings file " + file.string() + ": " + why;
    return std::nullopt;
  }
  return Parse(*text, file.string(), error);
}

std::optional<SettingsFile> SettingsFile::Parse(const std::string& text, const std::string& name,
                                                std::string* error) {
  SettingsFile sf;
  sf.name_ = name;
  size_t pos = 0;
  // Skips a UTF-8 byte order mark, which would otherwise become part of the first key and fail the
  // KeyChar check.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  int lineNo = 0;
  auto fail = [&](const std::string& what) {
    if (error) *error = name + ":" + std::to_string(lineNo) + ": " + what;
    return std::nullopt;
  };
  while (pos < text.size()) {
    ++lineNo;
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    // Must come before the control character check, which would refuse the '\r' of a CRLF line
    // end.
    if (!line.empty() && line.back() == '\r') line.pop_back();

    if (!utf8::Valid(line)) return fail("the line is not valid UTF-8");
    // Unsigned, because bytes of multi-byte UTF-8 characters could be negative as plain char and
    // pass for control characters.
    for (unsigned char c : line) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x", c);
        return fail(std::string("control character ") + hex + " in the line");
      }
    }
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) return fail("missing '=' (expected: key = value)");
    std::string key = Trim(t.substr(0, eq));
    if (key.empty()) return fail("empty key before '='");
    for (char c : key)
      if (!KeyChar(c)) return fail("key '" + key + "' may hold only letters, digits, '_', '.' and '-'");
    std::string value;
    std::string problem = ParseValue(t.substr(eq + 1), &value);
    if (!problem.empty()) return fail("value of '" + key + "': " + problem);
    // emplace leaves an existing entry untouched, so on a duplicate `it` still holds the line of
    // the first setting.
    auto [it, added] = sf.entries_.emplace(key, Entry{value, lineNo});
    if (!added)
      return fail("duplicate key '" + key + "' (first set on line " + std::to_string(it->second.line) + ")");
    sf.keys_.push_back(key);
  }
  return sf;
}

bool SettingsFile::Has(const std::string& key) const { return entries_.count(key) != 0; }

std::string SettingsFile::Get(const std::string& key, const std::string& def) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? def : it->second.value;
}

// Lines count from 1, so 0 can only mean that the key is not set.
int SettingsFile::Line(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? 0 : it->second.line;
}

}  // namespace qf
