/*
 * Interstitial placements and the single SDK listener they share. Each TopInterstitialAd registers
 * under its unit id with WrapATInterstitialAd, which passes its requests to the SDK and routes
 * reports back through Forward to the placement of that unit. The placement's handlers then move
 * slot calls and analytics to the main thread with OnMain. One mutex guards both the listener map
 * and the list of reports in flight, and that list lets a placement's destructor wait until no
 * other thread is still inside it.
 */
#include "game/ads/TopInterstitialAd.h"

#include <algorithm>

#include "game/ads/AdReport.h"
#include "game/analytics/AfStatisticUtil.h"
#include "game/analytics/AndroidSend.h"
#include "game/analytics/StatisticUtil.h"
#include "game/data/DataManager.h"
#include "game/ui/LogUtil.h"

using qf::sdk::AdImpression;
using qf::sdk::AdMediation;

TopInterstitialAd::TopInterstitialAd(std::string id) : adId(std::move(id)) {
  WrapATInterstitialAd::Instance()->setListener(this, adId);
  lastLoadTime = ad_report::Now();
}

TopInterstitialAd::~TopInterstitialAd() {
  // The shared listener may be gone before this placement; there is nothing to unregister from
  // then.
  if (WrapATInterstitialAd::hasInstance()) WrapATInterstitialAd::Instance()->removeListener(this);
  // Waits for a report being delivered to this placement right now.
  AdMediation::RemoveListener(static_cast<qf::sdk::InterstitialListener*>(this));
}

// Does nothing while a load is under way or an ad is ready, so callers may ask as often as they
// like. A load left unanswered for kStaleLoadSeconds no longer blocks, otherwise one lost answer
// would stop this placement from loading for good.
void TopInterstitialAd::loadAd() {
  if (adId.empty()) return;
  if (isLoading) {
    // The small addend absorbs rounding in the clock difference: an age half a microsecond short
    // of the limit already counts as stale.
    if (ad_report::Now() - lastLoadTime + 1e-6 < kStaleLoadSeconds) return;
    isLoading = false;
  }
  if (isAdReady()) return;
  WrapATInterstitialAd::Instance()->loadInterstitialAd(adId, {});
  LogUtil::D(TAG, "load>>>" + adId);
  isLoading = true;
  lastLoadTime = ad_report::Now();
}

void TopInterstitialAd::showAd() {
  // With no ad ready the call ends silently and no slot is raised, so callers check isAdReady
  // before they count a show.
  if (isAdReady()) WrapATInterstitialAd::Instance()->showInterstitialAd(adId);
}

bool TopInterstitialAd::isAdReady() {
  // An empty id is answered here without asking the SDK.
  return !adId.empty() && WrapATInterstitialAd::Instance()->hasInterstitialAdReady(adId);
}

void TopInterstitialAd::onLoaded(const std::string& unitId) {
  LogUtil::D(TAG, unitId + " onInterstitialAdLoaded");
  isLoading = false;
  ad_report::OnMain(lifeToken(), [this, unitId] { onAdLoadSuccess.Invoke(unitId); });
}

void TopInterstitialAd::onLoadFailed(const std::string& unitId, const std::string& code, const std::string& message) {
  LogUtil::D(TAG, unitId + " onInterstitialAdLoadFail>>>code==" + code + ">>>message=" + message);
  // Cleared before the error slot is raised, so a handler there can call loadAd again without
  // waiting for the stale limit.
  isLoading = false;
  ad_report::OnMain(lifeToken(), [this, unitId, code, message] { onAdLoadError.Invoke(unitId, code, message); });
}

void TopInterstitialAd::onShown(const std::string& unitId, const AdImpression& info) {
  LogUtil::D(TAG, unitId + " onInterstitialAdShow");
  // The id and the impression are captured by value, because the action may run after the SDK's
  // call has returned and its references have ended.
  ad_report::OnMain(lifeToken(), [this, unitId, info] {
    onAdLoadShow.Invoke(unitId);
    DataManager::addInter();
    AfStatisticUtil::sendEvent("ad_inter_show");
    StatisticUtil::sendEvent("ad_inter_show");
    StatisticUtil::adAdd();
    StatisticUtil::sendILRD(ad_report::Impression(info));
    AndroidSend::send("ad_inter_show");
  });
}

