/*
 * Turns the text of a settings file into checked, typed build settings and serves them to the rest
 * of the program. Each value is first brought to a canonical text for its type, then passed to the
 * format rule of its table entry; one bad value rejects the whole file. The accepted map sits in a
 * process-wide store behind a mutex, where single values can be overridden later. The typed
 * getters fetch the canonical text and convert it on each call, falling back to the table's
 * default and logging an error when a read comes before loading.
 */
#include "game/settings/BuildSettings.h"
#include "engine/core/FloatChars.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <mutex>
#include <set>

#include "BuildInfo.h"
#include "engine/core/Log.h"
#include "engine/platform/SettingsFile.h"
#include "engine/core/Service.h"

namespace {

using Type = BuildSettings::Type;

// True for an empty string, so a rule that needs content has to test the length itself, as Exactly
// and Id do.
bool AllOf(const std::string& s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLowerHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsIdChar(char c) { return IsAlnum(c) || c == '.' || c == '_' || c == '-'; }

// Like the other rules, returns "" for a good value, else a phrase that CheckValue puts after the
// quoted key: 13 digits for ad_app_id give "'ad_app_id' must be 14 lowercase hexadecimal digits
// (got 13 characters)".
std::string Exactly(const std::string& s, size_t n, bool (*pred)(char), const char* what) {
  if (s.size() == n && AllOf(s, pred)) return "";
  return "must be " + std::to_string(n) + " " + what + " (got " + std::to_string(s.size()) + " characters)";
}

std::string Hex14(const std::string& s) { return Exactly(s, 14, IsLowerHex, "lowercase hexadecimal digits"); }
std::string Hex32(const std::string& s) { return Exactly(s, 32, IsLowerHex, "lowercase hexadecimal digits"); }
std::string Digits10(const std::string& s) { return Exactly(s, 10, IsDigit, "decimal digits"); }
// AES-128 takes a key of 16 bytes, and each allowed character is one byte.
std::string AesKey(const std::string& s) { return Exactly(s, 16, IsAlnum, "ASCII letters and digits"); }
std::string AesIv(const std::string& s) { return Exactly(s, 16, IsDigit, "decimal digits"); }

std::string Id(const std::string& s) {
  if (!s.empty() && AllOf(s, IsIdChar)) return "";
  return "must be a non-empty id of letters, digits, '.', '_' and '-'";
}

std::string Url(const std::string& s) {
  std::string rest;
  if (s.rfind("http://", 0) == 0) rest = s.substr(7);
  else if (s.rfind("https://", 0) == 0) rest = s.substr(8);
  else return "must be an http:// or https:// address";
  if (rest.empty() || rest[0] == '/') return "has no host";
  // Unsigned, because where char is signed the bytes of non-ASCII text would be negative and fail
  // the test as if they were spaces.
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f) return "must not contain spaces";
  return "";
}

std::string OptionalUrl(const std::string& s) { return s.empty() ? "" : Url(s); }

// Scheme and host (and port), no trailing slash: paths are appended with "/".
std::string BaseUrl(const std::string& s) {
  std::string p = Url(s);
  if (!p.empty()) return p;
  // back() needs a non-empty string, which the passed Url check guarantees.
  if (s.back() == '/') return "must not end with '/'";
  return "";
}

std::string UrlList(const std::string& s) {
  if (s.empty()) return "needs at least one address";
  size_t start = 0;
  // The bound includes s.size() so that a trailing comma still yields a last, empty item, which
  // Url refuses instead of it being dropped silently.
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    std::string item = s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::string p = Url(item);
    if (!p.empty()) return "'" + item + "' " + p;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return "";
}

std::string Email(const std::string& s) {
  size_t at = s.find('@');
  // Needs exactly one '@' with at least one character on either side.
  if (at == std::string::npos || at == 0 || at + 1 >= s.size() || s.find('@', at + 1) != std::string::npos)
    return "must be an e-mail address (name@host)";
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f || c == '?' || c == '&' || c == '<' || c == '>' || c == '"')
      return "has a character not allowed in an e-mail address";
  return "";
}

