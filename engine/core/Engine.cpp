/*
 * Runs the frames of the game and owns its objects, routines and delayed calls. Tick measures a
 * frame and TickFrame carries it out in a fixed order, from the clock through physics, updates and
 * drawing to destruction. Behaviours wait in pendingStart_ until RunStarts starts them and merges
 * them, by creation order, into the phase lists. Destruction blanks list entries instead of
 * erasing them, so that walks by index stay valid, and the blanks are dropped between walks.
 * Stopped routines and cancelled calls are likewise marked first and removed later.
 */
#include "engine/core/Engine.h"

#include "engine/replay/Replay.h"

#include <algorithm>
#include <iterator>
#include <chrono>
#include <exception>

#include "engine/core/Log.h"

namespace qf {
namespace {
constexpr double kTimeEps = 1e-6;  // sums of frame steps land a hair short of a computed target
// Bounds the physics work of one long frame, so that slow steps cannot pile up ever more steps for
// the frames after it.
constexpr int kMaxFixedStepsPerFrame = 8;
}  // namespace

// One started routine. ownerLife tells whether owner may still be dereferenced. root is the
// outermost coroutine, and the child links in the promises lead from it to the innermost one,
// which is the one that runs.
struct Engine::RoutineEntry {
  RoutineId id;
  Component* owner;
  const char* ownerType;  // kept for the failure message: the routine may outlive its owner
  std::shared_ptr<bool> ownerLife;
  Routine::Handle root;
  bool dead = false;
  bool running = false;
};

// ownerKey is only compared, never dereferenced, so cancelling can match by address. seq orders
// calls that are due at the same time.
struct Engine::InvokeEntry {
  Ref<Component> owner;
  const Component* ownerKey;
  std::string method;
  double at;
  double rate;
  uint64_t seq;
  bool dead = false;
};

namespace {
// Frees the innermost child first. The handles are collected beforehand because each link is
// stored in its parent's promise. A null root frees nothing.
void DestroyChain(Routine::Handle root) {
  std::vector<Routine::Handle> chain;
  for (auto h = root; h; h = h.promise().child) chain.push_back(h);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) it->destroy();
}

// The frame must be reached before the wait's own condition is looked at, so a predicate is not
// called early. A missing predicate counts as fulfilled.
bool Ready(const RoutineWait& w) {
  if (Time::frameCount() < w.frame) return false;
  switch (w.kind) {
    case RoutineWait::Kind::Frames: return true;
    case RoutineWait::Kind::GameTime: return Time::time() + kTimeEps >= w.until;
    case RoutineWait::Kind::RealTime: return Time::realtimeSinceStartup() + kTimeEps >= w.until;
    case RoutineWait::Kind::Until: return !w.pred || w.pred();
  }
  return true;
}
uint64_t gInvokeSeq = 0;
}  // namespace

// Not a Service: the engine is what resets the services. It lives for the process; Reset empties it.
Engine& Engine::Get() {
  static Engine* e = new Engine();
  return *e;
}

void AtEngineReset(std::function<void()> fn) { Engine::Get().onReset_.AddUnbound(std::move(fn)); }

// Time is virtual until SetClock puts another clock in place.
Engine::Engine() : clock_(std::make_unique<VirtualClock>()) {}
Engine::~Engine() = default;

void Engine::SetClock(std::unique_ptr<Clock> clock) { clock_ = std::move(clock); }

// The objects go first, while the lists their OnDisable and OnDestroy hooks may use still work;
// what is left in the lists is cleared after that. The reset callbacks come last and find an empty
// scene with time at zero. The clock and the phase hooks are not replaced here.
void Engine::Reset() {
  Engine& e = Get();
  e.resetting_ = true;
  while (!e.roots_.empty()) e.DestroyNow(e.roots_.back().get());
  for (auto& r : e.routines_) DestroyChain(r->root);
  e.routines_.clear();
  e.invokes_.clear();
  e.destroys_.clear();
  e.pendingStart_.clear();
  e.behaviours_.clear();
  e.fixedList_.clear();
  e.updateList_.clear();
  e.lateList_.clear();
  e.resumed_.clear();
  // Differs from the structure version, so the next RunStarts takes a new look.
  e.startsSeen_ = ~uint64_t{0};
  e.fixedAccumulator_ = 0;
  Time::time_ = Time::unscaledTime_ = Time::realtime_ = Time::fixedTime_ = 0;
  Time::deltaTime_ = Time::unscaledDeltaTime_ = 0;
  Time::timeScale_ = 1;
  Time::frameCount_ = 0;
  e.resetting_ = false;
  e.onReset_.Invoke();
}

