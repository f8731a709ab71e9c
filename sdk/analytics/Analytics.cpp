/*
 * Appends tracking calls as JSON lines to a log and keeps the session's state in one record behind
 * one mutex. The public methods take the lock, change the state and write before letting go, so
 * the lines stand in the order of the changes. Init loads or creates the distinct id and should
 * run first: earlier calls are not refused, but their track lines carry empty ids. A track line
 * holds the super properties, distinct id and account id as they are at that moment.
 */
#include "sdk/analytics/Analytics.h"

#include <chrono>
#include <mutex>
#include <random>

#include "engine/core/Log.h"
#include "engine/core/Service.h"
#include "engine/platform/JsonLines.h"
#include "engine/platform/Platform.h"
#include "engine/replay/Replay.h"

namespace qf::sdk {
namespace {

struct State : Service<State, ServiceReset::Notify> {
  void OnEngineReset();
  // Guards all the fields below. It is not recursive, so a method holding it must not call another
  // that locks; Write and TrackLocked rely on the caller's lock.
  std::mutex mu;
  bool initialized = false;
  // True from an Init that found no valid stored id until the install event has been tracked.
  bool freshInstall = false;
  std::string appId;
  std::string distinctId;
  std::string accountId;
  Analytics::Props super = Analytics::Props::object();
};

State& St() { return State::Get(); }
// Made at start-up: events may come from an SDK thread first, and its reset registers here.
[[maybe_unused]] const bool kStateMade = (St(), true);

int64_t NowMs() { return replay::WallMillis(); }

std::string MakeId() {
  std::random_device rd;
  std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd() ^ static_cast<uint64_t>(NowMs()));
  static const char* hex = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 32; ++i) {
    // `i` counts digits, not characters. Dashes before digits 8, 12, 16 and 20 give groups of
    // 8-4-4-4-12, 36 characters in all, with dashes at positions 8, 13, 18 and 23 as IsId expects.
    if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
    id += hex[gen() & 15];
  }
  return id;
}

// Accepts exactly the form MakeId produces; capital hex digits are refused.
bool IsId(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Called with the lock held, so lines keep the order of the calls.
void Write(const nlohmann::ordered_json& line) {
  // The JSON type keeps insertion order, so "time" leads the line. A failed append causes a
  // warning only, and the caller is not told.
  nlohmann::ordered_json out;
  out["time"] = NowMs();
  for (auto& [k, v] : line.items()) out[k] = v;
  std::string err;
  if (!platform::AppendJsonLine(Analytics::LogFile(), out, &err)) platform::WarnOncePerKind("analytics: " + err);
}

// Null, an array or a plain value becomes {}, so "properties" is an object in every line.
Analytics::Props ObjectOr(const Analytics::Props& p) { return p.is_object() ? p : Analytics::Props::object(); }

void TrackLocked(State& s, const std::string& name, const Analytics::Props& props) {
  Write({{"type", "track"},
            {"event", name},
            {"properties", ObjectOr(props)},
            {"super", s.super},
            {"distinct_id", s.distinctId},
            {"account_id", s.accountId}});
}

// A fresh engine scene (a test, a new game in this process) starts a new session: not initialised,
// no super properties, no account. The files stay.
void State::OnEngineReset() {
  // The id file survives, so the next Init reads the same id back and does not report a new
  // install.
  std::lock_guard lock(mu);
  initialized = false;
  freshInstall = false;
  appId.clear();
  distinctId.clear();
  accountId.clear();
  super = Analytics::Props::object();
}

}  // namespace

std::filesystem::path Analytics::LogFile() { return platform::DataDir() / "analytics.jsonl"; }