std::string AttributionStatus(const std::string& s) {
  return s == "Organic" || s == "Non-organic" ? "" : "must be Organic or Non-organic";
}

// Values reach the checks already typed, so these parse without fail (and without the locale).
double Number(const std::string& s) {
  double v = 0;
  qf::FromChars(s.data(), s.data() + s.size(), v);
  return v;
}

std::string NonNegative(const std::string& s) {
  double v = Number(s);
  return v >= 0 ? "" : "must not be negative";
}

std::string Positive(const std::string& s) {
  double v = Number(s);
  return v > 0 ? "" : "must be greater than 0";
}

std::string Timeout(const std::string& s) {
  double v = Number(s);
  return v >= 0 && v <= 600 ? "" : "must be between 0 and 600";
}

// A request with no end would leave whatever waits for its answer (a dialog, a tip) waiting for ever.
std::string RequestTimeout(const std::string& s) {
  double v = Number(s);
  return v >= 1 && v <= 600 ? "" : "must be between 1 and 600";
}

// The table lists check before help while Entry holds help before check, so the macro swaps the
// two. #key turns the setting's name into the string that files and lookups use.
#define QF_SCHEMA_ENTRY(key, type, def, check, help) {#key, Type::type, def, help, check},
const std::vector<BuildSettings::Entry> kSchema = {QF_BUILD_SETTINGS(QF_SCHEMA_ENTRY)};
#undef QF_SCHEMA_ENTRY

// The canonical text of a typed value, or nullopt when it does not read as that type.
std::optional<std::string> Canonical(Type type, const std::string& text) {
  switch (type) {
    case Type::String: return text;
    case Type::Int: {
      int v = 0;
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      // from_chars stops at the first character that does not fit, so the end pointer must be
      // compared too: "15s" would otherwise read as 15. Values outside the int range fail through
      // ec.
      if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
      // Written back from the number, so "007" is stored as "7".
      return std::to_string(v);
    }
    case Type::Float: {
      float v = 0;
      auto [p, ec] = qf::FromChars(text.data(), text.data() + text.size(), v);
      // Infinities and NaN are refused here, so the range rules compare finite numbers.
      if (text.empty() || ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
      // The text is kept as written, which avoids a rounding step between the file and the getter.
      return text;
    }
    // Every accepted spelling becomes "true" or "false", since Bool() compares with "true" alone;
    // "Yes" is stored as "true".
    case Type::Bool: {
      std::string t = text;
      for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (t == "true" || t == "yes" || t == "on" || t == "1") return "true";
      if (t == "false" || t == "no" || t == "off" || t == "0") return "false";
      return std::nullopt;
    }
    case Type::List: {
      // Items trimmed, joined by ",". An empty item is a mistake (a doubled or trailing comma).
      std::string out;
      size_t start = 0;
      // Empty text is a valid empty list for the type; a setting that needs items must say so in
      // its rule, as UrlList does.
      if (text.empty()) return out;
      for (;;) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
        // Catches items of blanks only as well as empty ones. For good input, " a , b" comes out
        // as "a,b".
        if (b == std::string::npos) return std::nullopt;
        if (!out.empty()) out += ',';
        out += item.substr(b, e - b + 1);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      return out;
    }
  }
  return std::nullopt;
}

const char* TypeHint(Type t) {
  switch (t) {
    case Type::Int: return "a whole number";
    case Type::Float: return "a number";
    case Type::Bool: return "true or false";
    case Type::List: return "a comma-separated list without empty items";
    case Type::String: return "text";
  }
  return "?";
}

// Levenshtein distance: the fewest single-character insertions, deletions and replacements that
// turn a into b. One row of the usual matrix is kept and overwritten for each character of a.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // prev holds the diagonal cell, the value of row[j - 1] from before this pass overwrote it.
    size_t prev = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cur = row[j];
      // The candidates are the cell above, the cell to the left, and the diagonal, which costs 1
      // more only when the characters differ.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, prev + (a[i - 1] != b[j - 1])});
      prev = cur;
    }
  }
  return row[b.size()];
}

