#include "game/net/HttpClient.h"

#include "engine/platform/Platform.h"
#include "game/analytics/StatisticUtil.h"
#include "game/data/DataManager.h"
#include "game/data/Withdraw_task.h"
#include "game/settings/BuildSettings.h"
#include "game/gameplay/Config.h"
#include "game/net/AesCbcUtil.h"
#include "game/net/HttpConstant.h"
#include "game/net/HttpDataManager.h"
#include "game/data/ServerSync.h"
#include "engine/store/Prefs.h"
#include "sdk/analytics/Analytics.h"

QF_REGISTER_COMPONENT(HttpClient)

namespace {

using Json = nlohmann::ordered_json;

qf::HttpRequest BaseRequest(const std::string& method, const std::string& url) {
  qf::HttpRequest r;
  r.method = method;
  r.url = url;
  r.connectTimeoutSeconds = BuildSettings::Int("connect_timeout_seconds");
  r.timeoutSeconds = BuildSettings::Int("request_timeout_seconds");
  return r;
}

// A cookie goes back out as a header line: one with line breaks or other control characters would
// let an answer write headers of its own into our requests.
bool UsableCookie(const std::string& c) {
  for (unsigned char ch : c)
    if ((ch < 0x20 && ch != '\t') || ch == 0x7f) return false;
  return true;
}

std::optional<std::string> CookieOf(const qf::HttpResponse& res) {
  const std::string* cookie = qf::FindHeader(res.headers, "Set-Cookie");
  if (!cookie) return std::nullopt;
  return *cookie;
}

std::string FailureText(const qf::HttpResponse& res) {
  return res.failed() ? res.error : "HTTP status " + std::to_string(res.status);
}

}  // namespace

void HttpClient::Awake() {
  SingletonGetMono<HttpClient>::Awake();
  if (Instance() != this) return;
  ServerSync::SynData = [] {
    if (HttpClient* c = Instance()) c->SynData();
  };
  ServerSync::PutDays = [] {
    if (HttpClient* c = Instance()) c->PutDays();
  };
}

void HttpClient::OnDestroy() {
  if (qf::WebClient::hasInstance())
    for (qf::WebClient::Id id : pending_) qf::WebClient::GetInstance()->Cancel(id);
  pending_.clear();
  if (Instance() == this) {
    ServerSync::SynData = nullptr;
    ServerSync::PutDays = nullptr;
  }
}

void HttpClient::Answer::KeepCookie() const {
  if (!cookie) return;
  if (UsableCookie(*cookie)) HttpDataManager::saveCookie(*cookie);
  else qf::Log::Warning("http>>>res>>>a Set-Cookie value with control characters was ignored");
}

// ---- Transport --------------------------------------------------------------------------------------

std::string HttpClient::getEncodeUrl(const std::string& path) {
  std::string url = HttpConstant::BASE_URL() + "/" + path;
  qf::Log::Info("http>>>>request>>>url>>>" + url);
  return url;
}

int HttpClient::getVersionCode(const std::string& versionName) {
  int sum = 0;
  size_t start = 0;
  while (start <= versionName.size()) {
    size_t dot = versionName.find('.', start);
    std::string part = versionName.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9' || v > 100000) break;  // "3-beta" reads as 3
      v = v * 10 + (c - '0');
    }
    sum += v;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return sum;
}

int HttpClient::getVersionCode() { return getVersionCode(qf::platform::AppVersion()); }

void HttpClient::Issue(qf::HttpRequest request, std::function<void(qf::HttpResponse&)> handler) {
  auto id = std::make_shared<qf::WebClient::Id>(0);
  // The web client never answers inside Send, and OnDestroy cancels what is left, so `this` holds.
  *id = qf::WebClient::GetInstance()->Send(std::move(request), [this, id, handler](qf::HttpResponse& res) {
    pending_.erase(*id);
    handler(res);
  });
  pending_.insert(*id);
}

