/*
 * Each awaiter stores its wait in the suspended routine's promise, with a frame number that holds
 * off resumption until a later frame.
 */
#include "engine/core/Routine.h"

#include "engine/core/Time.h"

namespace qf {

void WaitForSeconds::await_suspend(Routine::Handle h) const {
  h.promise().wait = {RoutineWait::Kind::GameTime, Time::frameCount() + 1, Time::time() + seconds, {}};
}
void WaitForSecondsRealtime::await_suspend(Routine::Handle h) const {
  h.promise().wait = {RoutineWait::Kind::RealTime, Time::frameCount() + 1, Time::realtimeSinceStartup() + seconds, {}};
}
// With frames at 3, a routine suspended in frame 10 waits for frame 13.
void WaitFrames::await_suspend(Routine::Handle h) const {
  h.promise().wait = {RoutineWait::Kind::Frames, Time::frameCount() + frames, 0, {}};
}
void WaitUntil::await_suspend(Routine::Handle h) const {
  h.promise().wait = {RoutineWait::Kind::Until, Time::frameCount() + 1, 0, pred};
}

}  // namespace qf
