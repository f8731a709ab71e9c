/*
 * Simulates an ad network inside the game: a load waits out a delay on the frame clock, is settled
 * as filled or not, and is reported to the listener of its kind. Two frame hooks drive this: one
 * settles loads, posts reward callbacks and runs the countdown, the other joins the reporting
 * thread at the frame's end. A show uses up a ready unit, opens the overlay and reports on the
 * main thread. Units and most steering are guarded by one mutex, listeners by a second; where both
 * are needed, the listener mutex is taken first.
 */
#include "sdk/ads/AdMediation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Service.h"
#include "engine/net/Crypto.h"
#include "engine/net/WebClient.h"
#include "engine/platform/JsonLines.h"
#include "engine/platform/Platform.h"
#include "engine/replay/Replay.h"
#include "sdk/ads/AdScreens.h"

namespace qf::sdk {

// The ordered JSON type keeps the keys in the order written here, so the impression lines in the
// log have a stable layout.
nlohmann::ordered_json AdImpression::ToJson() const {
  return {{"adunit_id", unitId},          {"adunit_format", format},
          {"currency", currency},         {"publisher_revenue", revenue},
          {"network_firm_id", networkFirmId}, {"network_placement_id", networkPlacementId},
          {"adsource_index", adsourceIndex},  {"precision", precision},
          {"adsource_id", adsourceId},    {"show_id", showId},
          {"segment_id", segmentId}};
}

namespace {

// The numeric values index the revenue table in Impression and form its ad source id, so
// reordering them changes both.
enum class Kind { Rewarded, Interstitial, Banner, Native };

const char* FormatOf(Kind k) {
  switch (k) {
    case Kind::Rewarded: return "RewardedVideo";
    case Kind::Interstitial: return "Interstitial";
    case Kind::Banner: return "Banner";
    case Kind::Native: return "Native";
  }
  return "";
}

// A unit goes from idle to loading to ready and back to idle once its ad is taken. A failed load
// returns straight to idle, so loading and ready are not both set.
struct Unit {
  Kind kind = Kind::Rewarded;
  bool loading = false;
  // Seconds on the realtime clock; it matters only while loading is set.
  double dueAt = 0;
  bool ready = false;
  int requests = 0;
};

// A report to deliver from the SDK's thread.
struct Job {
  enum Type { Init, Loaded, LoadFailed } type = Init;
  Kind kind = Kind::Rewarded;
  // For Init an empty message means success, and any other text is the failure passed to onFail.
  std::string unit, message;
};

// A reset forgets units, steering, listeners and the waiting callbacks (AdMediation::Reset); the
// frame hooks stay.
struct State : Service<State, ServiceReset::Notify> {
  // The callback queue and the shown ad live in services of their own marked Keep, so this one
  // call has to clear them too.
  void OnEngineReset() { AdMediation::Reset(); }
  // Units and steering: read and written on the main thread and by the delivering thread.
  std::mutex m;
  // Sorted by unit id. DueReports walks it in that order, which fixes which unit gets which random
  // draw when several fall due in one frame.
  std::map<std::string, Unit> units;
  double fill = 1, delay = 1, videoSeconds = 15;
  std::string initFailure;
  bool debug = false, started = false;
  std::shared_ptr<AdInitCallbacks> initListener;
  // Empty when no start-up is waiting to be reported.
  std::optional<double> initDueAt;

  // Held while reports are delivered off the main thread; a listener is changed only under it, so a
  // listener taken off is never called afterwards.
  std::mutex deliver;
  RewardedVideoListener* rewarded = nullptr;
  InterstitialListener* interstitial = nullptr;
  BannerListener* banner = nullptr;
  NativeListener* native = nullptr;