void HttpClient::StartGet(const std::string& url, TextDone done) {
  const std::string code = std::to_string(getVersionCode());
  LogUtil::D("http", "url>>>" + url + "?app_version_code=" + code);
  // Of the GET answers only the active days come encrypted and set the cookie.
  const bool encrypted = url == HttpConstant::BASE_URL() + "/" + URL_DAYS;
  qf::HttpRequest req = BaseRequest("GET", url + "?app_version_code=" + code);
  // The active days are the user's: the session goes with them as with every other user call.
  const std::string cookie = HttpDataManager::getCookie();
  if (encrypted && !cookie.empty() && UsableCookie(cookie)) req.headers.push_back({"Set-Cookie", cookie});
  Issue(std::move(req), [done, encrypted](qf::HttpResponse& res) {
    if (res.failed() || res.status != 200) {
      LogUtil::D("http", "网络错误>>>>" + std::to_string(res.status) + (res.failed() ? " " + res.error : ""));
      done(Answer{});
      return;
    }
    Answer a{std::move(res.body), true, std::nullopt};
    if (encrypted) {
      auto plain = AesCbcUtil::Decipher(*a.text);
      if (!plain) {
        LogUtil::D("http", "返回数据无法解密>>>>" + std::to_string(a.text->size()) + " bytes");
        done(Answer{std::nullopt, true, std::nullopt});
        return;
      }
      a.text = std::move(*plain);
      a.cookie = CookieOf(res);
    }
    LogUtil::D("http", "返回数据>>>>" + *a.text);
    done(a);
  });
}

void HttpClient::StartSend(const std::string& method, const std::string& path, const std::optional<std::string>& json,
                           TextDone done) {
  qf::HttpRequest req = BaseRequest(method, getEncodeUrl(path));
  if (json) req.body = AesCbcUtil::Encrypt(*json);
  req.headers = {{"lang", "cn"},
                 {"iv", AesCbcUtil::IV()},
                 {"Pkg-Name", APPLICATION_ID},
                 {"Content-Type", "application/json;charset=utf-8"}};
  // The game sends its cookie back under the answer's header name.
  std::string cookie = HttpDataManager::getCookie();
  if (!cookie.empty() && UsableCookie(cookie)) req.headers.push_back({"Set-Cookie", cookie});
  Issue(std::move(req), [done](qf::HttpResponse& res) {
    if (res.failed() || res.status != 200) {
      qf::Log::Info("http>>>res>>>error" + FailureText(res));
      done(Answer{});
      return;
    }
    auto plain = AesCbcUtil::Decipher(res.body);
    if (!plain) {
      qf::Log::Info("http>>>res>>>error the answer (" + std::to_string(res.body.size()) +
                    " bytes) does not decrypt");
      done(Answer{std::nullopt, true, std::nullopt});
      return;
    }
    done(Answer{std::move(*plain), true, CookieOf(res)});
  });
}

// ---- The calls --------------------------------------------------------------------------------------

namespace {

std::string ToJson(const auto& record) { return Json(record).dump(); }

}  // namespace

void HttpClient::login() {
  LoginRequest req;
  req.platform = 0;
  req.openid = qf::platform::DeviceUniqueIdentifier();
  req.device_id = req.openid;
  req.country = "CN";
  req.master_pk_name = APPLICATION_ID;
  POST<LoginResponse>(URL_LOGIN, ToJson(req), [this](bool ok, const std::optional<LoginResponse>& data) {
    if (!ok || !data) return;
    const LoginResponse& r = *data;
    if (!qf::Prefs::HasKey("HttpBack") || qf::Prefs::GetInt("HttpBack", 0) != r.user_id) {
      qf::Prefs::SetInt("HttpBack", r.user_id);
      StatisticUtil::sendEvent("server_reg");
    }
    qf::sdk::Analytics::Login(std::to_string(r.user_id));
    HttpDataManager::saveUser(r);
    if (r.money != 0) DataManager::setCurrentMoney(static_cast<float>(r.money));
    Withdraw_task::setRedNum(r.coin);
    getLuckey();
    getDays();
    getCash();
  });
}