void Engine::AdoptRoot(std::unique_ptr<GameObject> go) {
  roots_.push_back(std::move(go));
  SceneStructureChanged();
}

// A behaviour joins the phase lists when it starts: one that waits (on an inactive object, switched
// off: most of a scene's images and texts) is not walked past three times a frame.
void Engine::RegisterBehaviour(Component* c) {
  behaviours_.push_back(c);
  pendingStart_.push_back(c);
  // Grows with each registration. The phase lists are sorted by it, which lets a resumed behaviour
  // find its old place.
  c->order_ = ++nextOrder_;
}

// Between walks of the lists only. `started` is in the order the behaviours were made.
void Engine::ListStarted(const std::vector<Component*>& started) {
  if (started.empty()) return;
  auto byOrder = [](const Component* a, const Component* b) { return a->order_ < b->order_; };
  std::vector<Component*> add, merged;
  auto mergeInto = [&](std::vector<Component*>& list, auto wanted) {
    add.clear();
    for (Component* c : started)
      if (wanted(c)) add.push_back(c);
    if (add.empty()) return;
    // The merge reads order_ from each entry, so blanks have to go first.
    std::erase(list, nullptr);
    merged.clear();
    merged.reserve(list.size() + add.size());
    // Both inputs are sorted: listed orders 2, 5, 9 and new ones 3, 7 become 2, 3, 5, 7, 9.
    std::merge(list.begin(), list.end(), add.begin(), add.end(), std::back_inserter(merged), byOrder);
    list.swap(merged);
  };
  mergeInto(fixedList_, [](Component* c) { return !c->noFixedUpdate_; });
  mergeInto(updateList_, [](Component* c) {
    // A behaviour that was suspended and resumed before its Start may already be listed; the flag
    // prevents a second entry. A suspended one is left out and comes in through ListResumed.
    if (c->noUpdate_ || c->updateSuspended_ || c->inUpdateList_) return false;
    c->inUpdateList_ = true;
    return true;
  });
  mergeInto(lateList_, [](Component* c) { return !c->noLateUpdate_; });
}

// Between walks of the update list only: an insertion shifts the entries a walk indexes.
void Engine::ListResumed() {
  if (resumed_.empty()) return;
  std::erase(updateList_, nullptr);
  for (Component* c : resumed_) {
    // An entry may be null after a destroy, suspended again, listed by RunStarts just before, or
    // queued twice by repeated suspending and resuming.
    if (!c || c->updateSuspended_ || c->inUpdateList_ || c->noUpdate_) continue;
    // Finds the first entry not older than this one: order 4 goes between 3 and 7 in a list of 2,
    // 3, 7.
    auto at = std::lower_bound(updateList_.begin(), updateList_.end(), c->order_,
                               [](const Component* e, uint64_t order) { return e->order_ < order; });
    updateList_.insert(at, c);
    c->inUpdateList_ = true;
  }
  resumed_.clear();
}

void Engine::RunPhase(std::vector<Component*>& list, void (Component::*hook)()) {
  // Components added meanwhile wait for the next frame (they have not started yet).
  size_t n = list.size();
  for (size_t i = 0; i < n; ++i) {
    Component* c = list[i];
    // Tested right before each call, because an earlier hook of the same walk may have destroyed,
    // disabled or deactivated a component further down.
    if (c && c->started_ && !c->pendingDestroy_ && c->enabled_ && c->gameObject_->activeInHierarchy()) (c->*hook)();
  }
}

Engine::HookId Engine::AddHook(Phase phase, std::function<void()> fn) {
  hooks_.push_back({++nextHook_, phase, std::move(fn)});
  return nextHook_;
}

