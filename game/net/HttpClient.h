#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/core/Hook.h"
#include "engine/net/WebClient.h"
#include "game/frame/Singleton.h"
#include "game/net/BaseModel.h"
#include "game/net/ConfigInfo.h"
#include "game/net/LoginResponse.h"
#include "game/net/RewardInfo.h"
#include "game/net/ServerRecords.h"
#include "game/ui/LogUtil.h"

// The game server's client: every call of the game to its server, over the encrypted transport
// (POST and PUT bodies and answers AES-encrypted as Base64, answers in the BaseModel envelope, the
// session cookie sent back under "Set-Cookie"). A call returns at once; its callback runs on the main
// thread in a later frame, exactly once, with false and no data on any failure. Requests belong to
// this component: destroying it drops those in flight without calling back.
class HttpClient : public SingletonGetMono<HttpClient> {
  QF_COMPONENT_TYPE(HttpClient)
 public:
  template <class T>
  using Callback = std::function<void(bool success, const std::optional<T>& data)>;
  using WithDrawList = std::vector<WithDrawResponseData>;
  using RefuseCallback = std::function<void(bool success, const std::optional<WithDrawList>& data)>;
  using WithDrawTips = std::vector<WithDrawResponse<std::string>>;

  static inline const std::string URL_LOGIN = "lw/auth";
  static inline const std::string URL_SYN = "lw/user/info";
  static inline const std::string URL_WITHDRAW = "lw/withdraw/cash";
  static inline const std::string URL_WITHDRAW_OPEN = "lw/withdraw/cash/ts";
  static inline const std::string URL_LUCKY = "lw/withdraw/lucky";
  static inline const std::string URL_DAYS = "lw/user/active/days";
  static inline const std::string APPLICATION_ID = "com.quillfern.puzzle";

  // The game's calls to its server, one row each: how it is sent and how its answer reads. The
  // transport below takes a call's form from this table and knows no call by name; a request that
  // is not in it is refused. Encrypted: the body and the answer are AES (Base64) and the session
  // cookie goes with it.
  struct ServerCall {
    enum class Reply { Envelope, CashOutEnvelope };  // BaseModel, or the cash-out history's own
    const char* method;
    std::string path;  // below the base URL
    bool encrypted;
    Reply reply;
  };
  static const std::vector<ServerCall>& Calls();
  static const ServerCall* FindCall(std::string_view method, const std::string& path);

  void Awake() override;
  void OnDestroy() override;
  // For the driver: requests in flight, and whether the balance sync, a retry or a recheck of the
  // ledger is still to come (`syncing`, `syncRetryIn`, `recheckIn`, `cashOutInFlight`, `cashOutRetryIn`, ...).
  void Describe(nlohmann::json& out) const override;

  // --- The calls ---------------------------------------------------------------------------------
  // Login, then (on success) the lucky flag, the active days and the cash-out history. A login
  // without an answer is tried again (after 5 s, doubling to a minute) until one comes: without a
  // session nothing reaches the server's ledger for the rest of the run.
  void login();
  // Sends the red-packet count and the balance; the answer, the server's ledger, is taken (see
  // AdoptLedger). A sync without an answer is sent again (after 5 s, doubling to a minute), with
  // the count and balance of that moment, until the server has it.
  void SynData();
  void getDays();
  // Sends the active days of the cash-out task; the answer is not used.
  void PutDays();
  // The recent cash-outs; `res` gets the transport's outcome as it is.
  void getWithDrawTips(std::function<void(bool success, const std::optional<WithDrawTips>& list)> res);
  // Asks for a cash-out of `money` to `account`; `res` gets true when the server accepted it.
  void putWithDraw(const std::string& account, double money, std::function<void(bool success)> res);

  // The cash-out as the dialog makes it: the amount is taken off the balance at once and the
  // request is kept (in the settings store) until the server has answered it for certain. A lost
  // answer is no failure: the same request goes again until a definite answer, also after a
  // restart (the server takes a repeat as the request it has). Only a refusal gives the amount back.
  enum class CashOutOutcome { Accepted, Refused, Unsure };
  void CashOut(const std::string& account, int amount, std::function<void(CashOutOutcome)> done);
  // A cash-out sent whose answer is not yet certain.
  static bool CashOutUnresolved();
  // The ledger may hold more than the game's balance: a cash-out is unsure, or an answer below a
  // claim is still being asked again. A balance of 0 then is not known to be the ledger's.
  static bool LedgerMayHoldMore();
  static inline const std::string KEY_CASHOUT_PENDING = "key_withdraw_pending";
  static constexpr double kCashOutRetrySeconds = 5;

  void Update() override;
  // The cash-out history: a non-empty one marks the first cash-out as done.
  void getCash();
  // The server has a cash-out on record for this player; the board keeps the flag and installs it.
  static inline qf::Hook<void()> cashOutOnRecord;
  // The server accepted a cash-out: the board marks it and redraws the balance (it installs this).
  static inline qf::Hook<void()> cashOutAccepted;
  void getLuckey();
  void getRedNum();
  void getConfig();
  void getNumber();
  void getBNumber();

  // --- The transport -----------------------------------------------------------------------------
  // GET of a path (the version query is added); no headers of our own but the session's.
  template <class T>
  void GET(const std::string& path, Callback<T> callback);
  // POST to a path; `json` absent sends no body. `refuse` serves a call whose reply is
  // CashOutEnvelope: its refusals and answers that do not map.
  template <class T>
  void POST(const std::string& path, const std::optional<std::string>& json, Callback<T> callback,
            RefuseCallback refuse = nullptr);
  template <class T>
  void put(const std::string& path, const std::optional<std::string>& json, Callback<T> callback);

