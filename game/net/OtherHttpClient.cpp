/*
 * Reports an app start to the ad platform as one encrypted POST. sendCL fills the record, turns it
 * into JSON, encrypts that as the body and hands the request to the engine's web client. The
 * request's id stays in pending_ until the answer comes, and OnDestroy cancels what is left. The
 * answer is only logged.
 */
#include "game/net/OtherHttpClient.h"

#include <chrono>
#include <memory>

#include "engine/net/Crypto.h"
#include "game/analytics/AndroidSend.h"
#include "game/settings/BuildSettings.h"
#include "game/net/AesCbcUtil.h"
#include "game/net/OtherRequest.h"
#include "game/ui/LogUtil.h"

QF_REGISTER_COMPONENT(OtherHttpClient)

std::string OtherRequest::Md5Sum(const std::string& text) { return qf::crypto::Md5Hex(text); }

int64_t OtherHttpClient::NowSeconds() {
  // A set override replaces the system clock entirely.
  if (nowOverride) return nowOverride();
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void OtherHttpClient::OnDestroy() {
  // The handlers hold a raw `this`, so open requests must be cancelled before the component goes.
  if (qf::WebClient::hasInstance())
    for (auto id : pending_) qf::WebClient::GetInstance()->Cancel(id);
  pending_.clear();
}

void OtherHttpClient::sendCL() {
  const int64_t t = NowSeconds();
  LogUtil::D("time", t);
  // The access token travels in the query, as the platform wants it; it is never logged.
  const std::string url = BuildSettings::Str("adplatform_endpoint") + PATH +
                          "?access_token=" + BuildSettings::Str("adplatform_token") +
                          "&timestamp=" + std::to_string(t) + "&nonce=" + std::to_string(t);

  OtherRequest report;
  report.account_id = BuildSettings::Str("adplatform_account_id");
  report.user_action_set_id = BuildSettings::Str("adplatform_user_action_set_id");
  ActionRequest action;
  // Takes its own clock reading, so it can be a second later than the query's timestamp.
  action.action_time = NowSeconds();
  action.action_type = "START_APP";
  action.action_param.length_of_stay = 1;
  // Only the MD5 hex of the identifier goes into the report.
  action.user_id.hash_imei = OtherRequest::Md5Sum(AndroidSend::getNative("imei"));
  report.actions.push_back(action);
  const std::string json = nlohmann::ordered_json(report).dump();

  qf::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.body = AesCbcUtil::Encrypt(json);
  req.connectTimeoutSeconds = BuildSettings::Int("connect_timeout_seconds");
  req.timeoutSeconds = BuildSettings::Int("request_timeout_seconds");
  LogUtil::D("other", json);

  // The handler is built before Send returns the id, so both share this slot, which is filled on
  // return. The handler must run only after that: earlier it would erase 0 and the insert below
  // would leave a finished id behind.
  auto id = std::make_shared<qf::WebClient::Id>(0);
  *id = qf::WebClient::GetInstance()->Send(std::move(req), [this, id](qf::HttpResponse& res) {
    pending_.erase(*id);
    if (!res.failed() && res.status == 200) LogUtil::D("http", "返回数据>>>>" + res.body);
  });
  pending_.insert(*id);
}
