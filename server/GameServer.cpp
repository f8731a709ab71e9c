#include "server/GameServer.h"


#include <chrono>
#include <deque>
#include <unordered_map>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

#include "engine/net/Crypto.h"
#include "engine/platform/SettingsFile.h"
#include "server/Store.h"

namespace qfserver {

using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kPackage = "com.quillfern.puzzle";
constexpr const char* kCookieName = "qfsid";

int64_t Now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::optional<std::string> ReadWhole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

std::string NewToken() { return qf::crypto::RandomHex(16); }

// The session token from a cookie text: the game sends back the whole "Set-Cookie" value it was
// given ("qfsid=...; Path=/; HttpOnly"); a browser-style "Cookie" header works the same.
std::string TokenOf(const std::string& cookie) {
  const std::string key = std::string(kCookieName) + "=";
  size_t at = 0;
  while ((at = cookie.find(key, at)) != std::string::npos) {
    if (at == 0 || cookie[at - 1] == ' ' || cookie[at - 1] == ';') {
      size_t start = at + key.size();
      size_t end = cookie.find(';', start);
      std::string t = cookie.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (t.size() == 32 && t.find_first_not_of("0123456789abcdef") == std::string::npos) return t;
      return "";
    }
    at += key.size();
  }
  return "";
}

// A page in a browser may neither send nor read "Set-Cookie": the browser build carries the same
// value in this header both ways.
constexpr const char* kBrowserSessionHeader = "X-Qf-Session";

std::string CookieFor(const std::string& token) { return std::string(kCookieName) + "=" + token + "; Path=/; HttpOnly"; }

bool IdText(const std::string& s) {
  if (s.empty() || s.size() > 128) return false;
  for (unsigned char c : s)
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.' && c != ':') return false;
  return true;
}

// A payment account as typed: 1 to 64 bytes of UTF-8 without control characters, not only spaces.
bool AccountText(const std::string& s) {
  if (s.empty() || s.size() > 64 || !qf::crypto::IsUtf8(s)) return false;
  bool visible = false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return false;
    if (c != ' ') visible = true;
  }
  return visible;
}

// Shown back in tips: the first and last two characters (bytes of ASCII; whole text otherwise).
std::string MaskAccount(const std::string& s) {
  if (s.size() <= 4) return "****";
  bool ascii = true;
  for (unsigned char c : s) ascii = ascii && c < 0x80;
  if (!ascii) return "****";
  return s.substr(0, 2) + "****" + s.substr(s.size() - 2);
}

// Cents of a decimal amount written as text or number: at most 2 decimals kept (rounded half up),
// nothing for negative, non-finite or absurdly large values.
std::optional<int64_t> Cents(const Json& v) {
  std::string text;
  if (v.is_string()) text = v.get<std::string>();
  else if (v.is_number()) text = v.dump();
  else return std::nullopt;
  if (text.empty() || text.size() > 32) return std::nullopt;
  size_t i = 0;
  int64_t whole = 0;
  int digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    whole = whole * 10 + (text[i] - '0');
    if (++digits > 9) return std::nullopt;
    ++i;
  }
  int64_t frac = 0;
  int places = 0;
  bool roundUp = false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      if (places < 2) frac = frac * 10 + (text[i] - '0');
      else if (places == 2) roundUp = text[i] >= '5';
      ++places;
      ++i;
    }
  }
  if (digits > 0 && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // The shortest form of a float may use an exponent ("1e+06"): read it as a number.
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v) || v < 0 || v > 1e9) return std::nullopt;
    return static_cast<int64_t>(std::llround(v * 100));
  }
  if (digits == 0 || i != text.size()) return std::nullopt;  // signs, junk
  while (places < 2) {
    frac *= 10;
    ++places;
  }
  return whole * 100 + frac + (roundUp ? 1 : 0);
}

