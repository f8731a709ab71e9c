/*
 * Helpers that bring SDK reports into the game: OnMain moves a placement's handler to the main
 * thread, and Impression copies an ad's figures for analytics.
 */
#include "game/ads/AdReport.h"

#include "engine/core/Time.h"
#include "game/ads/ThreadManager.h"

namespace ad_report {

StatisticUtil::ImpressionInfo Impression(const qf::sdk::AdImpression& i) {
  StatisticUtil::ImpressionInfo o;
  o.adunit_id = i.unitId;
  o.adunit_format = i.format;
  o.currency = i.currency;
  o.publisher_revenue = i.revenue;
  o.network_firm_id = i.networkFirmId;
  o.network_placement_id = i.networkPlacementId;
  o.adsource_index = i.adsourceIndex;
  o.precision = i.precision;
  o.adsource_id = i.adsourceId;
  o.show_id = i.showId;
  o.segment_id = i.segmentId;
  return o;
}

void OnMain(const std::shared_ptr<bool>& life, std::function<void()> fn) {
  std::weak_ptr<bool> weak = life;
  ThreadManager::runOnMainThread([weak, fn = std::move(fn)] {
    // Checked when the action runs, not when it is queued, since the placement can be destroyed
    // while it waits.
    auto alive = weak.lock();
    if (alive && *alive) fn();
  });
}

double Now() { return qf::Time::realtimeSinceStartup(); }

}  // namespace ad_report