void Analytics::Init(const std::string& appId) {
  State& s = St();
  std::lock_guard lock(s.mu);
  // A repeated Init changes nothing, even with another app id.
  if (s.initialized) return;
  auto file = platform::DataDir() / "analytics_distinct_id";
  std::string id;
  if (auto text = platform::ReadFile(file)) {
    id = *text;
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.pop_back();
    // A damaged id counts as none: a new one is made and the install is treated as fresh.
    if (!IsId(id)) id.clear();
  }
  // Must be read before the id is filled in below, or it would never be true.
  s.freshInstall = id.empty();
  if (id.empty()) {
    id = replay::Reading("id", MakeId);
    std::string err;
    // If the write fails the id still serves this run, but the next start finds no file and counts
    // as a fresh install again.
    if (!platform::WriteFileAtomic(file, id + "\n", &err)) Log::Warning("analytics: distinct id kept for this run only: " + err);
  }
  s.distinctId = id;
  s.appId = appId;
  s.initialized = true;
  Write({{"type", "init"}, {"app_id", appId}, {"distinct_id", id}});
}

bool Analytics::IsInitialized() {
  State& s = St();
  std::lock_guard lock(s.mu);
  return s.initialized;
}

std::string Analytics::AppId() {
  State& s = St();
  std::lock_guard lock(s.mu);
  return s.appId;
}

void Analytics::Track(const std::string& eventName) { Track(eventName, Props::object()); }

void Analytics::Track(const std::string& eventName, const Props& properties) {
  State& s = St();
  std::lock_guard lock(s.mu);
  TrackLocked(s, eventName, properties);
}

void Analytics::SetSuperProperties(const Props& properties) {
  State& s = St();
  std::lock_guard lock(s.mu);
  const Props given = ObjectOr(properties);
  // Merges key by key: {a:1, b:2} given {b:3} becomes {a:1, b:3}. The log line holds just the
  // given part, not the merged result.
  for (auto& [k, v] : given.items()) s.super[k] = v;
  Write({{"type", "super_set"}, {"properties", given}});
}

Analytics::Props Analytics::SuperProperties() {
  State& s = St();
  std::lock_guard lock(s.mu);
  return s.super;
}

void Analytics::UserSet(const Props& properties) {
  State& s = St();
  std::lock_guard lock(s.mu);
  Write({{"type", "user_set"}, {"properties", ObjectOr(properties)}});
}

// AppId takes and releases the lock before the other overload takes it; calling it with the lock
// held would deadlock.
void Analytics::UserAdd(const Props& properties) { UserAdd(properties, AppId()); }

void Analytics::UserAdd(const Props& properties, const std::string& appId) {
  State& s = St();
  std::lock_guard lock(s.mu);
  Write({{"type", "user_add"}, {"app_id", appId}, {"properties", ObjectOr(properties)}});
}

void Analytics::UserSetOnce(const Props& properties) {
  State& s = St();
  std::lock_guard lock(s.mu);
  Write({{"type", "user_set_once"}, {"properties", ObjectOr(properties)}});
}

void Analytics::Login(const std::string& accountId) {
  State& s = St();
  std::lock_guard lock(s.mu);
  // Later track lines carry this account until another Login or an engine reset.
  s.accountId = accountId;
  Write({{"type", "login"}, {"account_id", accountId}});
}

std::string Analytics::GetDistinctId() {
  State& s = St();
  std::lock_guard lock(s.mu);
  return s.distinctId;
}

std::string Analytics::GetDeviceId() { return platform::DeviceUniqueIdentifier(); }

void Analytics::EnableAutoTrack(int events) {
  State& s = St();
  std::lock_guard lock(s.mu);
  nlohmann::ordered_json names = nlohmann::ordered_json::array();
  // A mask of 33 (1 + 32) lists app_start and app_install. Bits without a name here still show in
  // the "events" number.
  if (events & APP_START) names.push_back("app_start");
  if (events & APP_END) names.push_back("app_end");
  if (events & APP_CRASH) names.push_back("app_crash");
  if (events & APP_INSTALL) names.push_back("app_install");
  Write({{"type", "auto_track"}, {"events", events}, {"names", names}});
  // The flag is used up, so a second call does not report the install again, whereas app_start
  // below is tracked on each call that asks for it. Before Init the flag is false and no install
  // is reported.
  if ((events & APP_INSTALL) && s.freshInstall) {
    s.freshInstall = false;
    TrackLocked(s, "app_install", Props::object());
  }
  if (events & APP_START) TrackLocked(s, "app_start", Props::object());
}


}  // namespace qf::sdk