std::optional<int64_t> WholeNumber(const Json& v, int64_t max) {
  int64_t n = 0;
  if (v.is_number_integer()) {
    n = v.get<int64_t>();
  } else if (v.is_string()) {
    const std::string s = v.get<std::string>();
    if (s.empty() || s.size() > 12 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    n = std::stoll(s);
  } else {
    return std::nullopt;
  }
  if (n < 0 || n > max) return std::nullopt;
  return n;
}

double Money(int64_t cents) { return static_cast<double>(cents) / 100.0; }

Json LoginData(const UserRow& u) {
  return Json{{"package_name", kPackage},
              {"create_version", 0},
              {"pk_id", 0},
              {"money", Money(u.moneyCents)},
              {"create_time", u.created},
              {"be_invited", 0},
              {"share_monty_total", 0},
              {"user_id", u.id},
              {"extra", Json::array()},
              {"invite_code", ""},
              {"m2s", 0},
              {"money_today", 0},
              {"update_version", 0},
              {"login_time", u.loginTime},
              {"status", 0},
              {"rv_count", 0},
              {"adid", ""},
              {"coin_today", 0},
              {"cash_shared", 0},
              {"ratio", 0},
              {"coin", u.coin},
              {"device_id", u.deviceId},
              {"name", ""},
              {"country", "CN"},
              {"share_wd_total", 0},
              {"share_invite_num", 0},
              {"avatar_url", ""},
              {"token_for_business", ""},
              {"be_invited_code", ""}};
}

Json SynData(const UserRow& u) {
  return Json{{"package_name", kPackage}, {"extra", Json::array()}, {"money", Money(u.moneyCents)},
              {"money_today", 0},         {"coin_today", 0},        {"coin", u.coin}};
}

Json CashOutEnvelope(const CashOutRow& c, bool mask) {
  return Json{{"wd_type", 1},
              {"account", mask ? MaskAccount(c.account) : c.account},
              {"amount", Money(c.amountCents)},
              {"coin_wd_cost", 0},
              {"coin_wd_type", 0},
              {"code", 200},
              {"data", c.status == 0 ? "waiting" : "paid"}};
}

}  // namespace

struct GameServer::Impl {
  std::string tableAText, tableBText;  // served as written, so no digit of an amount changes
  struct Row {
    int64_t id = 0;
    double reward = 0;
  };
  std::vector<Row> rowsA, rowsB;
  int model = 1;  // the configuration's numerical_model
  int64_t firstDays = 0, laterDays = 0;
  int videosFirst = 0, videosLater = 0;

  static std::vector<Row> RowsOf(const Json& table) {
    std::vector<Row> rows;
    for (const Json& r : table) {
      Row row;
      if (r.is_object() && r.contains("id") && r["id"].is_number_integer()) row.id = r["id"].get<int64_t>();
      if (r.is_object() && r.contains("reward") && r["reward"].is_number()) row.reward = r["reward"].get<double>();
      rows.push_back(row);
    }
    return rows;
  }
  int GroupOf(int64_t userId) const { return model != 0 ? model : (userId % 2 != 0 ? 1 : 2); }
  // The game's walk: after counter R, the first row whose id is above R, times 10 in group 2; the
  // counter becomes the row's position. Past the table: 0.01 and the counter stays.
  PacketAfter WalkOf(int64_t userId) const {
    const int group = GroupOf(userId);
    const std::vector<Row>* rows = group == 1 ? &rowsA : &rowsB;
    const int64_t big = group == 2 ? 10 : 1;
    return [rows, big](int64_t counter) {
      for (size_t i = 0; i < rows->size(); ++i) {
        if ((*rows)[i].id > counter)
          return Packet{std::llround((*rows)[i].reward * static_cast<double>(big) * 100.0), static_cast<int64_t>(i + 1)};
      }
      return Packet{1, counter};
    };
  }
};