std::string Suggest(const std::string& key) {
  const char* best = nullptr;
  // Starting at 4 with a strict comparison limits hints to keys at most 3 edits away and keeps the
  // earlier entry on a tie: "ad_fil" is 1 edit from "ad_fill", while an unrelated word gets no
  // hint.
  size_t bestD = 4;
  for (const auto& e : kSchema) {
    size_t d = Distance(key, e.key);
    if (d < bestD) bestD = d, best = e.key;
  }
  return best ? std::string(" (did you mean '") + best + "'?)" : "";
}

// Checks one value; returns what is wrong, or "".
std::string CheckValue(const BuildSettings::Entry& e, const std::string& text, std::string* canonical) {
  // The rule sees the canonical text, not the raw one, and *canonical is written only after both
  // checks pass.
  auto c = Canonical(e.type, text);
  if (!c) return std::string("'") + e.key + "' must be " + TypeHint(e.type) + ", not '" + text + "'";
  if (e.check) {
    std::string p = e.check(*c);
    if (!p.empty()) return std::string("'") + e.key + "' " + p;
  }
  *canonical = *c;
  return "";
}

// Kept across resets: the settings file is read once for the process.
struct Store : qf::Service<Store, qf::ServiceReset::Keep> {
  // Guards the three members below; every access in this code takes it first.
  std::mutex mu;
  BuildSettings::Values values;
  bool loaded = false;
  // Problem texts already logged, so that a getter called every frame reports the same mistake
  // once.
  std::set<std::string> warned;
};

Store& St() { return Store::Get(); }

// The value of key, checked to be of the wanted type; the table's default before anything is loaded.
std::string Raw(const std::string& key, Type want) {
  // An unknown key or a wrong type yields "", which the getters turn into 0, false or an empty
  // list.
  const BuildSettings::Entry* e = BuildSettings::Find(key);
  Store& s = St();
  std::string problem, value;
  {
    std::lock_guard lock(s.mu);
    if (!e) {
      problem = "no setting named '" + key + "'";
    } else if (e->type != want) {
      problem = "'" + key + "' is " + std::string(BuildSettings::TypeName(e->type)) + ", read as " +
                BuildSettings::TypeName(want);
    } else {
      auto it = s.values.find(key);
      // Comes before the loaded test, so a value set through Override is served without complaint
      // even when no file was loaded. The copy is made while the lock is held.
      if (it != s.values.end()) return it->second;
      if (!s.loaded) problem = "'" + key + "' read before the settings file was loaded";
      // A required setting has a null default, and building a std::string from a null pointer is
      // undefined.
      value = e->def ? e->def : "";
    }
    // insert reports false for a text already in the set, so a repeated problem returns here
    // without logging.
    if (problem.empty() || !s.warned.insert(problem).second) return value;
  }
  // std::mutex is not recursive: if logging ever read a setting while the lock was held, it would
  // deadlock.
  qf::Log::Error("BuildSettings: " + problem);  // once per problem, outside the lock
  return value;
}

}  // namespace

const std::vector<BuildSettings::Entry>& BuildSettings::Schema() { return kSchema; }

// The pointer goes into the constant table, so callers may keep it and must not free it.
const BuildSettings::Entry* BuildSettings::Find(const std::string& key) {
  for (const auto& e : kSchema)
    if (key == e.key) return &e;
  return nullptr;
}

const char* BuildSettings::TypeName(Type t) {
  switch (t) {
    case Type::String: return "string";
    case Type::Int: return "int";
    case Type::Float: return "float";
    case Type::Bool: return "bool";
    case Type::List: return "list";
  }
  return "?";
}

std::optional<BuildSettings::Values> BuildSettings::Parse(const std::filesystem::path& file, std::string* error) {
  auto sf = qf::SettingsFile::Load(file, error);
  if (!sf) return std::nullopt;
  return Parse(*sf, error);
}

