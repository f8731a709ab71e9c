#pragma once
#include <optional>
#include <string>

#include "engine/core/Engine.h"
#include "engine/net/WebClient.h"
#include "game/data/DateText.h"

// The day clock: when it starts, asks a web site for the date (its HTTP "date" answer header) and
// starts a new day of red packets when that date is a later calendar day than the one stored under
// "Time". The device clock plays no part. The sites are the build setting "day_clock_sites": the
// first, then the second whenever a request fails.
class GetCurrentTime : public qf::Component {
  QF_COMPONENT_TYPE(GetCurrentTime)
 public:
  static inline const std::string KEY_TIME = "Time";
  // Pause before the fallback site is asked again after it failed, so an unreachable network is
  // not asked every frame.
  static inline double retryDelaySeconds = 10;

  void Start() override;
  void OnDestroy() override;
  // One date check against `address`.
  qf::Routine GetTime(std::string address);
  // A new day: today's red-packet count starts from 0.
  void updateDay();

  // An HTTP date (RFC 1123, GMT) in the device's local time; nothing when it does not read as one.
  static std::optional<LocalDateTime> ParseHttpDate(const std::string& text);
  // Compares a web date with the stored one and moves the day on; the routine's last step.
  static void TakeWebDate(const LocalDateTime& web);

 private:
  // False when the request failed and the fallback site is to be asked.
  static bool CheckAnswer(const std::string& address, const qf::HttpResponse& res);
  uint64_t request_ = 0;
};