std::optional<ServerOptions> LoadServerFiles(ServerOptions o, const std::filesystem::path& settings,
                                             const std::filesystem::path& configFile,
                                             const std::filesystem::path& tablesDir, std::string* error) {
  auto fail = [&](const std::string& what) -> std::optional<ServerOptions> {
    if (error) *error = what;
    return std::nullopt;
  };
  auto sf = qf::SettingsFile::Load(settings, error);
  if (!sf) return std::nullopt;
  o.aesKey = sf->Get("aes_key");
  o.aesIv = sf->Get("aes_iv");
  o.adPlatformToken = sf->Get("adplatform_token");
  o.rewardCallbackSecret = sf->Get("ad_reward_callback_secret");
  // The server's own rules; absent keys keep the defaults.
  auto number = [&](const char* key, auto& out) -> bool {
    if (!sf->Has(key)) return true;
    const std::string v = sf->Get(key);
    char* end = nullptr;
    double d = std::strtod(v.c_str(), &end);
    if (v.empty() || *end || !std::isfinite(d) || d < 0 || d > 1e12)
      return fail(settings.string() + ": " + key + " must be a number of 0 or more"), false;
    out = static_cast<std::decay_t<decltype(out)>>(d);
    return true;
  };
  double capMoney = static_cast<double>(o.cashOutDailyCapCents) / 100.0;
  if (!number("server_reward_callback_max_age_seconds", o.rewardCallbackMaxAgeSeconds) ||
      !number("server_unverified_packets_max", o.unverifiedPacketsMax) ||
      !number("server_cashout_daily_cap", capMoney) || !number("server_accounts_per_device", o.accountsPerDevice) ||
      !number("server_logins_per_minute_per_address", o.loginsPerMinutePerAddress) ||
      !number("server_logins_per_minute_per_openid", o.loginsPerMinutePerOpenid))
    return std::nullopt;
  o.cashOutDailyCapCents = std::llround(capMoney * 100.0);
  if (o.aesKey.size() != 16 || o.aesIv.size() != 16)
    return fail(settings.string() + ": aes_key and aes_iv must be 16 characters each");
  auto parseFile = [&](const std::filesystem::path& p, bool array, Json& out, std::string* raw) -> bool {
    auto text = ReadWhole(p);
    if (!text) return fail("cannot read " + p.string()), false;
    try {
      out = Json::parse(*text);
    } catch (const std::exception& e) {
      return fail(p.string() + ": not JSON: " + e.what()), false;
    }
    if (array ? !out.is_array() : !out.is_object())
      return fail(p.string() + (array ? ": not a JSON array" : ": not a JSON object")), false;
    if (raw) *raw = *text;
    return true;
  };
  if (!parseFile(configFile, false, o.config, nullptr)) return std::nullopt;
  if (!parseFile(tablesDir / "number1.json", true, o.tableA, &o.tableAText)) return std::nullopt;
  if (!parseFile(tablesDir / "number2.json", true, o.tableB, &o.tableBText)) return std::nullopt;
  return o;
}

GameServer::GameServer(ServerOptions options) : impl_(std::make_unique<Impl>()), opt_(std::move(options)) {
  impl_->tableAText = opt_.tableAText.empty() ? opt_.tableA.dump() : opt_.tableAText;
  impl_->tableBText = opt_.tableBText.empty() ? opt_.tableB.dump() : opt_.tableBText;
  impl_->rowsA = Impl::RowsOf(opt_.tableA);
  impl_->rowsB = Impl::RowsOf(opt_.tableB);
  auto configInt = [&](const char* key, int def) {
    return opt_.config.contains(key) && opt_.config[key].is_number_integer() ? opt_.config[key].get<int>() : def;
  };
  impl_->model = configInt("numerical_model", 1);
  impl_->firstDays = configInt("tixian_everyday_time_100", 0);
  impl_->laterDays = configInt("tixian_everyday_time_200", 0);
  impl_->videosFirst = configInt("tixian_ad_time_100", 0);
  impl_->videosLater = configInt("tixian_ad_time_200", 0);
  AddRoutes();
}

void GameServer::Note(const std::string& line) {
  if (opt_.log) {
    opt_.log(line);
    return;
  }
  std::string l = line + "\n";
  std::lock_guard lock(logMu_);
  std::fwrite(l.data(), 1, l.size(), stderr);
}

GameServer::~GameServer() { Stop(); }

// One request on its way through its handler, with the answer it builds.
struct GameServer::Call {
  const std::string& method;
  const std::string& path;
  const std::string& query;
  const std::string& body;
  const std::function<std::string(const std::string&)>& header;
  const ServerOptions& opt;
  int64_t now = 0;
  Json req = Json::object();    // the decrypted request of an encrypted call
  std::optional<UserRow> user;  // the signed-in user of a session call
  Reply reply;

