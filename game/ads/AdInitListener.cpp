/*
 * Hands a successful SDK start to the main thread; a failed one is only logged and the callback
 * never runs.
 */
#include "game/ads/AdInitListener.h"

#include "game/ads/ThreadManager.h"
#include "game/ui/LogUtil.h"

void AdInitListener::onSuccess() {
  LogUtil::D(TAG, "ad init success");
  ThreadManager::runOnMainThread(callback_);
}

void AdInitListener::onFail(const std::string& message) { LogUtil::D(TAG, "ad init fail>>>" + message); }
