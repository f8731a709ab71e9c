#pragma once
#include <functional>
#include <memory>
#include <string>

#include "game/analytics/StatisticUtil.h"
#include "sdk/ads/AdMediation.h"

// Shared by the placements.
namespace ad_report {

// The SDK's impression as the analytics reporting takes it.
StatisticUtil::ImpressionInfo Impression(const qf::sdk::AdImpression& info);

// Runs `fn` on the main thread (at once when called there) unless the placement that `life`
// belongs to is gone by then.
void OnMain(const std::shared_ptr<bool>& life, std::function<void()> fn);

// The frame clock's time for load ages.
double Now();

}  // namespace ad_report