  // A plain JSON envelope; `dataText` is JSON text, put in as it stands.
  Reply Plain(int code, const std::string& msg, const std::string& dataText) {
    reply.body = "{\"msg\":" + Json(msg).dump() + ",\"code\":" + std::to_string(code) + ",\"data\":" + dataText + "}";
    return std::move(reply);
  }
  // Anything the game decrypts.
  Reply Sealed(const Json& envelope) {
    auto data = qf::crypto::Aes128CbcEncrypt(opt.aesKey, opt.aesIv, envelope.dump());
    reply.body = data ? qf::crypto::Base64Encode(*data) : "";
    reply.contentType = "text/plain;charset=utf-8";
    return std::move(reply);
  }
  Reply Refuse(int code, const std::string& msg) { return Sealed(Json{{"msg", msg}, {"code", code}, {"data", nullptr}}); }
  Reply Ok(const Json& data) { return Sealed(Json{{"msg", "ok"}, {"code", 200}, {"data", data}}); }
};

void GameServer::AddRoutes() {
  using Fn = Reply (GameServer::*)(Call&);
  auto plain = [this](Fn fn) { return CallHandler([this, fn](Call& c) { return (this->*fn)(c); }); };
  // The game's own calls: an encrypted body, and (but for the login) a session.
  auto sealed = [this](Fn fn, bool session) {
    return CallHandler([this, fn, session](Call& c) {
      if (auto refused = OpenSealed(c, session)) return std::move(*refused);
      return (this->*fn)(c);
    });
  };
  router_.Add("GET", "/api/quillfern/config", plain(&GameServer::ServedConfig));
  router_.Add("GET", "/api/quillfern/numerical", plain(&GameServer::ServedTable));
  router_.Add("GET", "/api/quillfern/numericaltext", plain(&GameServer::ServedTable));
  router_.Add("*", "/", plain(&GameServer::DayClock));
  router_.Add("POST", "/adplatform/v1.1/user_actions/add", plain(&GameServer::AdPlatformReport));
  router_.Add("POST", "/lw/ad/reward", plain(&GameServer::RewardCallback));
  router_.Add("POST", "/lw/auth", sealed(&GameServer::Login, false));
  // The most frequent call finds its session inside its own transaction.
  router_.Add("PUT", "/lw/user/info", sealed(&GameServer::Sync, false));
  router_.Add("POST", "/lw/user/info", sealed(&GameServer::UserInfo, true));
  router_.Add("GET", "/lw/user/active/days", sealed(&GameServer::ActiveDays, true));
  router_.Add("PUT", "/lw/user/active/days", sealed(&GameServer::PutActiveDays, true));
  router_.Add("POST", "/lw/withdraw/cash/ts", sealed(&GameServer::CashOutTips, true));
  router_.Add("PUT", "/lw/withdraw/cash", sealed(&GameServer::CashOut, true));
  router_.Add("POST", "/lw/withdraw/cash", sealed(&GameServer::CashOutHistory, true));
  router_.Add("POST", "/lw/withdraw/lucky", sealed(&GameServer::Lucky, true));
}

GameServer::Reply GameServer::Handle(const std::string& method, const std::string& path,
                                     const std::function<std::string(const std::string&)>& header,
                                     const std::string& body, const std::string& query) {
  Call call{method, path, query, body, header, opt_};
  call.now = opt_.clock ? opt_.clock() : Now();
  auto route = router_.Find(method, path);
  if (!route.handler) {
    call.reply.status = route.status;
    if (route.status == 405) {
      call.reply.headers.emplace_back("Allow", route.allow);
      return call.Plain(405, "method not allowed", "null");
    }
    return call.Plain(404, "no such call", "null");
  }
  try {
    return (*route.handler)(call);
  } catch (const StoreUnavailable& e) {
    // The database is gone for now: a refusal the game can read; the next call tries again.
    Note(std::string("store unavailable: ") + e.what());
    Call retry{method, path, query, body, header, opt_};
    retry.reply.status = 503;
    return retry.Refuse(503, "the service is unavailable, try again");
  }
}

