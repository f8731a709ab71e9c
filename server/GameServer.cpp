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

GameServer::Reply GameServer::Handle(const std::string& method, const std::string& path,
                                     const std::function<std::string(const std::string&)>& header,
                                     const std::string& body, const std::string& query) {
  try {
    return HandleCall(method, path, header, body, query);
  } catch (const StoreUnavailable& e) {
    // The database is gone for now: a refusal the game can read; the next call tries again.
    Note(std::string("store unavailable: ") + e.what());
    Reply reply;
    reply.status = 503;
    auto data = qf::crypto::Aes128CbcEncrypt(
        opt_.aesKey, opt_.aesIv, Json{{"msg", "the service is unavailable, try again"}, {"code", 503}, {"data", nullptr}}.dump());
    reply.body = data ? qf::crypto::Base64Encode(*data) : "";
    reply.contentType = "text/plain;charset=utf-8";
    return reply;
  }
}

GameServer::Reply GameServer::HandleCall(const std::string& method, const std::string& path,
                                         const std::function<std::string(const std::string&)>& header,
                                         const std::string& body, const std::string& query) {
  Reply reply;
  auto plain = [&](int code, const std::string& msg, const std::string& dataText) {
    reply.body = "{\"msg\":" + Json(msg).dump() + ",\"code\":" + std::to_string(code) + ",\"data\":" + dataText + "}";
    return reply;
  };
  auto sealed = [&](const Json& envelope) {
    auto data = qf::crypto::Aes128CbcEncrypt(opt_.aesKey, opt_.aesIv, envelope.dump());
    reply.body = data ? qf::crypto::Base64Encode(*data) : "";
    reply.contentType = "text/plain;charset=utf-8";
    return reply;
  };
  auto refuse = [&](int code, const std::string& msg) {
    return sealed(Json{{"msg", msg}, {"code", code}, {"data", nullptr}});
  };
  auto ok = [&](const Json& data) { return sealed(Json{{"msg", "ok"}, {"code", 200}, {"data", data}}); };

  // --- Plain calls ---
  if (path == "/api/quillfern/config" || path == "/api/quillfern/numerical" || path == "/api/quillfern/numericaltext") {
    if (method != "GET") return reply.status = 405, plain(405, "method not allowed", "null");
    if (path == "/api/quillfern/config") return plain(200, "ok", opt_.config.dump());
    return plain(200, "ok", path == "/api/quillfern/numerical" ? impl_->tableAText : impl_->tableBText);
  }
  if (path == "/") {
    // The day clock reads only the date header.
    reply.contentType = "text/plain;charset=utf-8";
    reply.body = "quillfern-server\n";
    return reply;
  }
  if (path == "/adplatform/v1.1/user_actions/add") {
    if (method != "POST") return reply.status = 405, plain(405, "method not allowed", "null");
    const std::string want = "access_token=" + opt_.adPlatformToken;
    bool tokenOk = false;
    for (size_t start = 0; !opt_.adPlatformToken.empty() && start <= query.size();) {
      size_t amp = query.find('&', start);
      std::string_view part(query.data() + start, (amp == std::string::npos ? query.size() : amp) - start);
      tokenOk = tokenOk || part == want;
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
    if (!tokenOk) return reply.status = 401, plain(401, "access token refused", "null");
    return plain(0, "ok", "null");
  }

  if (path == "/lw/ad/reward") {
    if (method != "POST") return reply.status = 405, plain(405, "method not allowed", "null");
    return RewardCallback(body, reply);
  }

  // --- The encrypted calls ---
  struct Route {
    const char* method;
    const char* path;
  };
  static const Route routes[] = {{"POST", "/lw/auth"},
                                 {"PUT", "/lw/user/info"},
                                 {"POST", "/lw/user/info"},
                                 {"GET", "/lw/user/active/days"},
                                 {"PUT", "/lw/user/active/days"},
                                 {"POST", "/lw/withdraw/cash/ts"},
                                 {"PUT", "/lw/withdraw/cash"},
                                 {"POST", "/lw/withdraw/cash"},
                                 {"POST", "/lw/withdraw/lucky"}};
  bool known = false, allowed = false;
  for (const Route& r : routes) {
    if (path != r.path) continue;
    known = true;
    allowed = allowed || method == r.method;
  }
  if (!known) return reply.status = 404, plain(404, "no such call", "null");
  if (!allowed) return reply.status = 405, plain(405, "method not allowed", "null");

  // Request body: Base64 of AES-CBC of a JSON object; the calls without arguments may send none.
  Json req = Json::object();
  if (!body.empty()) {
    auto bytes = qf::crypto::Base64Decode(body);
    auto text = bytes ? qf::crypto::Aes128CbcDecrypt(opt_.aesKey, opt_.aesIv, *bytes) : std::nullopt;
    if (!text || !qf::crypto::IsUtf8(*text)) return refuse(400, "the body does not decrypt");
    try {
      req = Json::parse(*text);
    } catch (const std::exception&) {
      return refuse(400, "the body is not JSON");
    }
    if (!req.is_object()) return refuse(400, "the body is not a JSON object");
  }
  const std::string pkg = header("Pkg-Name");
  if (!pkg.empty() && pkg != kPackage) return refuse(403, "unknown package");
  const int64_t now = opt_.clock ? opt_.clock() : Now();

  if (path == "/lw/auth") {
    auto openid = req.find("openid");
    auto device = req.find("device_id");
    if (openid == req.end() || !openid->is_string() || !IdText(openid->get<std::string>()))
      return refuse(400, "openid missing or not an id");
    std::string deviceId = device != req.end() && device->is_string() ? device->get<std::string>() : "";
    if (!deviceId.empty() && !IdText(deviceId)) return refuse(400, "device_id is not an id");
    auto pk = req.find("master_pk_name");
    if (pk != req.end() && (!pk->is_string() || (!pk->get<std::string>().empty() && *pk != kPackage)))
      return refuse(403, "unknown package");
    const std::string address = header("REMOTE_ADDR");
    if (!store_->AllowLogin("a:" + address, opt_.loginsPerMinutePerAddress, now) ||
        !store_->AllowLogin("o:" + openid->get<std::string>(), opt_.loginsPerMinutePerOpenid, now))
      return refuse(429, "too many logins, try again in a minute");
    std::string token = NewToken();
    if (token.empty()) return refuse(500, "no session could be made");
    Store::LoginRules rules;
    rules.sessionMaxAgeSeconds = opt_.sessionMaxAgeSeconds;
    rules.accountsPerDevice = opt_.accountsPerDevice;
    UserRow user;
    switch (store_->Login(openid->get<std::string>(), deviceId.empty() ? openid->get<std::string>() : deviceId, token,
                          now, rules, &user)) {
      case Store::LoginResult::Ok: break;
      case Store::LoginResult::TooManyAccounts: return refuse(403, "this device has its number of accounts");
      case Store::LoginResult::Failed: return refuse(500, "the user could not be stored");
    }
    reply.headers.push_back({"Set-Cookie", CookieFor(token)});
    return ok(LoginData(user));
  }

  // Every other call belongs to a signed-in user.
  std::string token = TokenOf(header("Set-Cookie"));
  if (token.empty()) token = TokenOf(header("Cookie"));
  auto user = token.empty() ? std::nullopt : store_->UserOfSession(token, now, opt_.sessionMaxAgeSeconds);
  if (!user) return refuse(401, "no valid session");
  reply.headers.push_back({"Set-Cookie", CookieFor(token)});

  if (path == "/lw/user/info" && method == "PUT") {
    // Plain numbers with -1 for "not given or not valid": an optional here made GCC's optimiser
    // warn of an uninitialised read.
    const int64_t money = req.contains("money") ? Cents(req["money"]).value_or(-1) : -1;
    const int64_t coin = req.contains("coin") ? WholeNumber(req["coin"], 1000000000).value_or(-1) : -1;
    if (money < 0 || money > 100000000) return refuse(400, "money is not an amount");
    if (coin < 0) return refuse(400, "coin is not a count");
    auto out = store_->Sync(user->id, coin, money, impl_->WalkOf(user->id), opt_.unverifiedPacketsMax, now);
    if (!out.ok) return refuse(500, "not stored");
    if (out.firstAnomalyToday) {
      char buf[200];
      std::snprintf(buf, sizeof buf, "ledger: user %lld claimed %.2f with count %lld; the ledger holds %.2f at count %lld%s",
                    static_cast<long long>(user->id), Money(money), static_cast<long long>(coin),
                    Money(out.user.moneyCents), static_cast<long long>(out.user.coin),
                    out.countRefused ? " (count refused)" : "");
      Note(buf);
    }
    // The answer carries the ledger, whatever was claimed.
    return ok(SynData(out.user));
  }
  if (path == "/lw/user/info") return ok(SynData(*user));
  if (path == "/lw/user/active/days" && method == "GET") return ok(Json{{"days", user->days}});
  if (path == "/lw/user/active/days") {
    auto days = req.contains("days") ? WholeNumber(req["days"], 100000) : std::nullopt;
    if (!days) return refuse(400, "days is not a count");
    // The server counts the days itself, from the videos the ad network confirmed.
    return ok(Json{{"days", user->days}});
  }
  if (path == "/lw/withdraw/lucky") return ok(Json{{"is_lucky_dog", user->cashouts == 0}});
  if (path == "/lw/withdraw/cash/ts") {
    Json list = Json::array();
    for (const auto& c : store_->CashOuts(user->id, 0))
      if (c.status == 0) list.push_back(CashOutEnvelope(c, true));
    return ok(list);
  }
  if (path == "/lw/withdraw/cash" && method == "POST") {
    // The history comes in the cash-out envelope itself, not in the common one.
    Json list = Json::array();
    for (const auto& c : store_->CashOuts(user->id, 0))
      list.push_back(Json{{"status", c.status}, {"amount", Money(c.amountCents)}, {"create_time", c.created}});
    Json env{{"wd_type", 1}, {"account", ""}, {"amount", 0}, {"coin_wd_cost", 0},
             {"coin_wd_type", 0}, {"code", 200}, {"data", list}};
    return sealed(env);
  }
  // PUT /lw/withdraw/cash: a cash-out request.
  auto wdType = req.contains("wd_type") ? WholeNumber(req["wd_type"], 10) : std::nullopt;
  if (!wdType || *wdType != 1) return refuse(400, "wd_type must be 1");
  auto account = req.find("account");
  if (account == req.end() || !account->is_string() || !AccountText(account->get<std::string>()))
    return refuse(400, "the account must be 1 to 64 characters of text");
  auto amount = req.contains("amount") ? Cents(req["amount"]) : std::nullopt;
  if (!amount || *amount <= 0) return refuse(400, "amount is not an amount");
  // The tier: 100 before the first cash-out and 200 after it, ten times that in reward group 2.
  const int64_t big = impl_->GroupOf(user->id) == 2 ? 10 : 1;
  Store::CashOutRules rules;
  rules.firstTierCents = 100 * big * 100;
  rules.laterTierCents = 200 * big * 100;
  rules.firstDays = impl_->firstDays;
  rules.laterDays = impl_->laterDays;
  rules.dailyCapCents = opt_.cashOutDailyCapCents;
  rules.repeatWindowSeconds = opt_.cashOutRepeatWindowSeconds;
  CashOutRow row;
  switch (store_->CashOut(user->id, account->get<std::string>(), *amount, now, rules, &row)) {
    case Store::CashOutResult::Recorded:
    case Store::CashOutResult::Repeated: return ok(CashOutEnvelope(row, false));
    case Store::CashOutResult::LowBalance: return refuse(402, "the balance is below the amount");
    case Store::CashOutResult::NotTier: return refuse(422, "the amount is not this account's cash-out amount");
    case Store::CashOutResult::FewDays: return refuse(412, "the task days are not complete");
    case Store::CashOutResult::OverCap: return refuse(429, "today's cash-out limit is reached");
    case Store::CashOutResult::Failed: break;
  }
  return refuse(500, "not stored");
}

GameServer::Reply& GameServer::RewardCallback(const std::string& body, Reply& reply) {
  // Plain JSON, server to server: {"user_id","ad_unit","trans_id","time","sign"}; the signature is
  // HMAC-SHA256 over "user_id:ad_unit:trans_id:time" with the shared secret. An answer below 500
  // ends the network's retries; a refusal is logged.
  auto answer = [&](int status, const std::string& msg) -> Reply& {
    reply.status = status;
    reply.body = "{\"msg\":" + Json(msg).dump() + ",\"code\":" + std::to_string(status == 200 ? 200 : status) +
                 ",\"data\":null}";
    if (status != 200 && status < 500) Note("reward callback refused: " + msg);
    return reply;
  };
  Json req;
  try {
    req = Json::parse(body);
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
  const int64_t now = opt_.clock ? opt_.clock() : Now();
  if (sent < now - opt_.rewardCallbackMaxAgeSeconds || sent > now + opt_.rewardCallbackMaxAgeSeconds)
    return answer(403, "the callback of transaction " + txid + " is too old or ahead of time");
  const int64_t userId = std::stoll(userText);
  switch (store_->AddReward(txid, userId, unit, sent, now, impl_->WalkOf(userId), impl_->videosFirst,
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

bool GameServer::Bind(std::string* error) {
  HttpLimits lim = opt_.limits;
  lim.workers = std::max(2, opt_.threads);
  lim.ioThreads = std::max(1, opt_.ioThreads);
  lim.maxBodyBytes = opt_.maxBodyBytes;
  auto serve = [this](const HttpRequest& req) {
    Reply r = Handle(
        req.method, req.path,
        [this, &req](const std::string& name) { return name == "REMOTE_ADDR" ? ClientAddress(req) : req.Header(name); },
        req.body,
        req.query);
    HttpResponse res;
    res.status = r.status;
    res.headers = std::move(r.headers);
    res.body = std::move(r.body);
    res.contentType = std::move(r.contentType);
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
