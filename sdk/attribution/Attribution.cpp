/*
 * Plays the part of an attribution service: it logs start-up and events, and hands simulated
 * conversion data to one listener. InitSDK stores the listener, StartSDK sets a due time, and a
 * frame hook watches the clock and calls DeliverConversionData when that time comes. The shared
 * state has no lock, so all of this belongs on the main thread.
 */
#include "sdk/attribution/Attribution.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Service.h"
#include "engine/platform/JsonLines.h"
#include "engine/platform/Platform.h"
#include "engine/replay/Replay.h"

namespace qf::sdk {
namespace {

struct State : Service<State, ServiceReset::Notify> {
  // A fresh engine scene starts the SDK afresh: the clock restarts (a pending delivery belongs to
  // the old one) and the listener was a component of the old scene. The frame hook stays.
  void OnEngineReset() {
    // The hook stays registered in the engine, so the flag has to survive the assignment;
    // otherwise the next StartSDK would add a second hook. The simulated status and delay do
    // return to their defaults.
    const bool wasHooked = hooked;
    *this = State();
    hooked = wasHooked;
  }
  bool collectImei = false, collectAndroidId = false, debug = false;
  bool initialized = false, started = false;
  std::string devKey, appId;
  // Not owned; whoever registered it removes it with RemoveListener before it dies.
  ConversionDataListener* listener = nullptr;
  std::string status = "Organic";
  double delay = 2;
  std::optional<double> deliverAt;  // frame-clock time of the pending delivery
  bool hooked = false;
};

State& St() { return State::Get(); }

void Write(const nlohmann::ordered_json& line) { platform::AppendRecord(Attribution::LogFile(), line, "attribution"); }

// One frame hook for the life of the process: checks whether a pending delivery is due.
void EnsureHook() {
  State& s = St();
  if (s.hooked) return;
  s.hooked = true;
  Engine::Get().AddHook(Engine::Phase::Routines, [] {
    State& st = St();
    // During a replay the local due time is not consulted: one delivery is made for each status
    // the recording has due.
    if (replay::replaying()) {
      // The SDK's own timing is the recording's in a replay.
      for (const auto& status : replay::Due("attribution")) Attribution::DeliverConversionData(status.get<std::string>());
      return;
    }
    // The tiny allowance accepts a clock that is short of the due time by rounding alone: due at
    // 5, a reading of 4.9999999995 counts.
    if (!st.deliverAt || Time::realtimeSinceStartup() + 1e-9 < *st.deliverAt) return;
    st.deliverAt.reset();
    // Notes the status under the same key that the replay branch above reads.
    replay::Note("attribution", st.status);
    Attribution::DeliverConversionData(st.status);
  });
}

}  // namespace

std::filesystem::path Attribution::LogFile() { return platform::DataDir() / "attribution.jsonl"; }

// These three switches only appear in the line InitSDK writes, so set them before it.
void Attribution::SetCollectIMEI(bool on) { St().collectImei = on; }
void Attribution::SetCollectAndroidID(bool on) { St().collectAndroidId = on; }
void Attribution::SetIsDebug(bool on) { St().debug = on; }

// Calling it again replaces the listener and logs another line, but does not restart the delivery.
void Attribution::InitSDK(const std::string& devKey, const std::string& appId, ConversionDataListener* listener) {
  State& s = St();
  s.devKey = devKey;
  s.appId = appId;
  s.listener = listener;
  s.initialized = true;
  // The developer key is a credential: the record names the app only.
  Write({{"type", "init"},
         {"app_id", appId},
         {"debug", s.debug},
         {"collect_imei", s.collectImei},
         {"collect_android_id", s.collectAndroidId},
         {"conversion_listener", listener != nullptr}});
}

void Attribution::StartSDK() {
  State& s = St();
  if (!s.initialized) {
    Log::Warning("attribution: StartSDK before InitSDK is ignored");
    return;
  }
  // A second start neither logs nor sets a new due time.
  if (s.started) return;
  s.started = true;
  Write({{"type", "start"}, {"app_id", s.appId}});
  EnsureHook();
  // The delay is read here, the status only when the delivery is made, so a later
  // SetSimulatedConversion changes what arrives but not when. A negative delay counts as zero, and
  // even then the hook delivers, not this call.
  s.deliverAt = Time::realtimeSinceStartup() + (s.delay < 0 ? 0 : s.delay);
}

void Attribution::SendEvent(const std::string& eventName, const Values& values) {
  // Starts as an object so that an event without values logs {} and not null. For a repeated key
  // the last value wins.
  nlohmann::ordered_json v = nlohmann::ordered_json::object();
  for (const auto& [k, val] : values) v[k] = val;
  Write({{"type", "event"}, {"name", eventName}, {"values", v}});
}

void Attribution::AFLog(const std::string& method, const std::string& text) {
  Log::Info("attribution " + method + ": " + text);
}

void Attribution::RemoveListener(ConversionDataListener* listener) {
  State& s = St();
  // Compares first, so an old listener taking itself off does not remove a newer one.
  if (s.listener == listener) s.listener = nullptr;
}

void Attribution::SetSimulatedConversion(const std::string& afStatus, double delaySeconds) {
  State& s = St();
  s.status = afStatus;
  s.delay = delaySeconds;
}

std::string Attribution::ConversionJson(const std::string& afStatus) {
  nlohmann::ordered_json d;
  // An exact match: any other status, "Organic" included, gets the short form with that status in
  // it.
  if (afStatus == "Non-organic") {
    d["af_channel"] = "stand_in_channel";
    d["media_source"] = "stand_in_network";
    d["campaign"] = "quillfern_launch";
    d["campaign_id"] = "1001";
    d["adset"] = "launch_adset";
    d["adset_id"] = "2001";
    d["af_siteid"] = "stand_in_site";
    d["af_status"] = afStatus;
    d["af_ad"] = "launch_ad";
    d["ad_id"] = "3001";
    d["is_first_launch"] = true;
  } else {
    d["af_status"] = afStatus;
    d["af_message"] = "organic install";
    d["is_first_launch"] = true;
  }
  return d.dump();
}

void Attribution::DeliverConversionData(const std::string& afStatus) {
  State& s = St();
  // A delivery made by hand cancels the timed one, so the listener does not get both.
  s.deliverAt.reset();
  std::string data = ConversionJson(afStatus);
  // Logged even without a listener, with "delivered" false.
  Write({{"type", "conversion_data"}, {"af_status", afStatus}, {"delivered", s.listener != nullptr}});
  // Called last, so the state and the log are already settled if the listener calls back into this
  // class.
  if (s.listener) s.listener->onConversionDataSuccess(data);
}

bool Attribution::IsStarted() { return St().started; }
const std::string& Attribution::SimulatedStatus() { return St().status; }
double Attribution::SimulatedDelay() { return St().delay; }
bool Attribution::DeliveryPending() { return St().deliverAt.has_value(); }


}  // namespace qf::sdk