// Request body: Base64 of AES-CBC of a JSON object; the calls without arguments may send none.
std::optional<GameServer::Reply> GameServer::OpenSealed(Call& c, bool session) {
  if (!c.body.empty()) {
    auto bytes = qf::crypto::Base64Decode(c.body);
    auto text = bytes ? qf::crypto::Aes128CbcDecrypt(opt_.aesKey, opt_.aesIv, *bytes) : std::nullopt;
    if (!text || !qf::crypto::IsUtf8(*text)) return c.Refuse(400, "the body does not decrypt");
    try {
      c.req = Json::parse(*text);
    } catch (const std::exception&) {
      return c.Refuse(400, "the body is not JSON");
    }
    if (!c.req.is_object()) return c.Refuse(400, "the body is not a JSON object");
  }
  const std::string pkg = c.header("Pkg-Name");
  if (!pkg.empty() && pkg != kPackage) return c.Refuse(403, "unknown package");
  if (session && !SignIn(c)) return c.Refuse(401, "no valid session");
  return std::nullopt;
}

std::string GameServer::SessionToken(const Call& c) {
  std::string token = TokenOf(c.header("Set-Cookie"));
  if (token.empty()) token = TokenOf(c.header("Cookie"));
  if (token.empty()) token = TokenOf(c.header(kBrowserSessionHeader));
  return token;
}

// Finds the call's user by its session; the answer carries the session back.
bool GameServer::SignIn(Call& c) {
  const std::string token = SessionToken(c);
  c.user = token.empty() ? std::nullopt : store_->UserOfSession(token, c.now, opt_.sessionMaxAgeSeconds);
  if (!c.user) return false;
  c.reply.headers.push_back({"Set-Cookie", CookieFor(token)});
  return true;
}

GameServer::Reply GameServer::ServedConfig(Call& c) { return c.Plain(200, "ok", opt_.config.dump()); }

// The tables are served as their files are written, so no digit of an amount changes.
GameServer::Reply GameServer::ServedTable(Call& c) {
  return c.Plain(200, "ok", c.path == "/api/quillfern/numerical" ? impl_->tableAText : impl_->tableBText);
}

// The day clock reads only the date header.
GameServer::Reply GameServer::DayClock(Call& c) {
  c.reply.contentType = "text/plain;charset=utf-8";
  c.reply.body = "quillfern-server\n";
  return std::move(c.reply);
}

