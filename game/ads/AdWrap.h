#pragma once
#include <cstdint>
#include <string>

#include "engine/core/Event.h"

// One ad slot: its callback slots and what every placement can do. Slots are filled and invoked on
// the main thread; a placement hands calls that arrive on an SDK thread over first.
class AdWrap {
 public:
  using Slot = qf::Event<const std::string&>;                                          // unit id
  using ErrorSlot = qf::Event<const std::string&, const std::string&, const std::string&>;  // unit, code, message

  virtual ~AdWrap() = default;

  Slot onAdLoadSuccess;
  ErrorSlot onAdLoadError;
  Slot onAdLoadShow;
  Slot onAdLoadClick;
  Slot onAdLoadClose;
  Slot onAdLoadReward;

  virtual void loadAd() = 0;
  virtual void showAd() = 0;
  virtual bool isAdReady() = 0;
};

class NativeAdWrap : public AdWrap {
 public:
  virtual void showNativeAd(int32_t height) = 0;
  virtual void removeAd() = 0;
};
