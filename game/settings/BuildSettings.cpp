#include "game/settings/BuildSettings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <mutex>
#include <set>

#include "BuildInfo.h"
#include "engine/core/Log.h"
#include "engine/platform/SettingsFile.h"

namespace {

using Type = BuildSettings::Type;

bool AllOf(const std::string& s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLowerHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsIdChar(char c) { return IsAlnum(c) || c == '.' || c == '_' || c == '-'; }

std::string Exactly(const std::string& s, size_t n, bool (*pred)(char), const char* what) {
  if (s.size() == n && AllOf(s, pred)) return "";
  return "must be " + std::to_string(n) + " " + what + " (got " + std::to_string(s.size()) + " characters)";
}

std::string Hex14(const std::string& s) { return Exactly(s, 14, IsLowerHex, "lowercase hexadecimal digits"); }
std::string Hex32(const std::string& s) { return Exactly(s, 32, IsLowerHex, "lowercase hexadecimal digits"); }
std::string Digits10(const std::string& s) { return Exactly(s, 10, IsDigit, "decimal digits"); }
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
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f) return "must not contain spaces";
  return "";
}

std::string OptionalUrl(const std::string& s) { return s.empty() ? "" : Url(s); }

// Scheme and host (and port), no trailing slash: paths are appended with "/".
std::string BaseUrl(const std::string& s) {
  std::string p = Url(s);
  if (!p.empty()) return p;
  if (s.back() == '/') return "must not end with '/'";
  return "";
}

std::string UrlList(const std::string& s) {
  if (s.empty()) return "needs at least one address";
  size_t start = 0;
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
  std::from_chars(s.data(), s.data() + s.size(), v);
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

const std::vector<BuildSettings::Entry> kSchema = {
    // Game server and its cipher.
    {"server_base_url", Type::String, nullptr, "game server address: scheme, host and port, no trailing '/'",
     BaseUrl},
    {"aes_key", Type::String, nullptr, "AES-128 key of the request bodies: 16 ASCII letters and digits", AesKey},
    {"aes_iv", Type::String, nullptr, "AES-128-CBC initialisation vector: 16 decimal digits, also sent as 'iv'",
     AesIv},
    {"request_timeout_seconds", Type::Int, "15", "give up a web request after this many seconds (1 to 600)",
     RequestTimeout},
    {"connect_timeout_seconds", Type::Int, "5",
     "give up a web request whose connection is not made after this many seconds (0: the library's default)",
     Timeout},
    // Ad mediation SDK.
    {"ad_app_id", Type::String, nullptr, "ad SDK application id: 14 lowercase hex digits", Hex14},
    {"ad_app_key", Type::String, nullptr, "ad SDK application key: 32 lowercase hex digits", Hex32},
    {"ad_unit_rewarded", Type::String, nullptr, "ad unit of the rewarded video: 14 lowercase hex digits", Hex14},
    {"ad_unit_interstitial", Type::String, nullptr, "ad unit of the interstitial: 14 lowercase hex digits", Hex14},
    {"ad_unit_back_interstitial", Type::String, nullptr,
     "ad unit of the second interstitial (stands in for a missing video): 14 lowercase hex digits", Hex14},
    {"ad_unit_banner", Type::String, nullptr, "ad unit of the banner: 14 lowercase hex digits", Hex14},
    {"ad_unit_native", Type::String, nullptr, "ad unit of the native ad: 14 lowercase hex digits", Hex14},
    // Analytics and attribution SDKs.
    {"analytics_app_id", Type::String, nullptr, "analytics project id: 32 lowercase hex digits", Hex32},
    {"attribution_dev_key", Type::String, nullptr, "attribution SDK developer key", Id},
    {"attribution_app_id", Type::String, nullptr, "the app's id at the attribution SDK", Id},
    {"attribution_debug", Type::Bool, "false", "switch on the attribution SDK's debug mode", nullptr},
    // Web pages and addresses.
    {"privacy_url", Type::String, nullptr, "privacy policy page", Url},
    {"terms_url", Type::String, nullptr, "terms of service page", Url},
    {"store_url", Type::String, nullptr, "the game's store page, opened after a 4 or 5 star rating", Url},
    {"feedback_email", Type::String, nullptr, "address of the feedback e-mail", Email},
    {"product_name", Type::String, "Quillfern", "product name at the start of the feedback e-mail subject",
     nullptr},
    // Advertising platform's user-action report.
    {"adplatform_endpoint", Type::String, nullptr,
     "ad platform address; the report goes to it + /v1.1/user_actions/add (no trailing '/')", BaseUrl},
    {"adplatform_token", Type::String, nullptr, "ad platform access token: 32 lowercase hex digits", Hex32},
    {"adplatform_account_id", Type::String, nullptr, "advertiser account id: 10 decimal digits", Digits10},
    {"adplatform_user_action_set_id", Type::String, nullptr, "user-action set id: 10 decimal digits", Digits10},
    // Day clock.
    {"day_clock_sites", Type::List, nullptr,
     "web sites whose HTTP date header is the day clock: the first, then the fallback (comma-separated)",
     UrlList},
    // Steering of the SDK stand-ins.
    {"attribution_status", Type::String, "Organic",
     "install attribution the stand-in reports: Organic or Non-organic", AttributionStatus},
    {"attribution_delay_seconds", Type::Float, "2", "seconds after start until the conversion data arrive",
     NonNegative},
    {"ad_fill", Type::Bool, "true", "whether the ad stand-in has ads to give", nullptr},
    {"ad_load_delay_seconds", Type::Float, "1", "seconds an ad load takes in the stand-in", NonNegative},
    {"ad_video_seconds", Type::Float, "15", "length of a stand-in video or interstitial countdown", Positive},
    // Rewarded videos confirmed server to server: the stand-in signs each reward with the secret
    // the game server shares, and posts it to the callback address (empty: no callbacks).
    {"ad_reward_callback_url", Type::String, "", "address the ad network posts its signed reward callbacks to",
     OptionalUrl},
    {"ad_reward_callback_secret", Type::String, nullptr,
     "key of the reward callbacks' HMAC-SHA256 signatures, shared with the game server: 32 lowercase hex digits",
     Hex32},
    // The reference server's rules (the game does not read them).
    {"server_reward_callback_max_age_seconds", Type::Int, "600",
     "the server refuses a reward callback signed longer ago (or further ahead) than this", NonNegative},
    {"server_unverified_packets_max", Type::Int, "40",
     "red packets the server lets wait for their video's callback before it refuses a count", NonNegative},
    {"server_cashout_daily_cap", Type::Float, "2000", "most money one user may cash out in a day (0: no cap)",
     NonNegative},
    {"server_accounts_per_device", Type::Int, "3", "accounts the server makes for one device id (0: no cap)",
     NonNegative},
    {"server_logins_per_minute_per_address", Type::Int, "300",
     "logins the server takes from one address in a minute (0: no limit)", NonNegative},
    {"server_logins_per_minute_per_openid", Type::Int, "30",
     "logins the server takes for one openid in a minute (0: no limit)", NonNegative},
    // Fonts.
    {"font_latin", Type::String, "", "font file for Latin text (empty: DejaVu Sans from Debian's fonts)",
     nullptr},
    {"font_cjk", Type::String, "",
     "font file for Chinese text (empty: WenQuanYi Micro Hei from Debian's fonts)", nullptr},
};

// The canonical text of a typed value, or nullopt when it does not read as that type.
std::optional<std::string> Canonical(Type type, const std::string& text) {
  switch (type) {
    case Type::String: return text;
    case Type::Int: {
      int v = 0;
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (text.empty() || ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
      return std::to_string(v);
    }
    case Type::Float: {
      float v = 0;
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (text.empty() || ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
      return text;
    }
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
      if (text.empty()) return out;
      for (;;) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t b = item.find_first_not_of(" \t"), e = item.find_last_not_of(" \t");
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

size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t prev = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cur = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, prev + (a[i - 1] != b[j - 1])});
      prev = cur;
    }
  }
  return row[b.size()];
}