GameServer::Reply GameServer::AdPlatformReport(Call& c) {
  const std::string want = "access_token=" + opt_.adPlatformToken;
  bool tokenOk = false;
  for (size_t start = 0; !opt_.adPlatformToken.empty() && start <= c.query.size();) {
    size_t amp = c.query.find('&', start);
    std::string_view part(c.query.data() + start, (amp == std::string::npos ? c.query.size() : amp) - start);
    tokenOk = tokenOk || part == want;
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  if (!tokenOk) return c.reply.status = 401, c.Plain(401, "access token refused", "null");
  return c.Plain(0, "ok", "null");
}

GameServer::Reply GameServer::Login(Call& c) {
  const Json& req = c.req;
  auto openid = req.find("openid");
  auto device = req.find("device_id");
  if (openid == req.end() || !openid->is_string() || !IdText(openid->get<std::string>()))
    return c.Refuse(400, "openid missing or not an id");
  std::string deviceId = device != req.end() && device->is_string() ? device->get<std::string>() : "";
  if (!deviceId.empty() && !IdText(deviceId)) return c.Refuse(400, "device_id is not an id");
  auto pk = req.find("master_pk_name");
  if (pk != req.end() && (!pk->is_string() || (!pk->get<std::string>().empty() && *pk != kPackage)))
    return c.Refuse(403, "unknown package");
  const std::string address = c.header("REMOTE_ADDR");
  if (!store_->AllowLogin("a:" + address, opt_.loginsPerMinutePerAddress, c.now) ||
      !store_->AllowLogin("o:" + openid->get<std::string>(), opt_.loginsPerMinutePerOpenid, c.now))
    return c.Refuse(429, "too many logins, try again in a minute");
  std::string token = NewToken();
  if (token.empty()) return c.Refuse(500, "no session could be made");
  Store::LoginRules rules;
  rules.sessionMaxAgeSeconds = opt_.sessionMaxAgeSeconds;
  rules.accountsPerDevice = opt_.accountsPerDevice;
  UserRow user;
  switch (store_->Login(openid->get<std::string>(), deviceId.empty() ? openid->get<std::string>() : deviceId, token,
                        c.now, rules, &user)) {
    case Store::LoginResult::Ok: break;
    case Store::LoginResult::TooManyAccounts: return c.Refuse(403, "this device has its number of accounts");
    case Store::LoginResult::Failed: return c.Refuse(500, "the user could not be stored");
  }
  c.reply.headers.push_back({"Set-Cookie", CookieFor(token)});
  return c.Ok(LoginData(user));
}

GameServer::Reply GameServer::Sync(Call& c) {
  // Plain numbers with -1 for "not given or not valid": an optional here made GCC's optimiser
  // warn of an uninitialised read.
  const int64_t money = c.req.contains("money") ? Cents(c.req["money"]).value_or(-1) : -1;
  const int64_t coin = c.req.contains("coin") ? WholeNumber(c.req["coin"], 1000000000).value_or(-1) : -1;
  if (money < 0 || money > 100000000 || coin < 0) {
    // A bad session is refused before a bad body, as for every other call.
    if (!SignIn(c)) return c.Refuse(401, "no valid session");
    return c.Refuse(400, money < 0 || money > 100000000 ? "money is not an amount" : "coin is not a count");
  }
  const std::string token = SessionToken(c);
  auto synced = token.empty() ? std::nullopt
                              : store_->SyncOfSession(token, opt_.sessionMaxAgeSeconds, coin, money,
                                                      [this](int64_t id) { return impl_->WalkOf(id); },
                                                      opt_.unverifiedPacketsMax, c.now);
  if (!synced) return c.Refuse(401, "no valid session");
  c.reply.headers.push_back({"Set-Cookie", CookieFor(token)});
  const auto& out = *synced;
  const int64_t userId = out.user.id;
  if (!out.ok) return c.Refuse(500, "not stored");
  if (out.firstAnomalyToday) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "ledger: user %lld claimed %.2f with count %lld; the ledger holds %.2f at count %lld%s",
                  static_cast<long long>(userId), Money(money), static_cast<long long>(coin),
                  Money(out.user.moneyCents), static_cast<long long>(out.user.coin),
                  out.countRefused ? " (count refused)" : "");
    Note(buf);
  }
  // The answer carries the ledger, whatever was claimed.
  return c.Ok(SynData(out.user));
}

GameServer::Reply GameServer::UserInfo(Call& c) { return c.Ok(SynData(*c.user)); }

GameServer::Reply GameServer::ActiveDays(Call& c) { return c.Ok(Json{{"days", c.user->days}}); }

GameServer::Reply GameServer::PutActiveDays(Call& c) {
  auto days = c.req.contains("days") ? WholeNumber(c.req["days"], 100000) : std::nullopt;
  if (!days) return c.Refuse(400, "days is not a count");
  // The server counts the days itself, from the videos the ad network confirmed.
  return c.Ok(Json{{"days", c.user->days}});
}

GameServer::Reply GameServer::Lucky(Call& c) { return c.Ok(Json{{"is_lucky_dog", c.user->cashouts == 0}}); }

GameServer::Reply GameServer::CashOutTips(Call& c) {
  Json list = Json::array();
  for (const auto& row : store_->CashOuts(c.user->id, 0))
    if (row.status == 0) list.push_back(CashOutEnvelope(row, true));
  return c.Ok(list);
}

GameServer::Reply GameServer::CashOutHistory(Call& c) {
  // The history comes in the cash-out envelope itself, not in the common one.
  Json list = Json::array();
  for (const auto& row : store_->CashOuts(c.user->id, 0))
    list.push_back(Json{{"status", row.status}, {"amount", Money(row.amountCents)}, {"create_time", row.created}});
  Json env{{"wd_type", 1}, {"account", ""}, {"amount", 0}, {"coin_wd_cost", 0},
           {"coin_wd_type", 0}, {"code", 200}, {"data", list}};
  return c.Sealed(env);
}

