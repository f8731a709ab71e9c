/*
 * Carries the game's conversation with its server: login, balance sync, cash-out, day count and
 * configuration. The Calls table lists the permitted method and path pairs and says which are
 * encrypted; StartGet and StartSend build the request from a row, and Issue sends it and remembers
 * its id so that OnDestroy can cancel it. A successful login then decides whether to resend a kept
 * cash-out, report the local balance or take the server's. Failed logins, syncs and cash-outs set
 * a time at which Update tries again. A cash-out without a definite answer is held in memory and
 * in the settings store, and while it is there the server's balance is not adopted.
 */
#include "game/net/HttpClient.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "engine/platform/Platform.h"
#include "game/analytics/StatisticUtil.h"
#include "game/data/DataManager.h"
#include "game/data/Withdraw_task.h"
#include "game/net/RequestTimeouts.h"
#include "game/settings/BuildSettings.h"
#include "game/net/AesCbcUtil.h"
#include "game/net/HttpConstant.h"
#include "game/net/HttpDataManager.h"
#include "game/data/ServerSync.h"
#include "engine/store/Prefs.h"
#include "sdk/ads/AdMediation.h"
#include "sdk/analytics/Analytics.h"
#include "engine/core/Time.h"

QF_REGISTER_COMPONENT(HttpClient)