void TopInterstitialAd::onShowFailed(const std::string& unitId, const std::string& code, const std::string& message,
                                     const AdImpression&) {
  LogUtil::D(TAG, unitId + " onInterstitialAdShowFail" + code + ">>>message=" + message);
  ad_report::OnMain(lifeToken(), [] { StatisticUtil::sendEvent("ad_inter_show_failed"); });
}

void TopInterstitialAd::onClosed(const std::string& unitId, const AdImpression&) {
  LogUtil::D(TAG, unitId + " onInterstitialAdClose");
  // Ends the show for the manager: this slot holds the caller's callback followed by the clean-up
  // that loads the next ad.
  ad_report::OnMain(lifeToken(), [this, unitId] { onAdLoadClose.Invoke(unitId); });
}

void TopInterstitialAd::onClicked(const std::string& unitId, const AdImpression&) {
  LogUtil::D(TAG, unitId + " onInterstitialAdClicked");
  ad_report::OnMain(lifeToken(), [this, unitId] {
    onAdLoadClick.Invoke(unitId);
    AfStatisticUtil::sendEvent("ad_inter_click");
  });
}

void TopInterstitialAd::onVideoStart(const std::string& unitId, const AdImpression&) {
  LogUtil::D(TAG, unitId + " onInterstitialAdVideoStart");
}
void TopInterstitialAd::onVideoEnd(const std::string& unitId, const AdImpression&) {
  LogUtil::D(TAG, unitId + " onInterstitialAdVideoEnd");
}
void TopInterstitialAd::onVideoFailed(const std::string& unitId, const std::string& code, const std::string& message) {
  LogUtil::D(TAG, unitId + " onInterstitialAdVideoError" + code + ">>>message=" + message);
}

// ---- One SDK listener for every interstitial unit ----------------------------------------------

WrapATInterstitialAd::WrapATInterstitialAd() { AdMediation::SetInterstitialListener(this); }

WrapATInterstitialAd::~WrapATInterstitialAd() {
  AdMediation::RemoveListener(static_cast<qf::sdk::InterstitialListener*>(this));
}

// One placement per unit id: a later one with the same id gets no reports while the first is
// registered.
void WrapATInterstitialAd::setListener(TopInterstitialAd* listener, const std::string& unitId) {
  std::lock_guard<std::mutex> g(mutex_);
  mListeners.emplace(unitId, listener);  // the first registration stays
}

// Works in two steps whose order matters. Erasing the entry first keeps new reports from finding
// the placement; then the call waits for those already inside it. After it returns, no other
// thread is running a report on the placement, so the destructor can go on. The caller must not
// hold a lock that such a report needs.
void WrapATInterstitialAd::removeListener(TopInterstitialAd* listener) {
  std::unique_lock<std::mutex> g(mutex_);
  std::erase_if(mListeners, [listener](const auto& kv) { return kv.second == listener; });
  // A report to it on this very thread is on the stack below us: waiting for it would never end.
  const auto me = std::this_thread::get_id();
  // Waiting releases the mutex, which a finishing report needs to erase its entry. If threads A
  // and B are both in a report and B makes this call, it returns once A's entry is gone, although
  // B's own is still listed.
  idle_.wait(g, [&] {
    auto [from, to] = inFlight_.equal_range(listener);
    return std::none_of(from, to, [me](const auto& kv) { return kv.second != me; });
  });
}

void WrapATInterstitialAd::loadInterstitialAd(const std::string& unitId, const qf::sdk::AdExtras& extras) {
  AdMediation::LoadInterstitial(unitId, extras);
}
void WrapATInterstitialAd::showInterstitialAd(const std::string& unitId) { AdMediation::ShowInterstitial(unitId); }
bool WrapATInterstitialAd::hasInterstitialAdReady(const std::string& unitId) {
  return AdMediation::HasInterstitialReady(unitId);
}

