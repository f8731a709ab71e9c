#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Event.h"
#include "engine/core/GameObject.h"
#include "engine/core/Routine.h"
#include "engine/core/Time.h"

namespace qf {

// The one scene and its frame loop. One frame:
//   input, starts, fixed steps (FixedUpdate then the physics hooks), Update, routines and delayed
//   calls, tweens, LateUpdate, drawing, deferred destroys.
class Engine {
 public:
  enum class Phase { Input, Fixed, Routines, Tweens, Draw, EndOfFrame };
  using HookId = int;

  static Engine& Get();
  // Destroys every object at once and resets time: a fresh scene (tests, and a clean start).
  static void Reset();
  // Modules that keep state outside the scene register their reset with qf::AtEngineReset.
  friend void AtEngineReset(std::function<void()> fn);
  // Raised at the start of Tick before the frame count moves, and after the frame's destroys.
  Event<>& onFrameStart() { return onFrameStart_; }
  Event<>& onFrameEnd() { return onFrameEnd_; }

  void SetClock(std::unique_ptr<Clock> clock);
  Clock& clock() { return *clock_; }

  void Tick();                     // one frame
  void RunFrames(int n);
  // Runs frames until `seconds` of game time have passed (at least one frame).
  void RunSeconds(double seconds);
  int64_t frame() const { return Time::frameCount(); }

  // Wall-clock times of the last kFrameSamples frames, in milliseconds, oldest first: how long
  // each Tick took (drawing and a vsync wait included) and the time from one frame's start to the
  // next's (the frame rate a player sees).
  static constexpr size_t kFrameSamples = 600;
  std::vector<double> FrameTimesMs() const;
  std::vector<double> FrameIntervalsMs() const;

  HookId AddHook(Phase phase, std::function<void()> fn);
  void RemoveHook(HookId id);

  void SendApplicationPause(bool paused);
  void SendApplicationQuit();

  // Performs pending destroys now (normally at the end of each frame).
  void FlushDestroys();
  // Destroys one object (with its children) or component now.
  void DestroyImmediate(Object* o);

  const std::vector<std::unique_ptr<GameObject>>& roots() const { return roots_; }

  // Used by GameObject and Component.
  void AdoptRoot(std::unique_ptr<GameObject> go);
  std::vector<std::unique_ptr<GameObject>>& rootList() { return roots_; }
  void RegisterBehaviour(Component* c);
  friend class Component;
  void QueueDestroy(Object* o, double atTime);
  RoutineId StartRoutine(Component* owner, Routine r);
  void StopRoutine(RoutineId id);
  void StopRoutinesOf(const Component* owner);
  void ScheduleInvoke(Component* owner, const std::string& method, double delay, double rate);
  void CancelInvokes(const Component* owner, const std::string* method);
  bool HasInvoke(const Component* owner, const std::string& method) const;
  size_t routineCount() const;

  ~Engine();

 private:
  Engine();
  struct RoutineEntry;
  struct InvokeEntry;
  struct DestroyEntry {
    Object* obj;
    std::shared_ptr<bool> life;
    double at;
  };
  struct Hook {
    HookId id;
    Phase phase;
    std::function<void()> fn;
    bool removed = false;
  };

  void TickFrame();
  void RunHooks(Phase p);
  void RunStarts();
  void RunRoutines();
  void RunInvokes();
  bool StepRoutine(RoutineEntry& e);
  void DestroyNow(Object* o);
  void DestroyObjectTree(GameObject* go);
  void DestroyComponent(Component* c);
  void CompactBehaviours();
  void Unlist(std::vector<Component*>& list);
  void UnlistMarked();
  void RunPhase(std::vector<Component*>& list, void (Component::*hook)());

  std::unique_ptr<Clock> clock_;
  std::vector<std::unique_ptr<GameObject>> roots_;
  std::vector<Component*> behaviours_;  // nullptr where destroyed; compacted at frame end
  // The behaviours whose class may have each update, in the order of behaviours_: a component
  // leaves a list once its base (empty) version ran.
  std::vector<Component*> fixedList_, updateList_, lateList_;
  std::vector<Component*> resumed_;  // back from a suspended update, to be put in their place
  uint64_t nextOrder_ = 0;
  uint64_t startsSeen_ = ~uint64_t{0};  // the scene structure RunStarts last looked at
  void ListResumed();
  void ListStarted(const std::vector<Component*>& started);
  std::vector<Component*> pendingStart_;
  std::vector<DestroyEntry> destroys_;
  std::vector<std::unique_ptr<RoutineEntry>> routines_;
  std::vector<InvokeEntry> invokes_;
  std::vector<Hook> hooks_;
  HookId nextHook_ = 0;
  int runningHooks_ = 0;
  RoutineId nextRoutine_ = 0;
  double fixedAccumulator_ = 0;
  struct FrameRing {
    double ms[kFrameSamples] = {};
    size_t count = 0, next = 0;
    void Add(double v) {
      ms[next] = v;
      next = (next + 1) % kFrameSamples;
      if (count < kFrameSamples) ++count;
    }
    std::vector<double> Ordered() const;
  };
  FrameRing frameTimes_, frameIntervals_;
  int64_t lastFrameStartNs_ = 0;
  bool resetting_ = false;
  Event<> onReset_;
  Event<> onFrameStart_, onFrameEnd_;
};

// The one way to reset module state kept outside the scene (a manager, a cache, a flag): `fn` runs
// after every Engine::Reset, for the life of the process.
// (Declared for Service<T> in engine/core/Service.h too.)
void AtEngineReset(std::function<void()> fn);

}  // namespace qf
