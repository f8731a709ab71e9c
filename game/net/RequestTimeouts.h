#pragma once
#include <algorithm>

#include "engine/net/WebClient.h"
#include "game/settings/BuildSettings.h"

// Every request of the game gives up after the build's timeouts. The table keeps them in range; the
// floor here holds even so, since the web client takes a whole-exchange timeout of 0 as no limit.
inline void ApplyRequestTimeouts(qf::HttpRequest& r) {
  r.connectTimeoutSeconds = std::clamp(setting::connect_timeout_seconds(), 0, 600);
  r.timeoutSeconds = std::clamp(setting::request_timeout_seconds(), 1, 600);
}
