#include "server/GameServer.h"

#include <httplib.h>
#include <openssl/rand.h>

#include <chrono>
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
// When the request being answered on this worker thread started (for the request log).
thread_local std::chrono::steady_clock::time_point tStart = std::chrono::steady_clock::now();

int64_t Now() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string HttpDate(std::time_t t) {
  std::tm g{};
  gmtime_r(&t, &g);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &g);
  return buf;
}

std::optional<std::string> ReadWhole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

std::string NewToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (unsigned char b : bytes) {
    t.push_back(hex[b >> 4]);
    t.push_back(hex[b & 15]);
  }
  return t;
}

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
}

GameServer::~GameServer() { Stop(); }

GameServer::Reply GameServer::Handle(const std::string& method, const std::string& path,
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
  const int64_t now = Now();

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
    std::string token = NewToken();
    if (token.empty()) return refuse(500, "no session could be made");
    auto user = store_->Login(openid->get<std::string>(), deviceId, token, now);
    if (!user) return refuse(500, "the user could not be stored");
    reply.headers.push_back({"Set-Cookie", CookieFor(token)});
    return ok(LoginData(*user));
  }

  // Every other call belongs to a signed-in user.
  std::string token = TokenOf(header("Set-Cookie"));
  if (token.empty()) token = TokenOf(header("Cookie"));
  if (token.empty()) token = TokenOf(header(kBrowserSessionHeader));
  auto user = token.empty() ? std::nullopt : store_->UserOfSession(token, now, opt_.sessionMaxAgeSeconds);
  if (!user) return refuse(401, "no valid session");
  reply.headers.push_back({"Set-Cookie", CookieFor(token)});

  if (path == "/lw/user/info" && method == "PUT") {
    auto money = req.contains("money") ? Cents(req["money"]) : std::nullopt;
    auto coin = req.contains("coin") ? WholeNumber(req["coin"], 1000000000) : std::nullopt;
    if (!money || *money > 100000000) return refuse(400, "money is not an amount");
    if (!coin) return refuse(400, "coin is not a count");
    if (!store_->SetSync(user->id, *money, *coin)) return refuse(500, "not stored");
    user->moneyCents = *money;
    user->coin = *coin;
    return ok(SynData(*user));
  }
  if (path == "/lw/user/info") return ok(SynData(*user));
  if (path == "/lw/user/active/days" && method == "GET") return ok(Json{{"days", user->days}});
  if (path == "/lw/user/active/days") {
    auto days = req.contains("days") ? WholeNumber(req["days"], 100000) : std::nullopt;
    if (!days) return refuse(400, "days is not a count");
    if (!store_->SetDays(user->id, *days)) return refuse(500, "not stored");
    return ok(Json{{"days", *days}});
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
  int model = opt_.config.contains("numerical_model") && opt_.config["numerical_model"].is_number_integer()
                  ? opt_.config["numerical_model"].get<int>()
                  : 1;
  int group = model != 0 ? model : (user->id % 2 == 1 ? 1 : 2);
  int64_t big = group == 2 ? 10 : 1;
  int64_t tier = (user->cashouts == 0 ? 100 : 200) * big * 100;
  CashOutRow row;
  auto result = store_->CashOut(user->id, account->get<std::string>(), *amount, now, opt_.cashOutRepeatWindowSeconds,
                                &row, *amount == tier);
  switch (result) {
    case Store::CashOutResult::Recorded:
    case Store::CashOutResult::Repeated: return ok(CashOutEnvelope(row, false));
    case Store::CashOutResult::LowBalance: return refuse(402, "the balance is below the amount");
    case Store::CashOutResult::NotTier: return refuse(422, "the amount is not this account's cash-out amount");
    case Store::CashOutResult::Failed: break;
  }
  return refuse(500, "not stored");
}

namespace {
// Lets a page of any origin read the answer, its day-clock date and its session header.
void AllowPages(httplib::Response& res) {
  if (res.has_header("Access-Control-Allow-Origin")) return;
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Expose-Headers", std::string("Date, ") + kBrowserSessionHeader);
}
}  // namespace

bool GameServer::Bind(std::string* error) {
  store_ = Store::Open(opt_.database, error);
  if (!store_) return false;
  http_ = std::make_unique<httplib::Server>();
  httplib::Server& s = *http_;
  const int threads = std::max(2, opt_.threads);
  s.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  s.set_payload_max_length(opt_.maxBodyBytes);
  s.set_keep_alive_max_count(100000);
  s.set_read_timeout(5, 0);
  s.set_write_timeout(5, 0);
  s.set_tcp_nodelay(true);

  // The bodies are read by the library's routes (with the size limit), so every method has one
  // route for all paths; Handle tells the calls apart.
  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    std::string query;
    for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
    Reply r = Handle(
        req.method, req.path, [&req](const std::string& name) { return req.get_header_value(name); }, req.body,
        query);
    res.status = r.status;
    for (auto& [k, v] : r.headers) {
      res.set_header(k, v);
      if (k == "Set-Cookie") res.set_header(kBrowserSessionHeader, v);
    }
    res.set_content(r.body, r.contentType);
  };
  s.Get(".*", serve);
  s.Post(".*", serve);
  s.Put(".*", serve);
  s.Delete(".*", serve);
  // The browser build's page comes from another origin. No browser credentials are involved (the
  // session goes in a header the page sets itself), so any origin may call, as any program may.
  s.Options(".*", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE");
    std::string asked = req.get_header_value("Access-Control-Request-Headers");
    res.set_header("Access-Control-Allow-Headers", asked.empty() ? "Content-Type" : asked.substr(0, 1000));
    res.set_header("Access-Control-Max-Age", "600");
  });
  s.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    tStart = std::chrono::steady_clock::now();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content("{\"msg\":\"server error\",\"code\":500,\"data\":null}", "application/json;charset=utf-8");
  });
  s.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_header("Date", HttpDate(std::time(nullptr)));
    AllowPages(res);
  });
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_header("Date", HttpDate(std::time(nullptr)));
    AllowPages(res);
    if (res.body.empty())
      res.set_content("{\"msg\":\"refused\",\"code\":" + std::to_string(res.status) + ",\"data\":null}",
                      "application/json;charset=utf-8");
  });
  if (opt_.logRequests) {
    s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      // Method, path (the query may carry a token), status, time: nothing of the body or cookies.
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tStart).count();
      char buf[64];
      std::snprintf(buf, sizeof buf, " %d %.2fms", res.status, ms);
      std::string line = req.method + " " + req.path.substr(0, 200) + buf;
      if (opt_.log) {
        opt_.log(line);
      } else {
        // One write per line, so lines from concurrent requests never interleave.
        line += "\n";
        std::lock_guard lock(logMu_);
        std::fwrite(line.data(), 1, line.size(), stderr);
      }
    });
  }
  if (opt_.port == 0) {
    port_ = s.bind_to_any_port(opt_.address);
  } else {
    port_ = s.bind_to_port(opt_.address, opt_.port) ? opt_.port : -1;
  }
  if (port_ <= 0) {
    if (error) *error = "cannot listen on " + opt_.address + ":" + std::to_string(opt_.port);
    return false;
  }
  return true;
}

bool GameServer::Listen() { return http_ && http_->listen_after_bind(); }

bool GameServer::Start(std::string* error) {
  if (!Bind(error)) return false;
  thread_ = std::thread([this] { Listen(); });
  for (int i = 0; i < 500 && !http_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return true;
}

void GameServer::Stop() {
  if (http_) http_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace qfserver