void Engine::RemoveHook(HookId id) {
  // While hooks run, removal only marks: erasing would shift the next hook past the running loop.
  for (auto& h : hooks_)
    if (h.id == id) h.removed = true;
  if (runningHooks_ == 0) std::erase_if(hooks_, [](const Hook& h) { return h.removed; });
}

void Engine::RunHooks(Phase p) {
  ++runningHooks_;
  // The size is read again each time, so a hook added during the run for this same phase still
  // gets its turn.
  for (size_t i = 0; i < hooks_.size(); ++i)
    if (hooks_[i].phase == p && !hooks_[i].removed) {
      // Called through a copy: the hook may add others, which can move the vector's storage under
      // the running function.
      auto fn = hooks_[i].fn;
      fn();
    }
  if (--runningHooks_ == 0) std::erase_if(hooks_, [](const Hook& h) { return h.removed; });
}

void Engine::RunStarts() {
  // Most frames nothing is due: components on inactive objects or switched off just wait. What
  // makes one due (made, woken, switched on, its object activated or moved) changes the scene's
  // structure, so an unchanged structure needs no new look.
  if (startsSeen_ == gSceneStructureVersion) return;
  // Noted before the Starts run, so that a change made by one of them leads to another look at the
  // next call.
  startsSeen_ = gSceneStructureVersion;
  bool due = false;
  for (Component* c : pendingStart_)
    if (c && !c->started_ && c->awoken_ && c->isActiveAndEnabled()) {
      due = true;
      break;
    }
  if (!due) return;
  // Held as handles: a Start may destroy, at once, a component that is further down this list.
  std::vector<Ref<Component>> list;
  list.reserve(pendingStart_.size());
  for (Component* c : pendingStart_)
    if (c) list.emplace_back(c);
  // Emptied before the loop, so behaviours made inside a Start gather here and wait for the next
  // call.
  pendingStart_.clear();
  std::vector<Component*> keep;
  std::vector<Ref<Component>> started;
  for (size_t i = 0; i < list.size(); ++i) {
    Component* c = list[i].get();
    if (!c) continue;  // destroyed before it started
    if (c->started_) continue;
    if (!c->awoken_ || !c->isActiveAndEnabled()) {
      keep.push_back(c);
      continue;
    }
    c->started_ = true;
    started.emplace_back(c);
    c->Start();
  }
  pendingStart_.insert(pendingStart_.begin(), keep.begin(), keep.end());
  // Those still there (a Start may destroy others at once) join the phase lists, in their order.
  std::vector<Component*> join;
  for (const auto& r : started)
    if (Component* c = r.get(); c && !c->unlisting_) join.push_back(c);
  // ListStarted merges and therefore needs sorted input.
  std::sort(join.begin(), join.end(), [](const Component* a, const Component* b) { return a->order_ < b->order_; });
  ListStarted(join);
}