namespace {

using Json = nlohmann::ordered_json;

qf::HttpRequest BaseRequest(const std::string& method, const std::string& url) {
  qf::HttpRequest r;
  r.method = method;
  r.url = url;
  ApplyRequestTimeouts(r);
  return r;
}

// A cookie goes back out as a header line: one with line breaks or other control characters would
// let an answer write headers of its own into our requests.
bool UsableCookie(const std::string& c) {
  // The bytes are compared as unsigned, so values from 0x80 up are not mistaken for control
  // characters. A tab is allowed.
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

struct PendingCashOut {
  std::string account;
  double amount = 0;
};

// The kept request: in memory for this run (a store that cannot write must not lose it), and in
// the settings store for the next start.
std::optional<PendingCashOut> gPendingCashOut;
bool gPendingKnown = false;  // false: read the store (at the start of a run)

// The store is read at most once until Awake clears the flag; after that memory decides, even when
// it holds nothing.
std::optional<PendingCashOut> LoadPending() {
  if (gPendingKnown) return gPendingCashOut;
  gPendingKnown = true;
  const std::string text = qf::Prefs::GetString(HttpClient::KEY_CASHOUT_PENDING, "");
  if (text.empty()) return std::nullopt;
  // A missing field or a wrong type throws just as broken text does, and each of these drops the
  // record.
  try {
    auto j = Json::parse(text);
    gPendingCashOut = PendingCashOut{j.at("account").get<std::string>(), j.at("amount").get<double>()};
  } catch (const std::exception&) {
    qf::Log::Warning("cash-out: the kept request does not read and is dropped: " + text.substr(0, 80));
    qf::Prefs::DeleteKey(HttpClient::KEY_CASHOUT_PENDING);
  }
  return gPendingCashOut;
}

// Memory is updated before the store and marked as known, so a later LoadPending cannot bring an
// older stored request back.
void KeepPending(const std::optional<PendingCashOut>& p) {
  gPendingKnown = true;
  gPendingCashOut = p;
  if (p) qf::Prefs::SetString(HttpClient::KEY_CASHOUT_PENDING, Json{{"account", p->account}, {"amount", p->amount}}.dump());
  else qf::Prefs::DeleteKey(HttpClient::KEY_CASHOUT_PENDING);
}

}  // namespace

void HttpClient::Awake() {
  SingletonGetMono<HttpClient>::Awake();
  // A second instance stops here; otherwise it would wipe the kept request of the active one and
  // take over its hooks.
  if (Instance() != this) return;
  gPendingCashOut.reset();  // read again from the store of this start
  gPendingKnown = false;
  // The hooks look the instance up when they are called rather than capturing `this`, so they do
  // nothing when there is none.
  ServerSync::SynData = [] {
    if (HttpClient* c = Instance()) c->SynData();
  };
  ServerSync::PutDays = [] {
    if (HttpClient* c = Instance()) c->PutDays();
  };
}

void HttpClient::OnDestroy() {
  // The answer handlers hold a plain pointer to this object, so requests still open must not
  // answer after it is gone.
  if (qf::WebClient::hasInstance())
    for (qf::WebClient::Id id : pending_) qf::WebClient::GetInstance()->Cancel(id);
  pending_.clear();
  // Only the active instance clears the hooks; a duplicate being destroyed must leave them
  // working.
  if (Instance() == this) {
    ServerSync::SynData = nullptr;
    ServerSync::PutDays = nullptr;
  }
}

// An answer without a cookie, or with an unusable one, leaves the saved cookie as it was.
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

// The code is the sum of the dotted parts, so "1.2.3" gives 6 and so does "3.2.1". A part that
// does not start with a digit counts 0.
int HttpClient::getVersionCode(const std::string& versionName) {
  int sum = 0;
  size_t start = 0;
  // The bound includes the end of the text, so a trailing dot yields one last empty part and the
  // loop then stops.
  while (start <= versionName.size()) {
    size_t dot = versionName.find('.', start);
    std::string part = versionName.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    int v = 0;
    for (char c : part) {
      // Stopping once v is above 100000 keeps a long run of digits from overflowing: v can reach
      // 1000009 at most.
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
  // The handler is built before Send returns the id, so both share this box, which is filled in
  // afterwards.
  auto id = std::make_shared<qf::WebClient::Id>(0);
  // The web client never answers inside Send, and OnDestroy cancels what is left, so `this` holds.
  *id = qf::WebClient::GetInstance()->Send(std::move(request), [this, id, handler](qf::HttpResponse& res) {
    // The id goes first, so the request no longer counts as open while its handler runs and
    // perhaps sends the next one.
    pending_.erase(*id);
    handler(res);
  });
  pending_.insert(*id);
}

const std::vector<HttpClient::ServerCall>& HttpClient::Calls() {
  using R = ServerCall::Reply;
  const std::string api = "api/" + HttpConstant::BASE_KEY + "/";
  // Built on the first use and kept for the whole run, so pointers to its rows stay valid. The
  // same path with another method is a separate call with a row of its own.
  static const std::vector<ServerCall> calls = {
      {"POST", URL_LOGIN, true, R::Envelope},
      {"PUT", URL_SYN, true, R::Envelope},
      {"POST", URL_SYN, true, R::Envelope},  // the red-packet count
      {"GET", URL_DAYS, true, R::Envelope},
      {"PUT", URL_DAYS, true, R::Envelope},
      {"POST", URL_WITHDRAW_OPEN, true, R::Envelope},
      {"PUT", URL_WITHDRAW, true, R::Envelope},
      {"POST", URL_WITHDRAW, true, R::CashOutEnvelope},  // the cash-out history
      {"POST", URL_LUCKY, true, R::Envelope},
      {"GET", api + HttpConstant::KEY_CONFIG, false, R::Envelope},
      {"GET", api + HttpConstant::NUMBER, false, R::Envelope},
      {"GET", api + HttpConstant::BNUMBER, false, R::Envelope},
  };
  return calls;
}

const HttpClient::ServerCall* HttpClient::FindCall(std::string_view method, const std::string& path) {
  for (const auto& c : Calls())
    if (method == c.method && path == c.path) return &c;
  return nullptr;
}

// Callers must check for null: a pair that is not in the table is logged and must not be sent.
const HttpClient::ServerCall* HttpClient::Row(std::string_view method, const std::string& path) {
  const ServerCall* c = FindCall(method, path);
  if (!c) qf::Log::Error("http>>>" + std::string(method) + " " + path + " is not a call of the game; not sent");
  return c;
}

// `done` is called once per answer, in one of three forms: an empty Answer when the request failed
// or the status was not 200, one without text but marked as answered when the body could not be
// decrypted, and one with the text.
void HttpClient::StartGet(const ServerCall& call, TextDone done) {
  const std::string code = std::to_string(getVersionCode());
  const std::string url = HttpConstant::BASE_URL() + "/" + call.path;
  LogUtil::D("http", "url>>>" + url + "?app_version_code=" + code);
  const bool encrypted = call.encrypted;
  qf::HttpRequest req = BaseRequest("GET", url + "?app_version_code=" + code);
  // A user's call: the session goes with it.
  const std::string cookie = HttpDataManager::getCookie();
  if (encrypted && !cookie.empty() && UsableCookie(cookie)) req.headers.push_back({"Set-Cookie", cookie});
  Issue(std::move(req), [done, encrypted](qf::HttpResponse& res) {
    if (res.failed() || res.status != 200) {
      LogUtil::D("http", "网络错误>>>>" + std::to_string(res.status) + (res.failed() ? " " + res.error : ""));
      done(Answer{});
      return;
    }
    // Only the body is moved out; the response headers stay intact, so the cookie can still be
    // read from them below.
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

// Without `json` the request goes out with no body. The outcome reaches `done` in the same three
// forms as in StartGet.
void HttpClient::StartSend(const ServerCall& call, const std::optional<std::string>& json, TextDone done) {
  qf::HttpRequest req = BaseRequest(call.method, getEncodeUrl(call.path));
  const bool encrypted = call.encrypted;
  if (json) req.body = encrypted ? AesCbcUtil::Encrypt(*json) : *json;
  req.headers = {{"lang", "cn"},
                 {"iv", AesCbcUtil::IV()},
                 {"Pkg-Name", APPLICATION_ID},
                 {"Content-Type", "application/json;charset=utf-8"}};
  // The game sends its cookie back under the answer's header name.
  std::string cookie = HttpDataManager::getCookie();
  if (encrypted && !cookie.empty() && UsableCookie(cookie)) req.headers.push_back({"Set-Cookie", cookie});
  Issue(std::move(req), [done, encrypted](qf::HttpResponse& res) {
    if (res.failed() || res.status != 200) {
      qf::Log::Info("http>>>res>>>error" + FailureText(res));
      done(Answer{});
      return;
    }
    // The row's flag covers both directions: a call that sends encrypted text also expects its
    // answer encrypted.
    auto plain = encrypted ? AesCbcUtil::Decipher(res.body) : std::optional<std::string>(res.body);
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
    if (!ok || !data) {
      // Update logs in again at this time. Starting from 5 s the waits run 5, 10, 20, 40 and then
      // 60 s, and a success puts them back to 5.
      loginRetryAt_ = qf::Time::unscaledTime() + loginBackoff_;
      qf::Log::Info("login: no session; asking again in " + ToText(loginBackoff_) + " s");
      loginBackoff_ = std::min(loginBackoff_ * 2, 60.0);
      return;
    }
    loginBackoff_ = 5;
    const LoginResponse& r = *data;
    // "HttpBack" keeps the last user id, so the registration event goes out only when the id is
    // new to this device's store.
    if (!qf::Prefs::HasKey("HttpBack") || qf::Prefs::GetInt("HttpBack", 0) != r.user_id) {
      qf::Prefs::SetInt("HttpBack", r.user_id);
      StatisticUtil::sendEvent("server_reg");
    }
    qf::sdk::Analytics::Login(std::to_string(r.user_id));
    HttpDataManager::saveUser(r);
    qf::sdk::AdMediation::SetRewardCustomData(std::to_string(r.user_id));
    if (CashOutUnresolved()) {
      // The cash-out whose answer was lost goes again first; its answer leads to the sync.
      SendCashOut(std::exchange(retryDone_, nullptr));
    } else if (Withdraw_task::getRedNum() > r.coin) {
      // Packets opened while the server could not be reached are reported before any balance is
      // taken from it; the sync's answer is the ledger then.
      SynData();
    } else {
      // Reached only when the server's count is at least the local one, so no locally counted
      // packet is lost by taking it.
      Withdraw_task::setRedNum(r.coin);
      const float money = static_cast<float>(r.money);
      // Amounts are compared as two-decimal text, so a difference in float noise alone does not
      // set the balance.
      if (DataManager::ToF2(money) != DataManager::ToF2(DataManager::getCurrentMoney()))
        DataManager::setCurrentMoney(money);
    }
    // These wait for the login to succeed and do not depend on which of the branches above ran.
    getLuckey();
    getDays();
    getCash();
  });
}

// Keeps one sync under way at a time. Any number of calls made meanwhile fold into a single
// follow-up, sent when the current answer arrives.
void HttpClient::SynData() {
  if (synInFlight_) {
    synAgain_ = true;  // the follow-up reads the balance and count as they are then
    return;
  }
  synInFlight_ = true;
  syncRetryAt_ = -1;  // this one reports what a failed one had
  SynRequest req;
  req.coin = std::to_string(Withdraw_task::getRedNum());
  req.coin_today = "0";
  req.money = ToText(DataManager::getCurrentMoney());
  req.money_today = "0";
  // The values as sent are remembered, so AdoptLedger can tell whether the game has changed them
  // while the request was out.
  const int sentCoin = Withdraw_task::getRedNum();
  const float sentMoney = DataManager::getCurrentMoney();
  // The answer is the server's ledger; its arrival (or failure) frees the next sync.
  put<SynResponse>(URL_SYN, ToJson(req), [this, sentCoin, sentMoney](bool ok, const std::optional<SynResponse>& data) {
    synInFlight_ = false;
    // The follow-up replaces this answer, whether it succeeded or failed: its balance is not
    // adopted and no retry time is set.
    if (synAgain_) {
      synAgain_ = false;
      SynData();
      return;
    }
    if (ok && data) {
      syncBackoff_ = 5;
      AdoptLedger(*data, sentCoin, sentMoney);
      return;
    }
    // Not reported: sent again (after 5 s, doubling to a minute) until the server has it.
    syncRetryAt_ = qf::Time::unscaledTime() + syncBackoff_;
    syncBackoff_ = std::min(syncBackoff_ * 2, 60.0);
  });
}

void HttpClient::AdoptLedger(const SynResponse& data, int sentCoin, float sentMoney) {
  // Only an answer of this game's server to what the game holds now: a cash-out still unsure, or
  // a change since the sync went, waits for the next answer.
  if (data.package_name != APPLICATION_ID || CashOutUnresolved()) return;
  // The exact float comparison is meant: an untouched balance is the same stored value, and any
  // change at all makes this answer outdated.
  if (Withdraw_task::getRedNum() != sentCoin || DataManager::getCurrentMoney() != sentMoney) return;
  const float money = static_cast<float>(data.money);
  if (data.coin != sentCoin) Withdraw_task::setRedNum(data.coin);
  if (DataManager::ToF2(money) != DataManager::ToF2(sentMoney)) DataManager::AdoptMoney(money);
  // When the server holds at least about half a cent less than was sent, the highest such amount
  // is kept as the one to wait for. Sending 10.00 and getting 9.50 adopts 9.50 and waits for
  // 10.00.
  if (money + 0.005f < sentMoney) awaitedMoney_ = std::max(awaitedMoney_, sentMoney);
  // Asked again after 2, 4 and 6 s, then every 10 s (the ad network's retries back off to 10 s),
  // eight times in all.
  static constexpr double kRecheckSeconds[] = {2, 4, 6, 10, 10, 10, 10, 10};
  if (awaitedMoney_ >= 0 && money + 0.005f < awaitedMoney_ && recheckCount_ < static_cast<int>(std::size(kRecheckSeconds))) {
    recheckAt_ = qf::Time::unscaledTime() + kRecheckSeconds[recheckCount_++];
  } else {
    // The awaited amount has arrived or the eight rechecks are used up; in both cases the server's
    // figure stands and the next shortfall starts afresh.
    awaitedMoney_ = -1;
    recheckCount_ = 0;
    recheckAt_ = -1;
  }
}

void HttpClient::Describe(nlohmann::json& out) const {
  const double now = qf::Time::unscaledTime();
  // A negative time means nothing is scheduled and is shown as null; a time already past shows as
  // 0 seconds left.
  auto in = [now](double at) { return at >= 0 ? nlohmann::json(std::max(0.0, at - now)) : nlohmann::json(nullptr); };
  out["requests"] = pending_.size();
  out["syncing"] = synInFlight_ || synAgain_;
  out["syncRetryIn"] = in(syncRetryAt_);
  out["recheckIn"] = in(recheckAt_);
  out["loginRetryIn"] = in(loginRetryAt_);
  out["cashOutInFlight"] = cashOutInFlight_;
  out["cashOutRetryIn"] = in(cashOutRetryAt_);
}

// Each timer holds -1 while idle. It is cleared before its action runs, because the action may set
// it again.
void HttpClient::Update() {
  const double now = qf::Time::unscaledTime();
  if (loginRetryAt_ >= 0 && now >= loginRetryAt_) {
    loginRetryAt_ = -1;
    login();
  }
  if (recheckAt_ >= 0 && now >= recheckAt_) {
    recheckAt_ = -1;
    SynData();
  }
  // If the recheck above has just started a sync, SynData has already cleared this timer, so the
  // same frame does not ask twice.
  if (syncRetryAt_ >= 0 && now >= syncRetryAt_) {
    syncRetryAt_ = -1;
    SynData();
  }
  // A settled request whose removal from the store failed (a full disk) is removed once it can be,
  // so the next start does not send it again.
  if (gPendingKnown && !gPendingCashOut && qf::Prefs::HasKey(KEY_CASHOUT_PENDING)) {
    // Tried at most once a second, so a store that keeps failing is not written every frame.
    if (now >= staleKeyAt_) {
      staleKeyAt_ = now + 1;
      qf::Prefs::DeleteKey(KEY_CASHOUT_PENDING);
    }
  }
  if (cashOutRetryAt_ >= 0 && now >= cashOutRetryAt_) {
    cashOutRetryAt_ = -1;
    // The waiting callback is taken out before sending, so it belongs to one attempt; an unsure
    // answer puts it back.
    if (CashOutUnresolved()) SendCashOut(std::exchange(retryDone_, nullptr));
  }
}

bool HttpClient::CashOutUnresolved() { return LoadPending().has_value(); }

// One cash-out may be open at a time; a second is answered Unsure and changes neither the balance
// nor the kept request. `done` may be empty.
void HttpClient::CashOut(const std::string& account, int amount, std::function<void(CashOutOutcome)> done) {
  if (CashOutUnresolved()) {
    if (done) done(CashOutOutcome::Unsure);
    return;
  }
  // The request is kept before the balance drops, so from here on a sync answer cannot overwrite
  // the reduced balance. With 100 held and 20 cashed out, the game shows 80 while the answer is
  // awaited.
  KeepPending(PendingCashOut{account, static_cast<double>(amount)});
  DataManager::addMoney(-static_cast<float>(amount));
  SendCashOut(std::move(done));
}

void HttpClient::SendCashOut(std::function<void(CashOutOutcome)> done) {
  auto pending = LoadPending();
  // Login and the retry timer can both ask for the resend; the flag keeps the same request from
  // going out twice at once.
  if (!pending || cashOutInFlight_) {
    if (done) done(CashOutOutcome::Unsure);
    return;
  }
  cashOutInFlight_ = true;
  WithDrawRequest req;
  req.wd_type = 1;
  req.account = pending->account;
  req.amount = pending->amount;
  req.coin_wd_cost = 0;
  req.coin_wd_type = 0;
  const std::string json = ToJson(req);
  qf::Log::Info("put http>>>>request>>>params>>>" + json);
  // The handler works from its own copy, because the kept request is cleared before a refund needs
  // the amount.
  const PendingCashOut sent = *pending;
  const ServerCall* call = Row("PUT", URL_WITHDRAW);
  if (!call) {
    // The flag has to be released on this path too, or no later attempt could be sent.
    cashOutInFlight_ = false;
    if (done) done(CashOutOutcome::Unsure);
    return;
  }
  StartSend(*call, json, [this, done, sent](const Answer& a) {
    cashOutInFlight_ = false;
    std::optional<BaseModel<WithDrawResponse<Json>>> env;
    if (a.text) {
      qf::Log::Info("http>>>>res>>>" + *a.text);
      env = MapEnvelope<BaseModel<WithDrawResponse<Json>>>(*a.text);
    }
    if (env) a.KeepCookie();
    // A 401 counts as undecided rather than refused, so the amount stays deducted and the request
    // stays kept.
    if (!env || env->code == 401) {
      // No answer, or none that can be read, or no session yet: the same request goes again.
      qf::Log::Info("cash-out: no certain answer; the request of " + ToText(sent.amount) + " is kept and sent again");
      cashOutRetryAt_ = qf::Time::unscaledTime() + kCashOutRetrySeconds;
      retryDone_ = done;  // whoever asked hears the definite answer of a later attempt too
      if (done) done(CashOutOutcome::Unsure);
      return;
    }
    // Any other code settles the request. It must be cleared before the sync at the end, since
    // AdoptLedger ignores answers while a cash-out is open.
    KeepPending(std::nullopt);
    awaitedMoney_ = -1;  // the ledger moved by the cash-out
    recheckCount_ = 0;
    if (env->code == 200) {
      cashOutAccepted();
      StatisticUtil::sendEvent("withdraw_success");
      if (done) done(CashOutOutcome::Accepted);
    } else {
      qf::Log::Info("http>>>res>>>error code=" + std::to_string(env->code) + ">>>>msg:" + env->msg);
      // Undoes the deduction made in CashOut, so a balance that went from 100 to 80 returns to
      // 100.
      DataManager::addMoney(static_cast<float>(sent.amount));  // refused: the amount is the player's again
      if (done) done(CashOutOutcome::Refused);
    }
    // Runs after acceptance and refusal alike, reporting the balance as it now stands and picking
    // up the server's.
    SynData();
  });
}

// A failed answer leaves the local day count unchanged.
void HttpClient::getDays() {
  GET<Days>(URL_DAYS, [](bool ok, const std::optional<Days>& data) {
    if (ok && data) Withdraw_task::setDays(data->days);
  });
}

void HttpClient::PutDays() {
  Days d;
  d.days = Withdraw_task::ContinuousDay();
  // Nothing waits for the result, and a failure here sets no retry.
  put<Days>(URL_DAYS, ToJson(d), nullptr);
}

void HttpClient::getWithDrawTips(std::function<void(bool, const std::optional<WithDrawTips>&)> res) {
  POST<WithDrawTips>(URL_WITHDRAW_OPEN, std::string("{}"), std::move(res));
}

// Sends the same request as SendCashOut but keeps nothing, leaves the balance alone and does not
// try again; the caller learns only whether it succeeded.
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

// Only the presence of an entry matters: one or more elements in the history raise
// cashOutOnRecord, whatever their status.
void HttpClient::getCash() {
  POST<WithDrawList>(
      URL_WITHDRAW, std::string("{}"),
      [](bool ok, const std::optional<WithDrawList>& list) {
        if (!ok || !list || list->empty()) return;
        cashOutOnRecord();
      },
      [](bool, const std::optional<WithDrawList>&) {});
}

void HttpClient::getLuckey() {
  POST<LuckyResponse>(URL_LUCKY, std::string("{}"), [](bool ok, const std::optional<LuckyResponse>& data) {
    if (ok && data) HttpDataManager::saveLuckey(data->is_lucky_dog);
  });
}

// Takes the server's count without comparing it with the local one, unlike login, which reports a
// higher local count first.
void HttpClient::getRedNum() {
  POST<SynResponse>(URL_SYN, std::string("{}"), [](bool ok, const std::optional<SynResponse>& data) {
    if (!ok || !data) return;
    StatisticUtil::sendEvent("Red_CountNumber", {{"Count", data->coin}});
    Withdraw_task::setRedNum(data->coin);
  });
}

namespace {

// The result has to equal the path held in Calls, because FindCall compares whole strings.
std::string ApiUrl(const std::string& segment) { return "api/" + HttpConstant::BASE_KEY + "/" + segment; }

}  // namespace

// The configuration and both reward tables are unencrypted rows, so they go out without the
// session cookie. A failure keeps what was saved before.
void HttpClient::getConfig() {
  GET<ConfigInfo>(ApiUrl(HttpConstant::KEY_CONFIG), [](bool ok, const std::optional<ConfigInfo>& data) {
    if (ok && data) HttpDataManager::saveConfig(*data);
  });
}

void HttpClient::getNumber() {
  GET<RewardTable>(ApiUrl(HttpConstant::NUMBER), [](bool ok, const std::optional<RewardTable>& data) {
    // The answer is only lent to this callback, so the table is copied into a shared one that can
    // outlive it.
    if (ok && data) HttpDataManager::SetAReward(std::make_shared<RewardTable>(*data));
  });
}

void HttpClient::getBNumber() {
  GET<RewardTable>(ApiUrl(HttpConstant::BNUMBER), [](bool ok, const std::optional<RewardTable>& data) {
    if (ok && data) HttpDataManager::SetBReward(std::make_shared<RewardTable>(*data));
  });
}