// Stops at the first bad key of the file, but gathers all missing keys into one message. Nothing
// is installed here, so a failed parse leaves the store alone.
std::optional<BuildSettings::Values> BuildSettings::Parse(const qf::SettingsFile& file, std::string* error) {
  Values values;
  auto fail = [&](int line, const std::string& what) {
    if (!error) return std::nullopt;
    *error = file.Name();
    if (line > 0) *error += ':' + std::to_string(line);
    *error += ": " + what;
    return std::nullopt;
  };
  for (const auto& key : file.Keys()) {
    const Entry* e = Find(key);
    if (!e) return fail(file.Line(key), "unknown setting '" + key + "'" + Suggest(key));
    std::string canonical;
    std::string problem = CheckValue(*e, file.Get(key), &canonical);
    if (!problem.empty()) return fail(file.Line(key), problem);
    values[key] = canonical;
  }
  std::vector<std::string> missing;
  for (const auto& e : kSchema) {
    // Defaults are copied without CheckValue, so the table must give them in canonical form: a
    // Bool default of "yes" would read as false.
    if (values.count(e.key)) continue;
    if (!e.def) missing.push_back(e.key);
    else values[e.key] = e.def;
  }
  if (!missing.empty()) {
    std::string list;
    for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
    return fail(0, "missing required setting" + std::string(missing.size() > 1 ? "s " : " ") + list);
  }
  return values;
}

// Replaces the whole map, so earlier overrides are lost.
void BuildSettings::Install(Values values) {
  Store& s = St();
  std::lock_guard lock(s.mu);
  s.values = std::move(values);
  s.loaded = true;
}

// Returns a snapshot: later overrides do not change it, and passing it to Install puts these
// values back.
BuildSettings::Values BuildSettings::Current() {
  Store& s = St();
  std::lock_guard lock(s.mu);
  return s.values;
}

bool BuildSettings::Load(const std::filesystem::path& file, std::string* error) {
  auto values = Parse(file, error);
  if (!values) return false;
  Install(std::move(*values));
  return true;
}


bool BuildSettings::IsLoaded() {
  Store& s = St();
  std::lock_guard lock(s.mu);
  return s.loaded;
}

// Checks run before the lock is taken, and a refused value leaves the old one in force. Does not
// mark the store as loaded, so other keys still report an early read.
bool BuildSettings::Override(const std::string& key, const std::string& text, std::string* error) {
  const Entry* e = Find(key);
  if (!e) {
    if (error) *error = "unknown setting '" + key + "'" + Suggest(key);
    return false;
  }
  std::string canonical;
  std::string problem = CheckValue(*e, text, &canonical);
  if (!problem.empty()) {
    if (error) *error = problem;
    return false;
  }
  Store& s = St();
  std::lock_guard lock(s.mu);
  s.values[key] = canonical;
  return true;
}

std::string BuildSettings::Str(const std::string& key) { return Raw(key, Type::String); }

int BuildSettings::Int(const std::string& key) {
  std::string t = Raw(key, Type::Int);
  int v = 0;
  // Canonical text parses in full; an empty text from a failed lookup leaves v at 0.
  std::from_chars(t.data(), t.data() + t.size(), v);
  return v;
}

float BuildSettings::Float(const std::string& key) {
  std::string t = Raw(key, Type::Float);
  float v = 0;
  qf::FromChars(t.data(), t.data() + t.size(), v);
  return v;
}

bool BuildSettings::Bool(const std::string& key) { return Raw(key, Type::Bool) == "true"; }

std::vector<std::string> BuildSettings::List(const std::string& key) {
  std::string t = Raw(key, Type::List);
  std::vector<std::string> out;
  size_t start = 0;
  // t does not change in the loop: the condition only keeps empty text from giving one empty item,
  // and the break after the last item ends it. "a,b" gives "a" and "b".
  while (!t.empty()) {
    size_t comma = t.find(',', start);
    out.push_back(t.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}
