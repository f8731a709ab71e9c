/*
 * Forwards a named event to the attribution SDK, with an empty set of values when the caller gives
 * none.
 */
#pragma once
#include <string>

#include "sdk/attribution/Attribution.h"

// Named events to the attribution SDK.
class AfStatisticUtil {
 public:
  static void sendEvent(const std::string& name) { qf::sdk::Attribution::SendEvent(name, {}); }
  static void sendEvent(const std::string& name, const qf::sdk::Attribution::Values& values) {
    qf::sdk::Attribution::SendEvent(name, values);
  }
};