// Finds the placement and lists the call as in flight under one lock, then runs the report with
// the lock released. A removal on another thread therefore either comes first and hides the
// placement, or sees the entry and waits. Because the lock is not held during the report, the
// report may itself register or remove placements without a deadlock.
template <class F>
void WrapATInterstitialAd::Forward(const std::string& unitId, const char* callback, F&& report) {
  TopInterstitialAd* l = nullptr;
  std::multimap<TopInterstitialAd*, std::thread::id>::iterator call;
  {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = mListeners.find(unitId);
    if (it != mListeners.end()) {
      l = it->second;
      // One entry per call, since two threads can report to the same placement at once. The
      // iterator stays valid while other entries come and go, so each call erases exactly its own.
      call = inFlight_.emplace(l, std::this_thread::get_id());
    }
  }
  if (!l) {
    LogUtil::D("WrapATInterstitialAd", unitId + " " + callback + ": no placement for this unit, dropped");
    return;
  }
  struct Done {  // also when the report throws
    WrapATInterstitialAd& w;
    std::multimap<TopInterstitialAd*, std::thread::id>::iterator call;
    ~Done() {
      {
        std::lock_guard<std::mutex> g(w.mutex_);
        w.inFlight_.erase(call);
      }
      // Signalled after the lock is released, so a waiting removeListener can take it at once and
      // check again.
      w.idle_.notify_all();
    }
  } done{*this, call};
  // The report may destroy the placement on this thread, so nothing after it may use l; the
  // clean-up needs only the iterator.
  report(*l);
}

// The SDK's reports enter here and in the methods below. Their lambdas capture by reference, which
// holds because Forward runs them before it returns; anything that must last longer is copied by
// the placement's own handler.
void WrapATInterstitialAd::onLoaded(const std::string& u) {
  Forward(u, "onInterstitialAdLoaded", [&](TopInterstitialAd& l) { l.onLoaded(u); });
}
void WrapATInterstitialAd::onLoadFailed(const std::string& u, const std::string& c, const std::string& m) {
  Forward(u, "onInterstitialAdLoadFail", [&](TopInterstitialAd& l) { l.onLoadFailed(u, c, m); });
}
void WrapATInterstitialAd::onShown(const std::string& u, const AdImpression& i) {
  Forward(u, "onInterstitialAdShow", [&](TopInterstitialAd& l) { l.onShown(u, i); });
}
void WrapATInterstitialAd::onShowFailed(const std::string& u, const std::string& c, const std::string& m,
                                        const AdImpression& i) {
  Forward(u, "onInterstitialAdShowFail", [&](TopInterstitialAd& l) { l.onShowFailed(u, c, m, i); });
}
void WrapATInterstitialAd::onClosed(const std::string& u, const AdImpression& i) {
  Forward(u, "onInterstitialAdClose", [&](TopInterstitialAd& l) { l.onClosed(u, i); });
}
void WrapATInterstitialAd::onClicked(const std::string& u, const AdImpression& i) {
  Forward(u, "onInterstitialAdClicked", [&](TopInterstitialAd& l) { l.onClicked(u, i); });
}
// The video reports take the same route although the placement only logs them, because the call
// still needs a placement that is not being destroyed on another thread.
void WrapATInterstitialAd::onVideoStart(const std::string& u, const AdImpression& i) {
  Forward(u, "onInterstitialAdVideoStart", [&](TopInterstitialAd& l) { l.onVideoStart(u, i); });
}
void WrapATInterstitialAd::onVideoEnd(const std::string& u, const AdImpression& i) {
  Forward(u, "onInterstitialAdVideoEnd", [&](TopInterstitialAd& l) { l.onVideoEnd(u, i); });
}
void WrapATInterstitialAd::onVideoFailed(const std::string& u, const std::string& c, const std::string& m) {
  Forward(u, "onInterstitialAdVideoError", [&](TopInterstitialAd& l) { l.onVideoFailed(u, c, m); });
}