GameServer::Reply GameServer::CashOut(Call& c) {
  auto wdType = c.req.contains("wd_type") ? WholeNumber(c.req["wd_type"], 10) : std::nullopt;
  if (!wdType || *wdType != 1) return c.Refuse(400, "wd_type must be 1");
  auto account = c.req.find("account");
  if (account == c.req.end() || !account->is_string() || !AccountText(account->get<std::string>()))
    return c.Refuse(400, "the account must be 1 to 64 characters of text");
  auto amount = c.req.contains("amount") ? Cents(c.req["amount"]) : std::nullopt;
  if (!amount || *amount <= 0) return c.Refuse(400, "amount is not an amount");
  // The tier: 100 before the first cash-out and 200 after it, ten times that in reward group 2.
  const int64_t big = impl_->GroupOf(c.user->id) == 2 ? 10 : 1;
  Store::CashOutRules rules;
  rules.firstTierCents = 100 * big * 100;
  rules.laterTierCents = 200 * big * 100;
  rules.firstDays = impl_->firstDays;
  rules.laterDays = impl_->laterDays;
  rules.dailyCapCents = opt_.cashOutDailyCapCents;
  rules.repeatWindowSeconds = opt_.cashOutRepeatWindowSeconds;
  CashOutRow row;
  switch (store_->CashOut(c.user->id, account->get<std::string>(), *amount, c.now, rules, &row)) {
    case Store::CashOutResult::Recorded:
    case Store::CashOutResult::Repeated: return c.Ok(CashOutEnvelope(row, false));
    case Store::CashOutResult::LowBalance: return c.Refuse(402, "the balance is below the amount");
    case Store::CashOutResult::NotTier: return c.Refuse(422, "the amount is not this account's cash-out amount");
    case Store::CashOutResult::FewDays: return c.Refuse(412, "the task days are not complete");
    case Store::CashOutResult::OverCap: return c.Refuse(429, "today's cash-out limit is reached");
    case Store::CashOutResult::Failed: break;
  }
  return c.Refuse(500, "not stored");
}

GameServer::Reply GameServer::RewardCallback(Call& c) {
  // Plain JSON, server to server: {"user_id","ad_unit","trans_id","time","sign"}; the signature is
  // HMAC-SHA256 over "user_id:ad_unit:trans_id:time" with the shared secret. An answer below 500
  // ends the network's retries; a refusal is logged.
  auto answer = [&](int status, const std::string& msg) {
    c.reply.status = status;
    if (status != 200 && status < 500) Note("reward callback refused: " + msg);
    return c.Plain(status, msg, "null");
  };
  Json req;
  try {
    req = Json::parse(c.body);
  } catch (const std::exception&) {
    return answer(400, "the body is not JSON");
  }
  auto text = [&](const char* k) {
    return req.is_object() && req.contains(k) && req[k].is_string() ? req[k].get<std::string>() : std::string();
  };
  const std::string userText = text("user_id"), unit = text("ad_unit"), txid = text("trans_id"), sign = text("sign");
  const int64_t sent = req.is_object() && req.contains("time") && req["time"].is_number_integer() ? req["time"].get<int64_t>() : -1;
  if (userText.empty() || userText.size() > 18 || userText.find_first_not_of("0123456789") != std::string::npos ||
      !IdText(unit) || !IdText(txid) || sent < 0 || sign.size() != 64)
    return answer(400, "the callback lacks a field or has one of the wrong form");
  if (opt_.rewardCallbackSecret.empty()) return answer(403, "no callback secret is set");
  const std::string message = userText + ":" + unit + ":" + txid + ":" + std::to_string(sent);
  if (!qf::crypto::ConstantTimeEqual(qf::crypto::HmacSha256Hex(opt_.rewardCallbackSecret, message), sign))
    return answer(403, "bad signature for transaction " + txid);
  if (sent < c.now - opt_.rewardCallbackMaxAgeSeconds || sent > c.now + opt_.rewardCallbackMaxAgeSeconds)
    return answer(403, "the callback of transaction " + txid + " is too old or ahead of time");
  const int64_t userId = std::stoll(userText);
  switch (store_->AddReward(txid, userId, unit, sent, c.now, impl_->WalkOf(userId), impl_->videosFirst,
                            impl_->videosLater)) {
    case Store::RewardResult::Recorded: return answer(200, "ok");
    case Store::RewardResult::Duplicate: return answer(409, "transaction " + txid + " was counted already");
    case Store::RewardResult::NoUser: return answer(404, "no user " + userText);
    case Store::RewardResult::Failed: break;
  }
  return answer(500, "not stored");
}
std::string GameServer::ClientAddress(const HttpRequest& req) const {
  // Behind a balancer every request comes from the balancer: only one named as trusted may say
  // whose request it passes on.
  for (const auto& proxy : opt_.trustedProxies) {
    if (proxy != req.peer) continue;
    std::string real = req.Header("X-Real-IP");
    if (!real.empty() && real.size() <= 64 && real.find_first_not_of("0123456789abcdefABCDEF.:") == std::string::npos)
      return real;
  }
  return req.peer;
}