namespace {
int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

std::vector<double> Engine::FrameRing::Ordered() const {
  std::vector<double> out;
  out.reserve(count);
  // Until the ring is full the oldest sample is at 0, afterwards at next. With four places and
  // next at 1, the order is 1, 2, 3, 0.
  size_t first = count < kFrameSamples ? 0 : next;
  for (size_t i = 0; i < count; ++i) out.push_back(ms[(first + i) % kFrameSamples]);
  return out;
}
std::vector<double> Engine::FrameTimesMs() const { return frameTimes_.Ordered(); }
std::vector<double> Engine::FrameIntervalsMs() const { return frameIntervals_.Ordered(); }

void Engine::Tick() {
  int64_t startNs = SteadyNs();
  // An interval runs from start to start and so includes any wait between ticks, while the frame
  // time below covers TickFrame alone. The first frame has no earlier start and gives no interval.
  if (lastFrameStartNs_ > 0) frameIntervals_.Add(static_cast<double>(startNs - lastFrameStartNs_) / 1e6);
  lastFrameStartNs_ = startNs;
  TickFrame();
  frameTimes_.Add(static_cast<double>(SteadyNs() - startNs) / 1e6);
}

void Engine::TickFrame() {
  onFrameStart_.Invoke();
  double dt = replay::FrameSeconds(clock_->NextFrameSeconds(), clock_->IsVirtual());
  // The limits apply after the replay module has had its say, so they hold for its step as well.
  if (dt > Time::maximumDeltaTime()) dt = Time::maximumDeltaTime();
  if (dt < 0) dt = 0;
  Time::frameCount_++;
  Time::unscaledDeltaTime_ = static_cast<float>(dt);
  Time::unscaledTime_ += dt;
  // Advances by the limited step too, so a RealTime wait does not count the part cut from a long
  // frame.
  Time::realtime_ += dt;
  double scaled = dt * Time::timeScale_;
  Time::deltaTime_ = static_cast<float>(scaled);
  Time::time_ += scaled;

  RunHooks(Phase::Input);
  RunStarts();

  // Game time is paid out in whole physics steps and the rest carried over: with a step of 0.02, a
  // frame of 0.05 runs two and leaves 0.01 for the next frame.
  fixedAccumulator_ += scaled;
  const double fdt = Time::fixedDeltaTime();
  int steps = 0;
  float frameDelta = Time::deltaTime_;
  while (fixedAccumulator_ + kTimeEps >= fdt && steps < kMaxFixedStepsPerFrame) {
    fixedAccumulator_ -= fdt;
    Time::fixedTime_ += fdt;
    // Code in a physics step reads the step's length as deltaTime; the frame's own value is put
    // back after the loop.
    Time::deltaTime_ = static_cast<float>(fdt);
    ++steps;
    RunPhase(fixedList_, &Component::FixedUpdate);
    RunHooks(Phase::Fixed);
  }
  // At the limit the remaining time is dropped rather than carried over.
  if (steps == kMaxFixedStepsPerFrame) fixedAccumulator_ = 0;
  Time::deltaTime_ = frameDelta;

  // Looks again, so that behaviours made or woken by the physics steps start before this frame's
  // updates.
  RunStarts();
  ListResumed();
  RunPhase(updateList_, &Component::Update);
  RunRoutines();
  RunInvokes();
  RunHooks(Phase::Routines);
  RunHooks(Phase::Tweens);
  RunPhase(lateList_, &Component::LateUpdate);
  RunHooks(Phase::Draw);
  Log::DeliverPending();
  RunHooks(Phase::EndOfFrame);
  // Destruction follows drawing, and tidying follows destruction, so that the blanks it leaves are
  // gone before the next frame.
  FlushDestroys();
  CompactBehaviours();
  onFrameEnd_.Invoke();
}

void Engine::RunFrames(int n) {
  for (int i = 0; i < n; ++i) Tick();
}

void Engine::RunSeconds(double seconds) {
  double end = Time::time() + seconds;
  int64_t startFrame = Time::frameCount();
  // A zero time scale would never get there: bound by real frames too.
  int64_t maxFrames = static_cast<int64_t>(seconds * 60.0 / std::max(0.01f, Time::timeScale())) + 2;
  // At least one frame runs, even for zero seconds. For 2 seconds the bound is 122 frames at a
  // time scale of 1, and 12002 at a scale of 0, where 0.01 is used instead.
  do {
    Tick();
  } while (Time::time() + kTimeEps < end && Time::frameCount() - startFrame < maxFrames);
}

// --- routines ---

RoutineId Engine::StartRoutine(Component* owner, Routine r) {
  // An answer of 0 means that nothing was started.
  if (!r.valid() || !owner) return 0;
  if (!owner->gameObject() || !owner->gameObject()->activeInHierarchy()) {
    Log::Warning("Coroutine couldn't be started because the game object '" +
                 (owner->gameObject() ? owner->gameObject()->name() : std::string("?")) + "' is inactive!");
    return 0;
  }
  auto entry = std::make_unique<RoutineEntry>();
  entry->id = ++nextRoutine_;
  entry->owner = owner;
  entry->ownerType = owner->TypeName();
  entry->ownerLife = owner->lifeToken();
  // From here on the entry owns the coroutine, and DestroyChain has to free it.
  entry->root = r.release();
  // The entry lives on the heap, so this pointer stays good when the first step starts further
  // routines and the vector grows.
  RoutineEntry* e = entry.get();
  routines_.push_back(std::move(entry));
  RoutineId id = e->id;
  // The routine runs to its first wait before the caller gets the id. One that ends at once is
  // only marked, and RunRoutines frees it.
  if (!StepRoutine(*e)) e->dead = true;
  return id;
}

// Takes a routine as far as it can go now: finds the innermost child, resumes it if its wait is
// over, and carries on with the parent in the same call once the child is done. False means
// finished, failed or stopped, and the callers then mark the entry dead.
bool Engine::StepRoutine(RoutineEntry& e) {
  e.running = true;
  while (!e.dead) {
    Routine::Handle parent{};
    Routine::Handle h = e.root;
    while (h.promise().child) {
      parent = h;
      h = h.promise().child;
    }
    if (!h.done()) {
      if (!Ready(h.promise().wait)) break;
      // Cleared before resuming, because the coroutine sets its next wait while it runs.
      h.promise().wait = {};
      h.resume();
      // A failure in a child ends the whole routine: it is logged here and the parent is not
      // resumed.
      if (h.promise().error) {
        try {
          std::rethrow_exception(h.promise().error);
        } catch (const std::exception& ex) {
          Log::Exception(std::string("Routine of ") + e.ownerType + " failed: " + ex.what());
        } catch (...) {
          Log::Exception(std::string("Routine of ") + e.ownerType + " failed");
        }
        e.running = false;
        return false;
      }
      if (!h.done()) {
        if (h.promise().child) continue;  // a child routine starts at once
        break;
      }
    }
    // A finished root is left for DestroyChain; only finished children are freed in this loop.
    if (h == e.root) {
      e.running = false;
      return false;
    }
    // Unlinked before it is destroyed, so no later walk down the chain meets a dead handle.
    parent.promise().child = {};
    h.destroy();
    parent.promise().wait = {};  // the parent goes on as soon as its child is done
  }
  e.running = false;
  return !e.dead;
}

void Engine::RunRoutines() {
  // Routines started during this pass had their first step in StartRoutine and wait for the next
  // frame.
  size_t n = routines_.size();
  for (size_t i = 0; i < n; ++i) {
    RoutineEntry* e = routines_[i].get();
    if (e->dead) continue;
    // The life token is tested first because it guards the use of owner. An inactive object ends
    // the routine for good, while a merely disabled component keeps it going.
    if (!*e->ownerLife || !e->owner->gameObject()->activeInHierarchy()) {
      e->dead = true;
      continue;
    }
    if (!StepRoutine(*e)) e->dead = true;
  }
  // Entries are removed here only, never while one of them runs.
  for (auto it = routines_.begin(); it != routines_.end();) {
    if ((*it)->dead && !(*it)->running) {
      DestroyChain((*it)->root);
      it = routines_.erase(it);
    } else {
      ++it;
    }
  }
}

// Only marks, since a routine may stop itself and its coroutine must survive until it suspends. An
// unknown id changes nothing.
void Engine::StopRoutine(RoutineId id) {
  for (auto& r : routines_)
    if (r->id == id) r->dead = true;
}

void Engine::StopRoutinesOf(const Component* owner) {
  for (auto& r : routines_)
    if (r->owner == owner) r->dead = true;
}

size_t Engine::routineCount() const {
  size_t n = 0;
  for (auto& r : routines_) n += r->dead ? 0 : 1;
  return n;
}

// --- delayed calls ---

void Engine::ScheduleInvoke(Component* owner, const std::string& method, double delay, double rate) {
  // A negative delay counts as zero.
  invokes_.push_back({Ref<Component>(owner), owner, method, Time::time() + std::max(0.0, delay), rate, ++gInvokeSeq});
}

void Engine::CancelInvokes(const Component* owner, const std::string* method) {
  for (auto& i : invokes_)
    if (i.ownerKey == owner && (!method || i.method == *method)) i.dead = true;
}

bool Engine::HasInvoke(const Component* owner, const std::string& method) const {
  for (auto& i : invokes_)
    if (!i.dead && i.ownerKey == owner && i.method == method && i.owner) return true;
  return false;
}

// Due calls are sorted by time, copied out and settled in the list before the first one runs, so a
// method may schedule or cancel calls without upsetting the indices used here.
void Engine::RunInvokes() {
  if (invokes_.empty()) return;
  std::vector<size_t> due;
  for (size_t i = 0; i < invokes_.size(); ++i)
    if (!invokes_[i].dead && invokes_[i].at <= Time::time() + kTimeEps) due.push_back(i);
  std::sort(due.begin(), due.end(), [this](size_t a, size_t b) {
    return invokes_[a].at != invokes_[b].at ? invokes_[a].at < invokes_[b].at : invokes_[a].seq < invokes_[b].seq;
  });
  std::vector<std::pair<Ref<Component>, std::string>> calls;
  for (size_t i : due) {
    auto& inv = invokes_[i];
    if (!inv.owner) {
      inv.dead = true;
      continue;
    }
    calls.emplace_back(inv.owner, inv.method);
    // The next call counts from the due time, not from now, so repeats do not drift: due at 1.0
    // with a rate of 0.5 and run at 1.02, it comes again at 1.5. Each pass makes one call per
    // entry, so a missed repeat is made up in later frames.
    if (inv.rate > 0)
      inv.at += inv.rate;
    else
      inv.dead = true;
  }
  std::erase_if(invokes_, [](const InvokeEntry& i) { return i.dead; });
  for (auto& [owner, method] : calls)
    if (owner && !owner->IsPendingDestroy()) owner->CallMethod(method);
}

// --- pause and quit ---

void Engine::SendApplicationPause(bool paused) {
  // Behaviours made by a callback are not told in this pass.
  size_t n = behaviours_.size();
  for (size_t i = 0; i < n; ++i) {
    Component* c = behaviours_[i];
    if (c && c->awoken_ && !c->pendingDestroy_) c->OnApplicationPause(paused);
  }
}

// Unlike the pause, this also reaches components already marked for destruction.
void Engine::SendApplicationQuit() {
  size_t n = behaviours_.size();
  for (size_t i = 0; i < n; ++i) {
    Component* c = behaviours_[i];
    if (c && c->awoken_) c->OnApplicationQuit();
  }
}

// --- destroy ---

void Engine::QueueDestroy(Object* o, double at) {
  if (auto* t = dynamic_cast<Transform*>(o)) {
    Log::Error("Destroying the transform of " + t->gameObject()->name() + " is not allowed; destroy the object.");
    return;
  }
  // An object with a delay is not marked yet and keeps working until its time comes.
  if (at <= Time::time()) o->pendingDestroy_ = true;
  SceneStructureChanged();
  // The life token lets FlushDestroys see whether the object has gone by other means before it
  // touches the pointer.
  destroys_.push_back({o, o->lifeToken(), at});
}

void Engine::DestroyImmediate(Object* o) {
  if (dynamic_cast<Transform*>(o)) {
    QueueDestroy(o, -1);  // refused with its message
    return;
  }
  // Only this object: what others queued with Destroy still waits for the end of the frame, as
  // their callers may be using it until then.
  o->pendingDestroy_ = true;
  DestroyNow(o);
}

void Engine::FlushDestroys() {
  // Hooks may queue further destroys, which later rounds carry out in the same frame. The limit
  // keeps hooks that go on queueing from holding up the frame; the remainder waits for the next
  // one.
  for (int round = 0; round < 32 && !destroys_.empty(); ++round) {
    std::vector<DestroyEntry> due;
    std::vector<DestroyEntry> later;
    for (auto& d : destroys_) {
      if (!*d.life) continue;
      if (d.at <= Time::time() + kTimeEps)
        due.push_back(d);
      else
        later.push_back(d);
    }
    // Put in place before any hook runs, so new requests join the entries that are not due yet.
    destroys_.swap(later);
    if (due.empty()) break;
    // The life is tested again, because destroying a parent may already have taken a child that is
    // also due.
    for (auto& d : due)
      if (*d.life) DestroyNow(d.obj);
  }
}

void Engine::DestroyNow(Object* o) {
  SceneStructureChanged();
  if (auto* go = dynamic_cast<GameObject*>(o))
    DestroyObjectTree(go);
  else if (auto* c = dynamic_cast<Component*>(o))
    DestroyComponent(c);
}

namespace {
void CollectTree(GameObject* go, std::vector<GameObject*>& out) {
  out.push_back(go);
  for (auto& child : go->transform()->childList()) CollectTree(child.get(), out);
}
}  // namespace

// Hooks come first, while the tree is still whole; then its components leave the engine's lists,
// and only then is the memory freed. The life token is tested after each group of hooks, since one
// of them may have destroyed this object already.
void Engine::DestroyObjectTree(GameObject* go) {
  std::shared_ptr<bool> life = go->lifeToken();
  go->pendingDestroy_ = true;
  if (go->activeInHierarchy()) go->DeactivateComponents();
  if (!*life) return;
  std::vector<GameObject*> tree;
  CollectTree(go, tree);
  // Held as handles, because an OnDestroy may destroy another component of the tree at once.
  std::vector<Ref<Component>> comps;
  for (GameObject* g : tree) {
    g->pendingDestroy_ = true;
    for (auto& c : g->components_) comps.emplace_back(c.get());
  }
  // A component that never had its Awake gets no OnDestroy either.
  for (auto& c : comps)
    if (c && c->IsBehaviour() && c->awoken_) c->OnDestroy();
  if (!*life) return;
  // OnDestroy may have added objects below; collect again before letting go.
  tree.clear();
  CollectTree(go, tree);
  for (GameObject* g : tree)
    for (auto& c : g->components_) {
      StopRoutinesOf(c.get());
      CancelInvokes(c.get(), nullptr);
      c->unlisting_ = true;
    }
  UnlistMarked();
  Transform* parent = go->transform()->parent();
  // An object is owned by its parent's child list, or by roots_ when it has no parent.
  auto& list = parent ? parent->childList() : roots_;
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->get() == go) {
      // Taken out of the list before it is freed, so its destructor does not run in the middle of
      // the erase.
      std::unique_ptr<GameObject> doomed = std::move(*it);
      list.erase(it);
      doomed.reset();
      break;
    }
}

