#pragma once
#include <functional>

// The server calls the progress store, the cash-out task and the reward draw make ("SynData": the
// balance and red-packet count; "PutDays": the active days). The server client installs them when it
// is created; until then they do nothing, and tests install counters.
struct ServerSync {
  static inline std::function<void()> SynData;
  static inline std::function<void()> PutDays;
  static void CallSynData() {
    if (SynData) SynData();
  }
  static void CallPutDays() {
    if (PutDays) PutDays();
  }
};
