#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>

#include "engine/net/WebClient.h"
#include "game/frame/Singleton.h"

// Sends the app-start user action to the advertising platform, once per call to sendCL; no flow of
// the game calls it. The answer is only logged; there is no callback and no retry.
class OtherHttpClient : public SingletonGetMono<OtherHttpClient> {
  QF_COMPONENT_TYPE(OtherHttpClient)
 public:
  static inline const std::string PATH = "/v1.1/user_actions/add";
  // Seconds since 1970-01-01 UTC; tests may fix the clock.
  static inline std::function<int64_t()> nowOverride;
  static int64_t NowSeconds();

  void sendCL();
  void OnDestroy() override;

 private:
  std::unordered_set<qf::WebClient::Id> pending_;
};
