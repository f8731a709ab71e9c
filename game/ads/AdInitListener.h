#pragma once
#include <functional>
#include <string>

#include "sdk/ads/AdMediation.h"

// The SDK start-up listener. The SDK reports from its own thread, so the callback is handed to the
// main thread.
class AdInitListener : public qf::sdk::AdInitCallbacks {
 public:
  static constexpr const char* TAG = "ATSDKInitListener";
  explicit AdInitListener(std::function<void()> callback) : callback_(std::move(callback)) {}
  void onSuccess() override;
  void onFail(const std::string& message) override;

 private:
  std::function<void()> callback_;
};