  // BASE_URL + "/" + path, logged.
  static std::string getEncodeUrl(const std::string& path);
  // The sum of the dotted parts of the app version (1.2.3 gives 6).
  static int getVersionCode();
  static int getVersionCode(const std::string& versionName);

  // Requests of this client still waiting for their answer.
  size_t pendingCount() const { return pending_.size(); }

  // Maps an envelope text; nothing when it is not JSON or does not map to the envelope.
  template <class Envelope>
  static std::optional<Envelope> MapEnvelope(const std::string& text);

 private:
  // The answer text of a request, or nothing when it failed (already logged); `answered` tells an
  // answer of status 200 whose body did not decrypt from a failed exchange. `cookie` is the answer's
  // "Set-Cookie", kept only once the text has read as an envelope.
  struct Answer {
    std::optional<std::string> text;
    bool answered = false;
    std::optional<std::string> cookie;
    void KeepCookie() const;
  };
  using TextDone = std::function<void(const Answer& answer)>;
  void StartGet(const ServerCall& call, TextDone done);
  void StartSend(const ServerCall& call, const std::optional<std::string>& json, TextDone done);
  // The table's row, or nothing (logged) for a request the table does not know.
  static const ServerCall* Row(std::string_view method, const std::string& path);
  // Sends through the engine's web client and keeps the request until it has answered.
  void Issue(qf::HttpRequest request, std::function<void(qf::HttpResponse&)> handler);

  // The envelope path shared by GET, POST and PUT; the GET routine logs in its own words.
  template <class T>
  static void Deliver(const Answer& answer, const Callback<T>& callback, bool viaGet);

  std::unordered_set<qf::WebClient::Id> pending_;
  // One balance sync at a time: answers of concurrent PUTs may be applied by the server in either
  // order, which could leave it an older balance. A change meanwhile is sent when the sync ends.
  bool synInFlight_ = false;
  bool synAgain_ = false;
  // The adopted balance was below what was claimed (videos whose confirmation the server had not
  // yet seen): the ledger is asked again for about a minute, until it has made up the difference.
  double owedMoney_ = 0;
  int recheckCount_ = 0;
  double recheckAt_ = -1;
  double cashOutRetryAt_ = -1;
  double loginRetryAt_ = -1;
  double loginBackoff_ = 5;
  double syncRetryAt_ = -1;
  double syncBackoff_ = 5;
  double staleKeyAt_ = 0;
  std::function<void(CashOutOutcome)> retryDone_;
  bool cashOutInFlight_ = false;
  void SendCashOut(std::function<void(CashOutOutcome)> done);
  // The ledger's answer becomes the game's balance and count, when it answers what is current.
  void AdoptLedger(const SynResponse& data, int sentCoin, float sentMoney);
};

// ---------------------------------------------------------------------------------------------------

template <class Envelope>
std::optional<Envelope> HttpClient::MapEnvelope(const std::string& text) {
  try {
    return nlohmann::ordered_json::parse(text).get<Envelope>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

template <class T>
void HttpClient::Deliver(const Answer& answer, const Callback<T>& callback, bool viaGet) {
  std::optional<BaseModel<T>> env;
  if (answer.text) {
    if (!viaGet) qf::Log::Info("http>>>>res>>>" + *answer.text);
    env = MapEnvelope<BaseModel<T>>(*answer.text);
  }
  if (env) answer.KeepCookie();
  if (env && env->code == 200) {
    if (callback) callback(true, std::optional<T>(std::move(env->data)));
    return;
  }
  if (env) {
    if (viaGet) LogUtil::D("http", "拉取错误>>>code:" + std::to_string(env->code) + ">>>message:" + env->msg);
    else qf::Log::Info("http>>>res>>>error code=" + std::to_string(env->code) + ">>>>msg:" + env->msg);
  }
  if (callback) callback(false, std::nullopt);
}

template <class T>
void HttpClient::GET(const std::string& path, Callback<T> callback) {
  const ServerCall* call = Row("GET", path);
  if (!call) {
    if (callback) callback(false, std::nullopt);
    return;
  }
  StartGet(*call, [callback](const Answer& a) { Deliver<T>(a, callback, true); });
}

template <class T>
void HttpClient::POST(const std::string& path, const std::optional<std::string>& json, Callback<T> callback,
                      RefuseCallback refuse) {
  const ServerCall* call = Row("POST", path);
  if (!call) {
    if (callback) callback(false, std::nullopt);
    return;
  }
  if (call->reply == ServerCall::Reply::Envelope) {
    StartSend(*call, json, [callback](const Answer& a) { Deliver<T>(a, callback, false); });
    return;
  }
  // The cash-out history: a refusal, and an answer that does not map, go to the refusal callback.
  StartSend(*call, json, [callback, refuse](const Answer& a) {
    if (!a.text && !a.answered) {
      if (callback) callback(false, std::nullopt);
      return;
    }
    auto env = a.text ? MapEnvelope<WithDrawResponse<T>>(*a.text) : std::nullopt;
    if (env) a.KeepCookie();
    if (env && env->code == 200) {
      if (callback) callback(true, std::optional<T>(std::move(env->data)));
    } else if (refuse) {
      refuse(false, std::nullopt);
    }
  });
}

template <class T>
void HttpClient::put(const std::string& path, const std::optional<std::string>& json, Callback<T> callback) {
  qf::Log::Info("put http>>>>request>>>params>>>" + json.value_or(""));
  const ServerCall* call = Row("PUT", path);
  if (!call) {
    if (callback) callback(false, std::nullopt);
    return;
  }
  StartSend(*call, json, [callback](const Answer& a) { Deliver<T>(a, callback, false); });
}
