/*
 * Hand-test components: a click asks for a rewarded ad and logs when it closes.
 */
#include "game/ads/TestClick.h"

#include "engine/core/Log.h"
#include "game/ads/AdManager.h"
#include "game/ads/ThreadManager.h"
#include "game/ui/LanguageUtil.h"

QF_REGISTER_COMPONENT(TestClick)

void TestClick::Click() {
  qf::Log::Info("Button Clicked. TestClick.");
  qf::Log::Info("Button Clicked. TestClick.");
  // Without a manager the click only logs. Passing this as the owner ties the close callback to
  // the control's life.
  if (AdManager* ads = AdManager::Instance())
    ads->showRewardAd([](const std::string&) { ThreadManager::runOnMainThread([] { qf::Log::Info("Ad close."); }); },
                      this);
}

QF_REGISTER_COMPONENT(TestShow)

void TestShow::Start() {
  qf::Routine unstarted = LanguageUtil::InitData();
  (void)unstarted;
}