void HttpClient::SynData() {
  if (synInFlight_) {
    synAgain_ = true;  // the follow-up reads the balance and count as they are then
    return;
  }
  synInFlight_ = true;
  SynRequest req;
  req.coin = std::to_string(Withdraw_task::getRedNum());
  req.coin_today = "0";
  req.money = ToText(DataManager::getCurrentMoney());
  req.money_today = "0";
  // The answer itself is not used; its arrival (or failure) frees the next sync.
  put<SynResponse>(URL_SYN, ToJson(req), [this](bool, const std::optional<SynResponse>&) {
    synInFlight_ = false;
    if (synAgain_) {
      synAgain_ = false;
      SynData();
    }
  });
}

void HttpClient::getDays() {
  GET<Days>(HttpConstant::BASE_URL() + "/" + URL_DAYS, [](bool ok, const std::optional<Days>& data) {
    if (ok && data) Withdraw_task::setDays(data->days);
  });
}

void HttpClient::PutDays() {
  Days d;
  d.days = Withdraw_task::ContinuousDay();
  put<Days>(URL_DAYS, ToJson(d), nullptr);
}

void HttpClient::getWithDrawTips(std::function<void(bool, const std::optional<WithDrawTips>&)> res) {
  POST<WithDrawTips>(URL_WITHDRAW_OPEN, std::string("{}"), std::move(res));
}

void HttpClient::putWithDraw(const std::string& account, double money, std::function<void(bool)> res) {
  WithDrawRequest req;
  req.wd_type = 1;
  req.account = account;
  req.amount = money;
  req.coin_wd_cost = 0;
  req.coin_wd_type = 0;
  put<WithDrawResponse<Json>>(URL_WITHDRAW, ToJson(req),
                              [res](bool ok, const std::optional<WithDrawResponse<Json>>&) {
                                if (res) res(ok);
                              });
}

void HttpClient::getCash() {
  POST<WithDrawList>(
      URL_WITHDRAW, std::string("{}"),
      [](bool ok, const std::optional<WithDrawList>& list) {
        if (!ok || !list || list->empty()) return;
        Config* config = Config::Instance();
        if (!config) return;
        config->isFirstWithdraw = true;
        qf::Log::Info("cash-->" + ToText(config->isFirstWithdraw));
      },
      [](bool, const std::optional<WithDrawList>&) {});
}

void HttpClient::getLuckey() {
  POST<LuckyResponse>(URL_LUCKY, std::string("{}"), [](bool ok, const std::optional<LuckyResponse>& data) {
    if (ok && data) HttpDataManager::saveLuckey(data->is_lucky_dog);
  });
}

void HttpClient::getRedNum() {
  POST<SynResponse>(URL_SYN, std::string("{}"), [](bool ok, const std::optional<SynResponse>& data) {
    if (!ok || !data) return;
    StatisticUtil::sendEvent("Red_CountNumber", {{"Count", data->coin}});
    Withdraw_task::setRedNum(data->coin);
  });
}

namespace {

std::string ApiUrl(const std::string& segment) {
  return HttpConstant::BASE_URL() + "/api/" + HttpConstant::BASE_KEY + "/" + segment;
}

}  // namespace

void HttpClient::getConfig() {
  GET<ConfigInfo>(ApiUrl(HttpConstant::KEY_CONFIG), [](bool ok, const std::optional<ConfigInfo>& data) {
    if (ok && data) HttpDataManager::saveConfig(*data);
  });
}

void HttpClient::getNumber() {
  GET<RewardTable>(ApiUrl(HttpConstant::NUMBER), [](bool ok, const std::optional<RewardTable>& data) {
    if (ok && data) HttpDataManager::SetAReward(std::make_shared<RewardTable>(*data));
  });
}

void HttpClient::getBNumber() {
  GET<RewardTable>(ApiUrl(HttpConstant::BNUMBER), [](bool ok, const std::optional<RewardTable>& data) {
    if (ok && data) HttpDataManager::SetBReward(std::make_shared<RewardTable>(*data));
  });
}