std::string Suggest(const std::string& key) {
  const char* best = nullptr;
  size_t bestD = 4;
  for (const auto& e : kSchema) {
    size_t d = Distance(key, e.key);
    if (d < bestD) bestD = d, best = e.key;
  }
  return best ? std::string(" (did you mean '") + best + "'?)" : "";
}

// Checks one value; returns what is wrong, or "".
std::string CheckValue(const BuildSettings::Entry& e, const std::string& text, std::string* canonical) {
  auto c = Canonical(e.type, text);
  if (!c) return std::string("'") + e.key + "' must be " + TypeHint(e.type) + ", not '" + text + "'";
  if (e.check) {
    std::string p = e.check(*c);
    if (!p.empty()) return std::string("'") + e.key + "' " + p;
  }
  *canonical = *c;
  return "";
}

struct Store {
  std::mutex mu;
  BuildSettings::Values values;
  bool loaded = false;
  std::set<std::string> warned;
};

Store& St() {
  static Store* s = new Store();
  return *s;
}

// The value of key, checked to be of the wanted type; the table's default before anything is loaded.
std::string Raw(const std::string& key, Type want) {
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
      if (it != s.values.end()) return it->second;
      if (!s.loaded) problem = "'" + key + "' read before the settings file was loaded";
      value = e->def ? e->def : "";
    }
    if (problem.empty() || !s.warned.insert(problem).second) return value;
  }
  qf::Log::Error("BuildSettings: " + problem);  // once per problem, outside the lock
  return value;
}

}  // namespace

const std::vector<BuildSettings::Entry>& BuildSettings::Schema() { return kSchema; }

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

void BuildSettings::Install(Values values) {
  Store& s = St();
  std::lock_guard lock(s.mu);
  s.values = std::move(values);
  s.loaded = true;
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
  std::from_chars(t.data(), t.data() + t.size(), v);
  return v;
}

float BuildSettings::Float(const std::string& key) {
  std::string t = Raw(key, Type::Float);
  float v = 0;
  std::from_chars(t.data(), t.data() + t.size(), v);
  return v;
}

bool BuildSettings::Bool(const std::string& key) { return Raw(key, Type::Bool) == "true"; }

std::vector<std::string> BuildSettings::List(const std::string& key) {
  std::string t = Raw(key, Type::List);
  std::vector<std::string> out;
  size_t start = 0;
  while (!t.empty()) {
    size_t comma = t.find(',', start);
    out.push_back(t.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}