void Engine::DestroyComponent(Component* c) {
  GameObject* go = c->gameObject();
  Ref<Component> alive(c);
  c->pendingDestroy_ = true;
  if (c->enabledCalled_) {
    // Cleared before the hook, so that switching the component off inside OnDisable does not call
    // it again.
    c->enabledCalled_ = false;
    c->OnDisable();
  }
  if (alive && c->awoken_) c->OnDestroy();
  if (!alive) return;
  StopRoutinesOf(c);
  CancelInvokes(c, nullptr);
  c->unlisting_ = true;
  UnlistMarked();
  auto& list = go->components_;
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->get() == c) {
      // Lives to the end of this block, so the component is freed after its object has been told
      // of the change.
      std::unique_ptr<Component> doomed = std::move(*it);
      list.erase(it);
      go->ComponentsChanged();
      break;
    }
}

void Engine::Unlist(std::vector<Component*>& list) {
  // Blanked in place, since a phase walk further up the stack may be using indices into this list.
  for (Component*& c : list)
    if (c && c->unlisting_) c = nullptr;
  gHookListsStale = true;
}

// One pass over each list for a whole tree of doomed components.
void Engine::UnlistMarked() {
  Unlist(behaviours_);
  Unlist(pendingStart_);
  Unlist(fixedList_);
  Unlist(updateList_);
  Unlist(lateList_);
  Unlist(resumed_);
}

void Engine::CompactBehaviours() {
  if (!gHookListsStale) return;
  gHookListsStale = false;
  std::erase(behaviours_, nullptr);
  std::erase(pendingStart_, nullptr);
  std::erase_if(fixedList_, [](Component* c) { return !c || c->noFixedUpdate_; });
  std::erase_if(updateList_, [](Component* c) {
    if (c && !c->noUpdate_ && !c->updateSuspended_) return false;
    // Tells ResumeUpdate that this component has lost its place and must be queued to return.
    if (c) c->inUpdateList_ = false;
    return true;
  });
  std::erase_if(lateList_, [](Component* c) { return !c || c->noLateUpdate_; });
}

}  // namespace qf