namespace {
// The browser build's page comes from another origin. No browser credentials are involved (the
// session goes in a header the page sets itself), so any origin may call, as any program may; the
// page may read the answer, its day-clock date and its session header.
void AllowPages(HttpResponse& res) {
  res.headers.emplace_back("Access-Control-Allow-Origin", "*");
  res.headers.emplace_back("Access-Control-Expose-Headers", std::string("Date, ") + kBrowserSessionHeader);
}
}  // namespace

bool GameServer::Bind(std::string* error) {
  HttpLimits lim = opt_.limits;
  lim.workers = std::max(2, opt_.threads);
  lim.ioThreads = std::max(1, opt_.ioThreads);
  lim.maxBodyBytes = opt_.maxBodyBytes;
  // A SQLite call is short and local: it runs where its connection is served, with no hand-off
  // between threads. A PostgreSQL call waits on its server, so calls keep a pool of their own and
  // a waiting call holds up no connection.
  lim.inlineCalls = !Store::IsPostgres(opt_.database.string());
  auto serve = [this](const HttpRequest& req) {
    if (req.method == "OPTIONS") {
      HttpResponse pre;
      pre.status = 204;
      pre.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE");
      std::string asked = req.Header("Access-Control-Request-Headers");
      pre.headers.emplace_back("Access-Control-Allow-Headers", asked.empty() ? "Content-Type" : asked.substr(0, 1000));
      pre.headers.emplace_back("Access-Control-Max-Age", "600");
      AllowPages(pre);
      return pre;
    }
    HttpResponse res = Handle(
        req.method, req.path,
        [this, &req](const std::string& name) { return name == "REMOTE_ADDR" ? ClientAddress(req) : req.Header(name); },
        req.body, req.query);
    for (size_t i = 0, n = res.headers.size(); i < n; ++i)
      if (res.headers[i].first == "Set-Cookie") res.headers.emplace_back(kBrowserSessionHeader, res.headers[i].second);
    AllowPages(res);
    return res;
  };
  HttpServer::Logger logger;
  if (opt_.logRequests) {
    logger = [this](const HttpRequest& req, const HttpResponse& res, double ms) {
      // Method, path (the query may carry a token), status, time: nothing of the body or cookies.
      char buf[64];
      std::snprintf(buf, sizeof buf, " %d %.2fms", res.status, ms);
      Note(req.method + " " + req.path.substr(0, 200) + buf);
    };
  }
  http_ = std::make_unique<HttpServer>(lim, serve, logger);
  // The port first: a second server on a busy port touches no database.
  if (!http_->Bind(opt_.address, opt_.port, error)) return false;
  store_ = Store::Open(opt_.database.string(), error, lim.workers);
  if (!store_) return false;
  port_ = http_->port();
  return true;
}

bool GameServer::Listen() {
  if (!http_) return false;
  http_->Run();
  return true;
}

bool GameServer::Start(std::string* error) {
  if (!Bind(error)) return false;
  thread_ = std::thread([this] { Listen(); });
  for (int i = 0; i < 500 && !http_->running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return true;
}

void GameServer::Stop() {
  if (http_) http_->Stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace qfserver
