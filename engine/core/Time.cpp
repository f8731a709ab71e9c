/*
 * Measures steady-clock time between calls; the first, having no earlier reading, gives 1/60 s.
 */
#include "engine/core/Time.h"

namespace qf {

double RealClock::NextFrameSeconds() {
  auto now = std::chrono::steady_clock::now();
  if (!started_) {
    started_ = true;
    last_ = now;
    return 1.0 / 60.0;
  }
  double s = std::chrono::duration<double>(now - last_).count();
  last_ = now;
  return s;
}

}  // namespace qf