  std::thread worker;  // the delivering thread of this frame, joined at its end
  bool threadsAvailable = true;  // steering: false acts as a device that can make no more threads
  bool hooked = false;
  std::mt19937 rng{7};  // fill decisions: deterministic runs
  // Source of the running number in each show id.
  uint64_t shows = 0;
};

State& St() { return State::Get(); }

// The reward callbacks waiting for the game server's answer (main thread only).
// Emptied by AdMediation::Reset with the rest of the SDK's state.
struct Callbacks : Service<Callbacks, ServiceReset::Keep> {
  // With an empty url nothing is sent; with an empty url or user a reward adds nothing to the
  // queue.
  std::string url, secret, user;
  struct Item {
    std::string user, unit, txid;
  };
  std::vector<Item> queue;
  // loaded keeps the file from being read twice, which would queue its entries twice. inFlight
  // limits posting to one request at a time.
  bool loaded = false, inFlight = false;
  // nextAt is the realtime second before which no post is tried; backoff is the wait that the next
  // failure will impose.
  double nextAt = 0, backoff = 0.5;
};

Callbacks& Cb() { return Callbacks::Get(); }

std::filesystem::path CallbackFile() { return platform::DataDir() / "ad_reward_callbacks.json"; }

// Rewrites the whole queue after each change. A failed write only logs a warning, and the queue in
// memory carries on.
void SaveCallbacks() {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (auto& i : Cb().queue) list.push_back({{"user_id", i.user}, {"ad_unit", i.unit}, {"trans_id", i.txid}});
  std::string err;
  if (!platform::WriteFileAtomic(CallbackFile(), list.dump(), &err))
    Log::Warning("ads sdk: the waiting reward callbacks could not be kept: " + err);
}

void LoadCallbacks() {
  Callbacks& c = Cb();
  if (c.loaded) return;
  // Set before reading, so a missing or unreadable file is not tried again until a reset.
  c.loaded = true;
  auto text = platform::ReadFile(CallbackFile());
  if (!text) return;
  // With exceptions turned off, broken JSON gives a discarded value, which is not an array and
  // ends the load on the next line.
  auto list = nlohmann::json::parse(*text, nullptr, false);
  if (!list.is_array()) return;
  // An entry without a transaction id is dropped, since the answer to a post is matched to its
  // entry by that id.
  for (auto& i : list)
    if (i.is_object() && i.value("trans_id", "") != "")
      c.queue.push_back({i.value("user_id", ""), i.value("ad_unit", ""), i.value("trans_id", "")});
}

// Posts the oldest waiting entry and leaves it in the queue until it is answered, so a reward
// survives a failed request or a restart in between.
void PumpCallbacks() {
  Callbacks& c = Cb();
  if (c.url.empty() || c.inFlight || c.queue.empty() || Time::realtimeSinceStartup() < c.nextAt) return;
  const Callbacks::Item item = c.queue.front();
  const int64_t t = replay::WallMillis() / 1000;  // a recording keeps the reading
  // The signed text must use the same values as the body, time included. User u1, unit r1,
  // transaction ab at 1000999 ms gives the time 1000 and the text "u1:r1:ab:1000".
  const std::string message = item.user + ":" + item.unit + ":" + item.txid + ":" + std::to_string(t);
  nlohmann::ordered_json body{{"user_id", item.user}, {"ad_unit", item.unit}, {"trans_id", item.txid}, {"time", t},
                              {"sign", crypto::HmacSha256Hex(c.secret, message)}};
  HttpRequest req;
  req.method = "POST";
  req.url = c.url;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = body.dump();
  req.connectTimeoutSeconds = 5;
  req.timeoutSeconds = 10;
  // Set before Send because the response handler clears it; set afterwards, an answer that came at
  // once would leave it stuck on true.
  c.inFlight = true;
  WebClient::GetInstance()->Send(std::move(req), [txid = item.txid](HttpResponse& res) {
    Callbacks& cb = Cb();
    cb.inFlight = false;
    // A 404 ends here and the entry is dropped; a 503 or a failed connection falls through to the
    // retry below.
    if (!res.failed() && res.status > 0 && res.status < 500) {
      // Answered: accepted, or refused for good (a refusal is the server's to log).
      if (res.status != 200) Log::Warning("ads sdk: reward callback " + txid + " refused: HTTP " + std::to_string(res.status));
      // Looked up by id rather than taken from the front, because the queue can change while the
      // request is under way.
      auto it = std::find_if(cb.queue.begin(), cb.queue.end(), [&](auto& i) { return i.txid == txid; });
      if (it != cb.queue.end()) cb.queue.erase(it);
      SaveCallbacks();
      cb.backoff = 0.5;
      cb.nextAt = 0;
      return;
    }
    // Repeated failures wait 0.5, 1, 2, 4, 8 and then 10 seconds each. An answer sets the wait
    // back to 0.5 and lets the next entry go at once.
    cb.nextAt = Time::realtimeSinceStartup() + cb.backoff;
    cb.backoff = std::min(cb.backoff * 2, 10.0);
  });
}

void Write(const nlohmann::ordered_json& line) { platform::AppendRecord(AdMediation::LogFile(), line, "ads"); }

void Debug(const std::string& text) {
  if (St().debug) Log::Info("ads sdk: " + text);
}

double Now() { return Time::realtimeSinceStartup(); }

// From the SDK's thread the batch holds the delivery lock, so a listener taken off on the main
// thread is never called afterwards. On the main thread itself no lock is needed (listeners change
// only there) and none may be held: a report's listener sets listeners in turn.
void Deliver(const std::vector<Job>& jobs, bool onMainThread) {
  State& s = St();
  // The lock is created unlocked and taken only on the worker. The mutex is not recursive, so a
  // listener called from the worker must not set or remove listeners itself.
  std::unique_lock<std::mutex> hold(s.deliver, std::defer_lock);
  if (!onMainThread) hold.lock();
  for (const Job& j : jobs) {
    if (j.type == Job::Init) {
      std::shared_ptr<AdInitCallbacks> l;
      {
        std::lock_guard<std::mutex> g(s.m);
        // Moved out under the state mutex but called after it is released, so the callback may use
        // functions that take that mutex, such as IsStarted or a load. Moving it also means it is
        // told only once.
        l = std::move(s.initListener);
        s.initListener.reset();
      }
      if (!l) continue;
      if (j.message.empty()) l->onSuccess();
      else l->onFail(j.message);
      continue;
    }
    const bool ok = j.type == Job::Loaded;
    const std::string code = ok ? "" : "3001";
    switch (j.kind) {
      case Kind::Rewarded:
        if (s.rewarded) ok ? s.rewarded->onLoaded(j.unit) : s.rewarded->onLoadFailed(j.unit, code, j.message);
        break;
      case Kind::Interstitial:
        if (s.interstitial)
          ok ? s.interstitial->onLoaded(j.unit) : s.interstitial->onLoadFailed(j.unit, code, j.message);
        break;
      case Kind::Banner:
        if (s.banner) ok ? s.banner->onLoaded(j.unit) : s.banner->onLoadFailed(j.unit, code, j.message);
        break;
      case Kind::Native:
        if (s.native) ok ? s.native->onLoaded(j.unit) : s.native->onLoadFailed(j.unit, code, j.message);
        break;
    }
  }
}

// Does nothing when no thread is running, so it can be called repeatedly. Do not call it from the
// worker or while holding either mutex: the worker needs both to finish its batch.
void Join() {
  State& s = St();
  if (s.worker.joinable()) s.worker.join();
}

// Each frame: loads that are due are settled and handed to a thread of the SDK's own, which
// reports them while the frame goes on; the frame's end waits for it, so runs stay deterministic.
void DueReports() {
  State& s = St();
  std::vector<Job> jobs;
  {
    std::lock_guard<std::mutex> g(s.m);
    // Runs with the state mutex held. started is set here, before the report goes out, so
    // onSuccess already sees IsStarted return true.
    auto init = [&](const std::string& failure) {
      s.initDueAt.reset();
      jobs.push_back({Job::Init, Kind::Rewarded, "", failure});
      Write({{"type", failure.empty() ? "init_success" : "init_fail"}, {"message", failure}});
      if (failure.empty()) s.started = true;
    };
    // Changes the unit and queues its report together under the mutex, so by the time onLoaded
    // runs the unit can be shown.
    auto settle = [&](const std::string& id, Unit& u, bool filled) {
      u.loading = false;
      u.ready = filled;
      jobs.push_back({filled ? Job::Loaded : Job::LoadFailed, u.kind, id, filled ? "" : "no fill"});
      Write({{"type", filled ? "loaded" : "load_failed"}, {"unit", id}, {"format", FormatOf(u.kind)}});
    };
    if (replay::replaying()) {
      // A replay has no timing or fill of its own: the recording says what was reported when.
      for (const auto& r : replay::Due("ads")) {
        const std::string type = r.value("type", "");
        if (type == "init") {
          init(r.value("message", ""));
          continue;
        }
        const std::string id = r.value("unit", "");
        // A recorded unit that this run has not asked for is skipped.
        auto it = s.units.find(id);
        if (it != s.units.end()) settle(id, it->second, type == "loaded");
      }
    } else {
      // The tiny margin lets a load whose due time equals the clock settle in this frame despite
      // rounding.
      const double now = Now() + 1e-9;
      if (s.initDueAt && now >= *s.initDueAt) {
        // Recorded before it is settled, so that a replay can repeat the same outcome through the
        // branch above.
        replay::Note("ads", {{"type", "init"}, {"message", s.initFailure}});
        init(s.initFailure);
      }
      for (auto& [id, u] : s.units) {
        if (!u.loading || now < u.dueAt) continue;
        std::uniform_real_distribution<double> d(0, 1);
        // A share of 1 or 0 decides without drawing, so the generator advances only for shares in
        // between. With 0.25, a draw of 0.1 is filled and a draw of 0.6 is not.
        const bool filled = s.fill >= 1 || (s.fill > 0 && d(s.rng) < s.fill);
        replay::Note("ads", {{"type", filled ? "loaded" : "load_failed"}, {"unit", id}});
        settle(id, u, filled);
      }
    }
  }
  if (jobs.empty()) return;
#ifdef __EMSCRIPTEN__
  // The browser build runs without threads: the reports come from the main thread, which the
  // hand-over to the main thread takes as it takes any other.
  Deliver(jobs, true);
  return;
#endif
  // Assigning to a std::thread that is still joinable terminates the program, so the previous
  // batch is finished first.
  Join();
  try {
    // Throws the error type that std::thread itself throws when it cannot start, so the steering
    // switch goes through the same fallback.
    if (!s.threadsAvailable) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    // The jobs are copied into the thread because the local vector is gone once this function
    // returns.
    s.worker = std::thread([jobs] { Deliver(jobs, false); });
  } catch (const std::system_error& e) {
    // No thread to be had: the reports still arrive, late in this frame, from the main thread.
    Log::Warning(std::string("ads: no thread for the SDK's reports (") + e.what() + "); delivering them here");
    Deliver(jobs, true);
  }
}

void EnsureHooks() {
  State& s = St();
  if (s.hooked) return;
  // Reset leaves this set: the hooks stay registered, and a second pair would run the countdown
  // twice per frame.
  s.hooked = true;
  Engine::Get().AddHook(Engine::Phase::Routines, [] {
    DueReports();
    PumpCallbacks();
    ads_screens::Tick(Time::unscaledDeltaTime());
  });
  Engine::Get().AddHook(Engine::Phase::EndOfFrame, [] { Join(); });
}

// Starts a load unless the unit is already loading or ready. With a delay of 1 second, a load
// asked for at 12.0 is due at 13.0 and settles in the first frame from then on.
void Load(Kind kind, const std::string& unitId, const AdExtras& extras) {
  EnsureHooks();
  State& s = St();
  nlohmann::ordered_json ex = nlohmann::ordered_json::object();
  for (auto& [k, v] : extras) ex[k] = v;
  std::lock_guard<std::mutex> g(s.m);
  Unit& u = s.units[unitId];
  u.kind = kind;
  // Counts ignored requests as well, so LoadRequests tells how often the game asked, not how many
  // loads ran.
  ++u.requests;
  const bool busy = u.loading || u.ready;
  Write({{"type", busy ? "load_ignored" : "load"}, {"unit", unitId}, {"format", FormatOf(kind)}, {"extras", ex}});
  if (busy) return;
  u.loading = true;
  u.dueAt = Now() + (s.delay < 0 ? 0 : s.delay);
  Debug(std::string("load ") + FormatOf(kind) + " " + unitId);
}

bool Ready(const std::string& unitId) {
  State& s = St();
  std::lock_guard<std::mutex> g(s.m);
  // Uses find, because indexing the map would create a unit just by asking about it.
  auto it = s.units.find(unitId);
  return it != s.units.end() && it->second.ready;
}

// Takes the ready ad of a unit; false when there is none.
bool Take(const std::string& unitId) {
  State& s = St();
  std::lock_guard<std::mutex> g(s.m);
  auto it = s.units.find(unitId);
  if (it == s.units.end() || !it->second.ready) return false;
  it->second.ready = false;
  return true;
}

AdImpression Impression(const std::string& unitId, Kind kind) {
  State& s = St();
  AdImpression info;
  info.unitId = unitId;
  info.format = FormatOf(kind);
  const double base[] = {0.0125, 0.0068, 0.00042, 0.0021};
  // Indexed by the enum value, so the table must keep the order of Kind and gain an entry with
  // each new kind.
  info.revenue = base[static_cast<int>(kind)];
  info.networkFirmId = 15;
  info.networkPlacementId = "sim-" + unitId;
  info.adsourceIndex = 0;
  info.precision = "estimated";
  info.adsourceId = std::to_string(100000 + static_cast<int>(kind));
  // The number rises with each call, failed full-screen shows and banner or native clicks
  // included, so show ids can have gaps between actual shows.
  info.showId = "sim-show-" + std::to_string(++s.shows);
  info.segmentId = 0;
  return info;
}

// The full-screen ad on screen (main thread only).
struct Screen {
  bool on = false;
  Kind kind = Kind::Rewarded;
  std::string unit;
  AdImpression info;
  double remaining = 0;
  // The countdown is over but the ad is still open; it stays so until it is closed.
  bool ended = false;
  // Set when the countdown of a rewarded video ends, and handed to onClosed so the listener can
  // tell a paid view from one closed early.
  bool rewarded = false;
  double openedAt = 0;
};
// Emptied by AdMediation::Reset with the rest of the SDK's state.
struct ShownScreen : Service<ShownScreen, ServiceReset::Keep> {
  Screen screen;
};
Screen& Scr() { return ShownScreen::Get().screen; }

void ShowFull(Kind kind, const std::string& unitId) {
  EnsureHooks();
  State& s = St();
  Screen& sc = Scr();
  // Built before the checks because the failure callbacks take an impression too.
  AdImpression info = Impression(unitId, kind);
  auto fail = [&](const std::string& code, const std::string& msg) {
    Write({{"type", "show_failed"}, {"unit", unitId}, {"format", FormatOf(kind)}, {"message", msg}});
    if (kind == Kind::Rewarded && s.rewarded) s.rewarded->onPlayFailed(unitId, code, msg, info);
    if (kind == Kind::Interstitial && s.interstitial) s.interstitial->onShowFailed(unitId, code, msg, info);
  };
  // Tested before Take, so a show refused because of another ad leaves this unit's ad ready for
  // later.
  if (sc.on) return fail("4001", "another ad is on screen");
  if (!Take(unitId)) return fail("4002", "no ad ready");
  // Filled in before any listener is called, so a callback that asks for the shown ad or closes it
  // finds it. The length is copied, so a later SetVideoSeconds affects only later ads.
  sc = Screen{true, kind, unitId, info, s.videoSeconds, false, false, Now()};
  ads_screens::OpenFullScreen(kind == Kind::Rewarded, unitId, sc.remaining);
  Write({{"type", "show"}, {"unit", unitId}, {"format", FormatOf(kind)}, {"impression", info.ToJson()}});
  if (kind == Kind::Rewarded) {
    if (s.rewarded) s.rewarded->onPlayStart(unitId, info);
  } else if (s.interstitial) {
    s.interstitial->onShown(unitId, info);
    // Tested again because onShown may have removed the listener.
    if (s.interstitial) s.interstitial->onVideoStart(unitId, info);
  }
}

// Ends the countdown once, whether time ran out or FinishShown forced it, and leaves the ad open.
void EndCountdown() {
  State& s = St();
  Screen& sc = Scr();
  if (!sc.on || sc.ended) return;
  // Set first, so a second call returns early and a reward is not paid twice.
  sc.ended = true;
  sc.remaining = 0;
  ads_screens::CountdownEnded(sc.kind == Kind::Rewarded);
  // Copied because a listener may close the ad, which clears the screen state while later
  // callbacks still need these values.
  const std::string unit = sc.unit;
  const AdImpression info = sc.info;
  if (sc.kind == Kind::Rewarded) {
    sc.rewarded = true;
    Write({{"type", "reward"}, {"unit", unit}});
    Callbacks& cb = Cb();
    if (!cb.url.empty() && !cb.user.empty()) {
      // Must come before the push and the save: otherwise the save would overwrite entries an
      // earlier run left in the file.
      LoadCallbacks();
      // The id is read through the replay layer and stored with the entry, so retries post the
      // same transaction.
      cb.queue.push_back({cb.user, unit, replay::Reading("id", [] { return crypto::RandomHex(16); })});
      SaveCallbacks();
      // Posted before the game hears of the reward, so the server mostly has it first.
      PumpCallbacks();
    }
    if (s.rewarded) s.rewarded->onReward(unit, info);
    if (s.rewarded) s.rewarded->onPlayEnd(unit, info);
  } else if (s.interstitial) {
    s.interstitial->onVideoEnd(unit, info);
  }
}

}  // namespace

namespace ads_screens {
// Called by the screens' controls.
// A full-screen ad opens in the frame of the tap that asked for it; a second tap of the same
// gesture (a double tap) must not land on it as a click or a close.
bool TooSoon() {
  const Screen& sc = Scr();
  // The small margin lets a press exactly at the limit count despite rounding.
  return sc.on && Now() - sc.openedAt < kFullScreenDeafSeconds - 1e-6;
}
void OnClosePressed() {
  if (!TooSoon()) AdMediation::CloseShown();
}
void OnAdPressed() {
  if (!TooSoon()) AdMediation::ClickShown();
}
void OnBannerPressed(const std::string& unitId) {
  State& s = St();
  Write({{"type", "click"}, {"unit", unitId}, {"format", "Banner"}});
  if (s.banner) s.banner->onClicked(unitId, Impression(unitId, Kind::Banner));
}
void OnNativePressed(const std::string& unitId) {
  State& s = St();
  Write({{"type", "click"}, {"unit", unitId}, {"format", "Native"}});
  if (s.native) s.native->onClicked(unitId, Impression(unitId, Kind::Native));
}
void Tick(float dt) {
  Screen& sc = Scr();
  // Once the countdown has ended there is nothing to advance; the ad waits to be closed.
  if (!sc.on || sc.ended) return;
  sc.remaining -= dt;
  // Repeated subtraction can leave a minute remainder instead of zero, which without the margin
  // would cost one more frame.
  if (sc.remaining <= 1e-6) EndCountdown();
  else UpdateCountdown(sc.remaining, sc.kind == Kind::Rewarded);
}
}  // namespace ads_screens

std::filesystem::path AdMediation::LogFile() { return platform::DataDir() / "ads.jsonl"; }

// Setting a url also brings back callbacks left by an earlier run. Clearing it stops the posting
// but keeps the queue.
void AdMediation::SetRewardCallback(const std::string& url, const std::string& secret) {
  EnsureHooks();
  Callbacks& c = Cb();
  c.url = url;
  c.secret = secret;
  if (!url.empty()) LoadCallbacks();
}

// The user is copied into an entry when the reward is earned, so a change here does not touch
// entries already waiting.
void AdMediation::SetRewardCustomData(const std::string& userId) { Cb().user = userId; }

// Entries still in the file are not counted until a url is set or a reward is queued.
size_t AdMediation::PendingRewardCallbacks() { return Cb().queue.size(); }

void AdMediation::Init(const std::string& appId, const std::string& appKey,
                       std::shared_ptr<AdInitCallbacks> listener) {
  EnsureHooks();
  State& s = St();
  std::lock_guard<std::mutex> g(s.m);
  // The key is a credential: the record names the app only.
  Write({{"type", "init"}, {"app_id", appId}, {"key_given", !appKey.empty()}});
  // Replaces a listener that has not been told yet, which then hears nothing.
  s.initListener = std::move(listener);
  if (appId.empty() || appKey.empty()) {
    // A failure message set beforehand by steering is kept in preference to this one.
    if (s.initFailure.empty()) s.initFailure = "missing app id or key";
  }
  // Start-up takes a moment and reports from the SDK's thread.
  s.initDueAt = Now();
}

void AdMediation::SetDebug(bool on) { St().debug = on; }
// Becomes true when start-up is settled in a later frame hook, not when Init returns.
bool AdMediation::IsStarted() {
  State& s = St();
  std::lock_guard<std::mutex> g(s.m);
  return s.started;
}

// Waits for a batch being delivered on the worker. The pointer is not owned, so the listener must
// be removed before it is destroyed.
void AdMediation::SetRewardedVideoListener(RewardedVideoListener* l) {
  std::lock_guard<std::mutex> g(St().deliver);
  St().rewarded = l;
}
void AdMediation::SetInterstitialListener(InterstitialListener* l) {
  std::lock_guard<std::mutex> g(St().deliver);
  St().interstitial = l;
}
void AdMediation::SetBannerListener(BannerListener* l) {
  std::lock_guard<std::mutex> g(St().deliver);
  St().banner = l;
}
void AdMediation::SetNativeListener(NativeListener* l) {
  std::lock_guard<std::mutex> g(St().deliver);
  St().native = l;
}

// Compares plain addresses, so pass the same interface pointer that was set: in a class with
// several bases, the address of the object can differ from that of its listener part.
void AdMediation::RemoveListener(const void* l) {
  State& s = St();
  std::lock_guard<std::mutex> g(s.deliver);
  if (s.rewarded == l) s.rewarded = nullptr;
  if (s.interstitial == l) s.interstitial = nullptr;
  if (s.banner == l) s.banner = nullptr;
  if (s.native == l) s.native = nullptr;
}

void AdMediation::LoadRewardedVideo(const std::string& u, const AdExtras& e) { Load(Kind::Rewarded, u, e); }
bool AdMediation::HasRewardedVideoReady(const std::string& u) { return Ready(u); }
void AdMediation::ShowRewardedVideo(const std::string& u) { ShowFull(Kind::Rewarded, u); }

void AdMediation::LoadInterstitial(const std::string& u, const AdExtras& e) { Load(Kind::Interstitial, u, e); }
bool AdMediation::HasInterstitialReady(const std::string& u) { return Ready(u); }
void AdMediation::ShowInterstitial(const std::string& u) { ShowFull(Kind::Interstitial, u); }

void AdMediation::LoadBanner(const std::string& u, const AdExtras& e) { Load(Kind::Banner, u, e); }
void AdMediation::ShowBanner(const std::string& unitId, BannerPosition position) {
  State& s = St();
  // A loaded banner stays shown; showing it again refreshes it (and needs no new load).
  if (!Take(unitId) && !ads_screens::BannerOn(unitId)) {
    // A banner that cannot be shown is only logged, as its listener has no callback for a failed
    // show.
    Write({{"type", "show_failed"}, {"unit", unitId}, {"format", "Banner"}, {"message", "no ad ready"}});
    return;
  }
  AdImpression info = Impression(unitId, Kind::Banner);
  ads_screens::OpenBanner(unitId, position == BannerPosition::Bottom);
  Write({{"type", "show"}, {"unit", unitId}, {"format", "Banner"}, {"impression", info.ToJson()}});
  if (s.banner) s.banner->onImpression(unitId, info);
}

void AdMediation::LoadNative(const std::string& u, const AdExtras& e) { Load(Kind::Native, u, e); }
bool AdMediation::HasNativeReady(const std::string& u) { return Ready(u); }
void AdMediation::RenderNative(const std::string& unitId, const std::shared_ptr<NativeAdView>& view) {
  State& s = St();
  // Checked before Take, so a null view does not use up the ready ad.
  if (!view) return;
  if (!Take(unitId)) {
    Write({{"type", "show_failed"}, {"unit", unitId}, {"format", "Native"}, {"message", "no ad ready"}});
    return;
  }
  AdImpression info = Impression(unitId, Kind::Native);
  ads_screens::OpenNative(unitId, view);
  Write({{"type", "show"}, {"unit", unitId}, {"format", "Native"}, {"impression", info.ToJson()}});
  if (s.native) s.native->onImpressed(unitId, info);
}
void AdMediation::CleanNative(const std::string& unitId, const std::shared_ptr<NativeAdView>& view) {
  if (!view) return;
  // Logged only when the overlay reports that it closed something.
  if (ads_screens::CloseNative(view)) Write({{"type", "native_clean"}, {"unit", unitId}});
}

void AdMediation::SetFill(double share) {
  std::lock_guard<std::mutex> g(St().m);
  // A NaN would pass through clamp unchanged, so non-finite shares become 1 first. Otherwise 1.7
  // becomes 1 and -0.2 becomes 0.
  St().fill = std::isfinite(share) ? std::clamp(share, 0.0, 1.0) : 1.0;
}
double AdMediation::Fill() {
  std::lock_guard<std::mutex> g(St().m);
  return St().fill;
}
void AdMediation::SetLoadDelay(double seconds) {
  std::lock_guard<std::mutex> g(St().m);
  // With 0 a load still waits for the next run of the frame hook; it is not reported from inside
  // the load call.
  St().delay = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}
double AdMediation::LoadDelay() {
  std::lock_guard<std::mutex> g(St().m);
  return St().delay;
}
void AdMediation::SetVideoSeconds(double seconds) {
  std::lock_guard<std::mutex> g(St().m);
  // The 0.1 replaces zero, negative and non-finite lengths and is no lower limit: 0.05 is kept.
  St().videoSeconds = std::isfinite(seconds) && seconds > 0 ? seconds : 0.1;
}
double AdMediation::VideoSeconds() {
  std::lock_guard<std::mutex> g(St().m);
  return St().videoSeconds;
}
void AdMediation::SetInitFailure(const std::string& message) {
  std::lock_guard<std::mutex> g(St().m);
  // Read when start-up is settled, so a message set after Init but before its report still
  // applies.
  St().initFailure = message;
}

void AdMediation::SetThreadsAvailable(bool available) { St().threadsAvailable = available; }  // main thread only

std::optional<AdMediation::Shown> AdMediation::ShownAd() {
  const Screen& sc = Scr();
  if (!sc.on) return std::nullopt;
  return Shown{sc.unit, FormatOf(sc.kind), sc.remaining, sc.rewarded};
}

bool AdMediation::FinishShown() {
  if (!Scr().on) return false;
  // Returns at once if the countdown has already ended, so finishing such an ad only closes it.
  EndCountdown();
  return CloseShown();
}

bool AdMediation::CloseShown() {
  State& s = St();
  Screen& sc = Scr();
  if (!sc.on) return false;
  Screen was = sc;
  // Cleared before onClosed is called, so the listener can show the next ad from there. The copy
  // above supplies the callback's values.
  sc = Screen{};
  ads_screens::CloseFullScreen();
  Write({{"type", "close"}, {"unit", was.unit}, {"format", FormatOf(was.kind)}, {"rewarded", was.rewarded}});
  if (was.kind == Kind::Rewarded) {
    if (s.rewarded) s.rewarded->onClosed(was.unit, was.info, was.rewarded);
  } else if (s.interstitial) {
    s.interstitial->onClosed(was.unit, was.info);
  }
  return true;
}

bool AdMediation::ClickShown() {
  State& s = St();
  Screen& sc = Scr();
  if (!sc.on) return false;
  // Copied because the listener may close the ad during the callback. The click itself leaves it
  // open.
  const std::string unit = sc.unit;
  const AdImpression info = sc.info;
  Write({{"type", "click"}, {"unit", unit}, {"format", FormatOf(sc.kind)}});
  if (sc.kind == Kind::Rewarded) {
    if (s.rewarded) s.rewarded->onClicked(unit, info);
  } else if (s.interstitial) {
    s.interstitial->onClicked(unit, info);
  }
  return true;
}

bool AdMediation::BannerShown() { return ads_screens::BannerOn(""); }
bool AdMediation::NativeShown() { return ads_screens::NativeOn(); }

int AdMediation::LoadRequests(const std::string& unitId) {
  State& s = St();
  std::lock_guard<std::mutex> g(s.m);
  auto it = s.units.find(unitId);
  return it == s.units.end() ? 0 : it->second.requests;
}

void AdMediation::WaitForDeliveries() { Join(); }

void AdMediation::Reset() {
  // Comes first because a running batch still uses the listeners and the state cleared below, and
  // it must finish before either mutex is taken here.
  Join();
  State& s = St();
  {
    std::lock_guard<std::mutex> g(s.m);
    s.units.clear();
    s.fill = 1;
    s.delay = 1;
    s.videoSeconds = 15;
    s.initFailure.clear();
    s.debug = false;
    s.started = false;
    s.initListener.reset();
    s.initDueAt.reset();
    // The same seed as at start, so fill decisions repeat the same sequence after a reset.
    s.rng.seed(7);
    s.shows = 0;
  }
  s.threadsAvailable = true;
  {
    std::lock_guard<std::mutex> g(s.deliver);
    s.rewarded = nullptr;
    s.interstitial = nullptr;
    s.banner = nullptr;
    s.native = nullptr;
  }
  Scr() = Screen{};
  ads_screens::Forget();
  // Clears only memory. The file stays, and since loaded is false again, the next url set reads
  // its entries back.
  Cb() = Callbacks();
}

}  // namespace qf::sdk
