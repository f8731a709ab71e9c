/*
 * Animates transform properties and caller-supplied values over time. The functions in namespace
 * tween take a record from the Manager's pool and return a handle made of slot and generation,
 * through which the chained setters edit that record. Once a frame the engine hook runs Update,
 * which moves each due root tween through Goto: delay, capture of the start values, loop
 * arithmetic, value write, callbacks. A sequence is a record too; its children leave the active
 * list and run on its clock. Callbacks may make, kill or clear tweens, so Goto checks after each
 * one whether its record is still alive.
 */
#include "engine/tween/Tween.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Time.h"
#include "engine/core/Transform.h"
#include "engine/core/Service.h"

namespace qf {

std::string TweenId::ToString() const {
  if (auto* n = std::get_if<int64_t>(&v_)) return std::to_string(*n);
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  return {};
}

namespace {

constexpr double kEps = 1e-6;  // sums of frame steps land a hair short of a computed end
// Marks both a record without a parent and a sequence item that is a callback.
constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

enum class Prop : uint8_t { None, Custom, Position, LocalPosition, AnchoredPosition, Euler, LocalEuler, LocalScale, SizeDelta };

// State of one tween or sequence. Free resets it by assigning a fresh Rec, so a new field needs a
// default that suits an unused slot; only gen and the capacity of items outlive the reset.
struct Rec {
  uint32_t gen = 1;
  bool inUse = false;
  bool killed = false;
  bool started = false;
  bool finished = false;  // nested tweens stay in their sequence after their end
  bool paused = false;
  bool unscaled = false;
  bool relative = false;
  bool isSequence = false;
  Prop prop = Prop::None;
  int8_t axis = -1;  // one component only, or all
  uint8_t dims = 0;
  RotateMode rotate = RotateMode::Fast;
  Ease ease = Ease::Unset;
  LoopType loopType = LoopType::Restart;
  // SetLoops keeps this at -1 for endless or at least 1.
  int loops = 1;
  int completedLoops = 0;
  float delay = 0;
  float duration = 0;
  double position = 0;  // time since made, delay included
  int64_t bornFrame = 0;
  uint32_t parent = kNone;
  // Compared by KillTarget and IsTweeningTarget, not dereferenced; life tells whether the target
  // still exists.
  const void* targetKey = nullptr;
  std::shared_ptr<bool> life;
  Transform* transform = nullptr;  // guarded by life
  // `to` holds the value as requested, absolute or relative. Capture fills from and change at the
  // start, and later writes use only those two.
  float from[4] = {}, to[4] = {}, change[4] = {};
  std::function<void(float*)> get;
  std::function<void(const float*)> set;
  TweenId id;
  std::function<void()> onStart, onUpdate, onStep, onComplete, onKill;
  // Sequences: children and callbacks ordered by their place on the time line.
  struct Item {
    // Seconds on the sequence's own time line, counted after the sequence's delay.
    float at = 0;
    uint32_t child = kNone;  // kNone for a callback
    bool fired = false;
    std::function<void()> fn;
  };
  std::vector<Item> items;
  // Start of the child last added by Append or Insert; Join places its tween here.
  float lastStart = 0;

  // A record without a life token is never lost, which is the case for custom tweens until
  // SetTarget gives them one.
  bool TargetLost() const { return life && !*life; }
  // Length of all loops without the delay; infinite for an endless tween.
  double Total() const { return loops < 0 ? std::numeric_limits<double>::infinity() : double(duration) * loops; }
};

// Lives for the process, like the engine (its pool is kept); a reset kills every tween.
class Manager : public Service<Manager, ServiceReset::Notify> {
  friend class Service<Manager, ServiceReset::Notify>;

 public:
  void OnEngineReset() { Clear(); }

  // Also finds a killed record until its slot is freed, so the getters on a handle still answer
  // inside onComplete and onKill. Live is the stricter lookup for changes.
  Rec* Find(uint32_t slot, uint32_t gen) {
    if (slot >= pool_.size()) return nullptr;
    Rec* r = pool_[slot].get();
    return r->inUse && r->gen == gen ? r : nullptr;
  }
  Rec* Live(uint32_t slot, uint32_t gen) {
    Rec* r = Find(slot, gen);
    return r && !r->killed ? r : nullptr;
  }
  // Does not check the generation, so the slot must come from a handle known to be good, such as
  // one Make just returned.
  Rec& At(uint32_t slot) { return *pool_[slot]; }

  Tween Make(Prop prop, uint8_t dims) {
    EnsureHooks();
    uint32_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      slot = static_cast<uint32_t>(pool_.size());
      pool_.push_back(std::make_unique<Rec>());
    }
    Rec& r = *pool_[slot];
    r.inUse = true;
    r.prop = prop;
    r.dims = dims;
    // Update skips the record during this frame, so its clock starts with the next frame's step
    // rather than with time from before it existed.
    r.bornFrame = Time::frameCount();
    active_.push_back(slot);
    return Tween(slot, r.gen);
  }

  void Update() {
    ++depth_;
    const int64_t frame = Time::frameCount();
    const double dt = Time::deltaTime(), udt = Time::unscaledDeltaTime();
    size_t n = active_.size();
    for (size_t i = 0; i < n; ++i) {
      Rec& r = *pool_[active_[i]];
      // Nested tweens are moved by their sequence; advancing them here as well would run them
      // twice.
      if (r.killed || r.paused || r.parent != kNone || r.bornFrame == frame) continue;
      if (r.TargetLost()) {
        r.killed = true;
        continue;
      }
      Goto(r, r.position + (r.unscaled ? udt : dt), true);
    }
    --depth_;
    // Only the outermost Update frees slots. A callback may call Update again while a Goto further
    // up the stack still holds a reference to its record.
    if (depth_ == 0) Compact();
  }

  // Moves a tween to `pos` (time since made, delay included), running its callbacks. False when the
  // tween ended or went away meanwhile.
  bool Goto(Rec& r, double pos, bool forward) {
    const uint32_t gen = r.gen;
    auto alive = [&] { return r.gen == gen && !r.killed; };
    r.position = pos;
    if (pos + kEps < r.delay) return true;
    if (!r.started) {
      if (r.TargetLost()) return KillSilently(r);
      r.started = true;
      // Start values are read when the delay ends, not when the tween is made, and before onStart,
      // so what onStart does to the target does not shift the captured path.
      Capture(r);
      if (!Fire(r, &Rec::onStart, true) || !alive()) return false;
    }
    const double p = pos - r.delay;
    const double d = r.duration;
    // A finished tween is pinned to the end of its last loop. With duration 0.5, two loops and p =
    // 1.0, plain division would give loop 2 at t = 0; this gives loop 1 at t = 0.5.
    const bool done = r.loops >= 0 && p + kEps >= r.Total();
    int loop;
    double t;
    if (done) {
      loop = std::max(0, r.loops - 1);
      t = d;
    } else if (d <= 0) {
      loop = 0;
      t = 0;
    } else {
      // With duration 0.5 and p = 1.3 this is loop 2 at t = 0.3. The min keeps rounding from
      // pushing t past the duration.
      loop = static_cast<int>(std::floor(p / d));
      t = std::min(d, p - loop * d);
    }
    // One long frame may cross several loops. Each gets its own onStep, and a sequence first plays
    // the loop to its end and then rewinds, so children and callbacks late in that loop are not
    // skipped.
    while (r.completedLoops < loop) {
      if (r.isSequence && forward) {
        if (!ApplySequence(r, r.completedLoops, d) || !alive()) return false;
        RewindChildren(r);
      }
      ++r.completedLoops;
      if (!Fire(r, &Rec::onStep, false) || !alive()) return false;
    }
    if (!Apply(r, loop, t) || !alive()) return false;
    if (!Fire(r, &Rec::onUpdate, false) || !alive()) return false;
    if (!done) return true;
    // The last loop is not counted by the while above: with three loops it steps at most twice,
    // and the third step comes from here.
    r.completedLoops = std::max(1, r.loops);
    if (!Fire(r, &Rec::onStep, false) || !alive()) return false;
    // Set before killed and before onComplete, because Fire treats a killed record as gone unless
    // it is finished.
    r.finished = true;
    if (r.parent == kNone) r.killed = true;  // ended tweens go away; their handles read inactive now
    Fire(r, &Rec::onComplete, true);
    // A nested tween gets no onKill here; it stays in its sequence and may be played again.
    if (r.parent == kNone && r.gen == gen) Fire(r, &Rec::onKill, true);
    return false;
  }

  // Runs a callback slot. One-shot callbacks are taken out first; repeated ones are swapped out while
  // they run, so a callback may replace itself. False when the tween is gone afterwards.
  bool Fire(Rec& r, std::function<void()> Rec::*slot, bool once) {
    if (!(r.*slot)) return true;
    const uint32_t gen = r.gen;
    std::function<void()> fn;
    // The function runs from a local, so assigning a new callback to the slot does not destroy the
    // one being executed.
    fn.swap(r.*slot);
    fn();
    if (r.gen != gen) return false;
    // Puts a repeated callback back only if it did not install a replacement.
    if (!once && !(r.*slot)) (r.*slot).swap(fn);
    return !r.killed || r.finished;
  }

  // Target gone: no callback at all. A nested tween just drops out of its sequence.
  bool KillSilently(Rec& r) {
    if (r.parent != kNone)
      r.finished = true;
    else
      r.killed = true;
    return false;
  }

  void Capture(Rec& r) {
    if (r.isSequence || r.prop == Prop::None) return;
    Read(r, r.from);
    float to[4];
    for (int i = 0; i < r.dims; ++i) to[i] = r.relative ? r.from[i] + r.to[i] : r.to[i];
    for (int i = 0; i < r.dims; ++i) {
      float c = to[i] - r.from[i];
      // Fast turns take the short way by bringing the difference into (-180, 180]. From 350 to 10
      // the raw change is -340, which becomes +20. Other modes keep the full difference, so turns
      // beyond 180 degrees stay possible.
      if ((r.prop == Prop::Euler || r.prop == Prop::LocalEuler) && r.rotate == RotateMode::Fast) {
        c = std::fmod(c, 360.f);
        if (c > 180) c -= 360;
        if (c <= -180) c += 360;
      }
      r.change[i] = c;
    }
  }

  bool Apply(Rec& r, int loop, double t) {
    if (r.isSequence) return ApplySequence(r, loop, t);
    if (r.prop == Prop::None) return true;
    // A nested tween that loses its target after its start keeps its timing and callbacks but
    // writes nothing; a root one is killed without callbacks.
    if (r.TargetLost()) return r.parent == kNone ? KillSilently(r) : true;
    WriteAt(r, loop, t);
    return true;
  }

  void WriteAt(Rec& r, int loop, double t) {
    const double d = r.duration;
    float frac = d > 0 ? static_cast<float>(t / d) : 1.f;
    // Progress is mirrored before easing, so an odd loop retraces the same curve backwards. A
    // two-loop yoyo therefore ends on its start values.
    if (r.loopType == LoopType::Yoyo && (loop % 2) == 1) frac = 1 - frac;
    float e = EaseValue(r.ease, frac);
    // The last frame lands exactly on the end values, whatever the curve's rounding.
    if (frac >= 1) e = 1;
    if (frac <= 0) e = 0;
    // Incremental loops continue where the last one stopped: from 0 with change 10, loop 2 at
    // eased 0.5 gives 0 + 10 * 2.5 = 25.
    float base = r.loopType == LoopType::Incremental ? static_cast<float>(loop) : 0.f;
    float v[4];
    for (int i = 0; i < r.dims; ++i) v[i] = r.from[i] + r.change[i] * (base + e);
    if (e == 1 && base == 0 && r.loopType != LoopType::Incremental)
      for (int i = 0; i < r.dims; ++i) v[i] = r.from[i] + r.change[i];
    Write(r, v);
  }

  // Plays the sequence at time t of the given loop. Returns false when a callback killed or freed
  // the sequence, in which case the caller must not touch it further.
  bool ApplySequence(Rec& s, int loop, double t) {
    const uint32_t gen = s.gen;
    const bool backward = s.loopType == LoopType::Yoyo && (loop % 2) == 1;
    // On an odd yoyo loop the time line runs from its end: with duration 2, t = 0.5 means local
    // time 1.5.
    const double local = backward ? s.duration - t : t;
    for (size_t i = 0; i < s.items.size(); ++i) {
      Rec::Item& it = s.items[i];
      if (it.child == kNone) {
        // Callbacks fire on forward passes only, once each until RewindChildren clears the flag.
        if (backward || it.fired || local + kEps < it.at) continue;
        it.fired = true;
        if (it.fn) {
          auto fn = it.fn;  // the item list may not change meanwhile (sequences are locked), but be safe
          fn();
          if (s.gen != gen || (s.killed && !s.finished)) return false;
        }
        continue;
      }
      Rec& c = *pool_[it.child];
      if (backward) {
        // A child that never started has no captured start values to go back to, so it is left
        // alone.
        if (c.started) Seek(c, local - it.at);
        continue;
      }
      if (c.finished || local + kEps < it.at) continue;
      // The child gets time since its own place on the line; its delay is still part of that and
      // is taken off inside its Goto. A time past its end completes it.
      Goto(c, local - it.at, true);
      if (s.gen != gen || (s.killed && !s.finished)) return false;
    }
    return true;
  }

  // Values only, no callbacks: the backward half of a back-and-forth sequence.
  void Seek(Rec& r, double pos) {
    if (!r.started) return;
    // Times before the child's start clamp to 0, which puts it back on its start values; times
    // after its end clamp to its total length.
    double p = std::clamp(pos - r.delay, 0.0, r.loops < 0 ? 0.0 : r.Total());
    // The cap keeps the exact end inside the last loop: two loops of 1 second at p = 2 give loop 1
    // at t = 1, not loop 2.
    int loop = r.duration > 0 ? std::min(std::max(0, r.loops - 1), static_cast<int>(std::floor(p / r.duration))) : 0;
    double t = std::min<double>(r.duration, p - loop * double(r.duration));
    // Cleared so that a later forward pass plays the child again.
    r.finished = false;
    r.completedLoops = loop;
    r.position = pos;
    if (r.isSequence) {
      for (auto& it : r.items)
        if (it.child != kNone) Seek(*pool_[it.child], t - it.at);
    } else if (r.prop != Prop::None && !r.TargetLost()) {
      WriteAt(r, loop, t);
    }
  }

  // Prepares the items for another loop. `started` stays set, so children keep the start values
  // captured the first time: a relative move of 10 repeats the same path instead of drifting.
  // Their one-shot callbacks were taken out when they fired and do not return.
  void RewindChildren(Rec& s) {
    for (auto& it : s.items) {
      it.fired = false;
      if (it.child == kNone) continue;
      Rec& c = *pool_[it.child];
      c.finished = false;
      c.completedLoops = 0;
      c.position = 0;
      if (c.isSequence) RewindChildren(c);
    }
  }

  static void V3(const Vector3& v, float* o) { o[0] = v.x, o[1] = v.y, o[2] = v.z; }
  static void V2(const Vector2& v, float* o) { o[0] = v.x, o[1] = v.y; }

  void ReadFull(Rec& r, float* o) {
    Transform* t = r.transform;
    switch (r.prop) {
      case Prop::Position: V3(t->position(), o); break;
      case Prop::LocalPosition: V3(t->localPosition(), o); break;
      // The casts to RectTransform rely on AnchorPos, AnchorPosX, AnchorPosY and Size, the makers
      // of these two kinds, accepting nothing else.
      case Prop::AnchoredPosition: V2(static_cast<RectTransform*>(t)->anchoredPosition(), o); break;
      case Prop::Euler: V3(t->eulerAngles(), o); break;
      case Prop::LocalEuler: V3(t->localEulerAngles(), o); break;
      case Prop::LocalScale: V3(t->localScale(), o); break;
      case Prop::SizeDelta: V2(static_cast<RectTransform*>(t)->sizeDelta(), o); break;
      case Prop::Custom:
        if (r.get) r.get(o);
        break;
      case Prop::None: break;
    }
  }
  void Read(Rec& r, float* out) {
    // A single-axis tween keeps its value in component 0, whichever axis it drives.
    if (r.axis < 0) return ReadFull(r, out);
    float full[4] = {};
    ReadFull(r, full);
    out[0] = full[r.axis];
  }
  void Write(Rec& r, const float* v) {
    float full[4] = {};
    if (r.axis >= 0) {
      // The other components are read afresh at every write, so MoveX and MoveY can run on one
      // transform together without undoing each other.
      ReadFull(r, full);
      full[r.axis] = v[0];
      v = full;
    }
    Transform* t = r.transform;
    switch (r.prop) {
      case Prop::Position: t->setPosition({v[0], v[1], v[2]}); break;
      case Prop::LocalPosition: t->setLocalPosition({v[0], v[1], v[2]}); break;
      case Prop::AnchoredPosition: static_cast<RectTransform*>(t)->setAnchoredPosition({v[0], v[1]}); break;
      case Prop::Euler: t->setRotation(Quaternion::Euler(v[0], v[1], v[2])); break;
      case Prop::LocalEuler: t->setLocalEulerAngles({v[0], v[1], v[2]}); break;
      case Prop::LocalScale: t->setLocalScale({v[0], v[1], v[2]}); break;
      case Prop::SizeDelta: static_cast<RectTransform*>(t)->setSizeDelta({v[0], v[1]}); break;
      case Prop::Custom:
        if (r.set) r.set(v);
        break;
      case Prop::None: break;
    }
  }

  // Jumps a root tween past its end, firing its remaining callbacks on the way, even when it is
  // paused. An endless tween has no end to jump to and is left as it is. The slot is freed by a
  // later Update or Clear, not here.
  void CompleteOne(Rec& r) {
    if (r.killed || r.parent != kNone || r.loops < 0) return;
    if (r.TargetLost()) {
      r.killed = true;
      return;
    }
    ++depth_;
    Goto(r, r.delay + r.Total() + kEps, true);
    --depth_;
  }

  void KillOne(Rec& r, bool complete) {
    if (r.killed || r.parent != kNone) return;
    if (complete && r.loops >= 0) {
      CompleteOne(r);
      // Normal completion has already fired onKill, so going on would handle the kill twice.
      if (r.killed) return;
    }
    // Set before onKill runs, so a Kill of the same tween from inside that callback returns at
    // once.
    r.killed = true;
    if (!r.TargetLost()) {
      ++depth_;
      Fire(r, &Rec::onKill, true);
      --depth_;
    }
  }

  template <class Pred>
  int ForEachRoot(Pred pred, const std::function<void(Rec&)>& fn) {
    // Applies fn to the living root tweens that match and returns how many matched. The raised
    // depth_ makes a Clear from a callback only mark records, which keeps the list and the
    // references in use valid.
    int count = 0;
    ++depth_;
    size_t n = active_.size();  // tweens made by callbacks meanwhile are not visited
    for (size_t i = 0; i < n; ++i) {
      Rec& r = *pool_[active_[i]];
      if (r.killed || r.parent != kNone) continue;
      if (r.TargetLost()) {
        r.killed = true;
        continue;
      }
      if (!pred(r)) continue;
      ++count;
      fn(r);
    }
    --depth_;
    return count;
  }

  int Count(const std::function<bool(const Rec&)>& pred) {
    int n = 0;
    for (uint32_t s : active_) {
      Rec& r = *pool_[s];
      if (!r.killed && r.parent == kNone && !r.TargetLost() && pred(r)) ++n;
    }
    return n;
  }

  // Moves a tween from the active list into the sequence. A dead handle is ignored quietly; the
  // refused cases log a warning and leave the tween running by itself.
  void Adopt(Rec& seq, uint32_t seqSlot, Tween t, float at, bool join) {
    Rec* c = Live(t.slot(), TweenHandleGen(t));
    if (!c) return;
    if (seq.started) {
      Log::Warning("A sequence can't change after it started; the tween is left alone.");
      return;
    }
    if (c->parent != kNone || c->started || &seq == c) {
      Log::Warning("A tween already started or nested can't join a sequence.");
      return;
    }
    if (c->loops < 0) {
      Log::Warning("An endless tween can't be nested in a sequence; it plays once.");
      // An infinite length would make the end computed below infinite too.
      c->loops = 1;
    }
    c->parent = seqSlot;
    // From here on the sequence drives the tween, and Free releases it together with the sequence.
    std::erase(active_, t.slot());
    // Join leaves the mark where it was, so several joined tweens share one start.
    if (!join) seq.lastStart = at;
    // A tween placed at 1 with delay 0.5 and two loops of 2 seconds ends at 1 + 0.5 + 4 = 5.5. The
    // sequence only grows to that; a shorter child does not shrink it.
    double end = at + c->delay + c->Total();
    seq.duration = std::max(seq.duration, static_cast<float>(end));
    InsertItem(seq, {at, t.slot(), false, nullptr});
  }

  static void InsertItem(Rec& seq, Rec::Item item) {
    // upper_bound places an item behind those with the same time, so items at equal times run in
    // the order they were added.
    auto pos = std::upper_bound(seq.items.begin(), seq.items.end(), item.at,
                                [](float at, const Rec::Item& i) { return at < i.at; });
    seq.items.insert(pos, std::move(item));
  }

  static uint32_t TweenHandleGen(const Tween& t);

  void Clear() {
    if (depth_ > 0) {  // called from a callback: let the running code unwind first
      // Marked records are freed by the Compact of a later outermost Update or by a later Clear.
      // Children need no mark, since they go with their sequence.
      for (uint32_t s : active_) pool_[s]->killed = true;
      return;
    }
    for (uint32_t s : active_) Free(s);
    active_.clear();
  }

  size_t poolSize() const { return pool_.size(); }

 private:
  Manager() { active_.reserve(256); }

  void EnsureHooks() {
    // The manager outlives engine resets, so the hook is added once, with the first tween; a
    // second one would advance every tween twice a frame.
    if (hooked_) return;
    hooked_ = true;
    Engine::Get().AddHook(Engine::Phase::Tweens, [] { Manager::Get().Update(); });
  }

  // Filters the list in place and keeps its order, which is also the order in which tweens update.
  void Compact() {
    size_t w = 0;
    for (size_t i = 0; i < active_.size(); ++i) {
      uint32_t s = active_[i];
      if (pool_[s]->killed)
        Free(s);
      else
        active_[w++] = s;
    }
    active_.resize(w);
  }

  void Free(uint32_t slot) {
    Rec& r = *pool_[slot];
    if (!r.inUse) return;
    for (auto& it : r.items)
      if (it.child != kNone) Free(it.child);
    // Raising the generation invalidates old handles: one holding generation 4 no longer matches
    // when the slot comes back as 5. It has to be carried over the reset below, which would set it
    // to 1 again.
    uint32_t gen = r.gen + 1;
    auto items = std::move(r.items);
    items.clear();
    r = Rec{};
    r.items = std::move(items);  // keeps its capacity for the next sequence
    r.gen = gen;
    free_.push_back(slot);
  }

  // Records are held by pointer so that a Rec& stays valid when a callback makes a tween and the
  // vector grows.
  std::vector<std::unique_ptr<Rec>> pool_;
  std::vector<uint32_t> free_;
  std::vector<uint32_t> active_;  // root tweens, in the order they were made
  int depth_ = 0;                 // tween code on the stack: no slot is freed meanwhile
  bool hooked_ = false;
};

uint32_t Manager::TweenHandleGen(const Tween& t) { return t.generation(); }

Manager& M() { return Manager::Get(); }

Tween MakeTransform(Transform* t, Prop prop, int8_t axis, const float* to, uint8_t dims) {
  // No record is made for a null transform; callers that go on to touch the record, such as
  // Rotate, must test the handle first.
  if (!t) return {};
  // With an axis given there is one component, and `to` needs just one value.
  Tween h = M().Make(prop, axis >= 0 ? 1 : dims);
  Rec& r = M().At(h.slot());
  r.transform = t;
  r.targetKey = t;
  r.life = t->lifeToken();
  r.axis = axis;
  for (int i = 0; i < r.dims; ++i) r.to[i] = to[i];
  return h;
}
}  // namespace

// --- handles ---

#define QF_LIVE(r) Rec* r = M().Live(slot_, gen_)

bool Tween::IsActive() const { return M().Live(slot_, gen_) != nullptr && !M().Live(slot_, gen_)->TargetLost(); }
bool Tween::IsPlaying() const {
  Rec* r = M().Live(slot_, gen_);
  return r && !r->paused && !r->TargetLost();
}
Tween& Tween::SetEase(Ease e) {
  if (QF_LIVE(r)) r->ease = e;
  return *this;
}
Tween& Tween::SetDelay(float seconds) {
  // Fixed once started, because loop and time are worked out from position minus delay and a
  // change would make the tween jump.
  if (QF_LIVE(r); r && !r->started) r->delay = std::max(0.f, seconds);
  return *this;
}
Tween& Tween::SetLoops(int loops, LoopType type) {
  // Refused for a nested tween, whose total length is already part of its sequence's duration.
  // Zero loops count as one, and negative numbers become -1.
  if (QF_LIVE(r); r && r->parent == kNone) {
    r->loops = loops < 0 ? -1 : std::max(1, loops);
    r->loopType = type;
  }
  return *this;
}
Tween& Tween::SetId(TweenId id) {
  if (QF_LIVE(r)) r->id = std::move(id);
  return *this;
}
Tween& Tween::SetTarget(const Object* target) {
  if (QF_LIVE(r)) {
    r->targetKey = target;
    r->life = target ? target->lifeToken() : nullptr;
  }
  return *this;
}
Tween& Tween::SetUpdate(bool unscaledTime) {
  if (QF_LIVE(r)) r->unscaled = unscaledTime;
  return *this;
}
Tween& Tween::SetRelative(bool relative) {
  // Capture reads this once at the start, so a later change would have no effect.
  if (QF_LIVE(r); r && !r->started) r->relative = relative;
  return *this;
}
Tween& Tween::OnStart(std::function<void()> fn) {
  if (QF_LIVE(r)) r->onStart = std::move(fn);
  return *this;
}
Tween& Tween::OnUpdate(std::function<void()> fn) {
  if (QF_LIVE(r)) r->onUpdate = std::move(fn);
  return *this;
}
Tween& Tween::OnStepComplete(std::function<void()> fn) {
  if (QF_LIVE(r)) r->onStep = std::move(fn);
  return *this;
}
Tween& Tween::OnComplete(std::function<void()> fn) {
  if (QF_LIVE(r)) r->onComplete = std::move(fn);
  return *this;
}
Tween& Tween::OnKill(std::function<void()> fn) {
  if (QF_LIVE(r)) r->onKill = std::move(fn);
  return *this;
}
void Tween::Pause() {
  if (QF_LIVE(r)) r->paused = true;
}
void Tween::Play() {
  if (QF_LIVE(r)) r->paused = false;
}
void Tween::Complete() {
  if (QF_LIVE(r)) M().CompleteOne(*r);
}
void Tween::Kill(bool complete) {
  if (QF_LIVE(r)) M().KillOne(*r, complete);
}
float Tween::Duration(bool includeLoops) const {
  Rec* r = M().Find(slot_, gen_);
  if (!r) return 0;
  if (!includeLoops) return r->duration;
  // -1 stands for endless.
  return r->loops < 0 ? -1.f : static_cast<float>(r->Total());
}
float Tween::Elapsed(bool includeLoops) const {
  Rec* r = M().Find(slot_, gen_);
  if (!r) return 0;
  // With position 2.75, delay 0.25 and three loops of 1 second this is 2.5 with loops and 0.5
  // within the current one. Exactly at a loop's end the second form reads 0.
  double p = std::max(0.0, r->position - r->delay);
  if (!includeLoops && r->duration > 0) p = std::fmod(p, double(r->duration));
  return static_cast<float>(r->loops < 0 ? p : std::min(p, r->Total()));
}
int Tween::CompletedLoops() const {
  Rec* r = M().Find(slot_, gen_);
  return r ? r->completedLoops : 0;
}
float Tween::delay() const {
  Rec* r = M().Find(slot_, gen_);
  return r ? r->delay : 0;
}
Ease Tween::ease() const {
  Rec* r = M().Find(slot_, gen_);
  return r ? r->ease : Ease::Unset;
}
TweenId Tween::id() const {
  Rec* r = M().Find(slot_, gen_);
  return r ? r->id : TweenId{};
}

// --- sequences ---

Sequence& Sequence::Append(Tween t) {
  if (QF_LIVE(s)) M().Adopt(*s, slot_, t, s->duration, false);
  return *this;
}
Sequence& Sequence::Join(Tween t) {
  if (QF_LIVE(s)) M().Adopt(*s, slot_, t, s->lastStart, true);
  return *this;
}
Sequence& Sequence::Insert(float atPosition, Tween t) {
  if (QF_LIVE(s)) M().Adopt(*s, slot_, t, std::max(0.f, atPosition), false);
  return *this;
}
Sequence& Sequence::AppendInterval(float seconds) {
  // Leaves no item behind; moving the end is enough to shift later appends, and an interval at the
  // very end still lengthens the sequence.
  if (QF_LIVE(s); s && !s->started) s->duration += std::max(0.f, seconds);
  return *this;
}
Sequence& Sequence::AppendCallback(std::function<void()> fn) {
  if (QF_LIVE(s)) InsertCallback(s->duration, std::move(fn));
  return *this;
}
Sequence& Sequence::InsertCallback(float atPosition, std::function<void()> fn) {
  QF_LIVE(s);
  if (!s) return *this;
  if (s->started) {
    Log::Warning("A sequence can't change after it started; the callback is left out.");
    return *this;
  }
  atPosition = std::max(0.f, atPosition);
  // A callback placed past the end extends the sequence, otherwise its time would never be
  // reached.
  s->duration = std::max(s->duration, atPosition);
  Manager::InsertItem(*s, {atPosition, kNone, false, std::move(fn)});
  return *this;
}

#undef QF_LIVE

// --- making tweens ---

namespace {
Tween Timed(Tween h, float duration) {
  if (Rec* r = M().Live(h.slot(), Manager::TweenHandleGen(h))) r->duration = std::max(0.f, duration);
  return h;
}
Tween V3(Transform* t, Prop prop, Vector3 to, float duration) {
  float v[3] = {to.x, to.y, to.z};
  return Timed(MakeTransform(t, prop, -1, v, 3), duration);
}
Tween Axis(Transform* t, Prop prop, int8_t axis, float to, float duration) {
  return Timed(MakeTransform(t, prop, axis, &to, 1), duration);
}
// Shared base for tweens on caller-supplied accessors. The getter runs once, when the tween
// starts; the setter runs at every write. `to` must hold dims values, at most 4.
Tween Custom(uint8_t dims, std::function<void(float*)> get, std::function<void(const float*)> set, const float* to,
             float duration) {
  Tween h = M().Make(Prop::Custom, dims);
  Rec& r = M().At(h.slot());
  r.get = std::move(get);
  r.set = std::move(set);
  for (int i = 0; i < dims; ++i) r.to[i] = to[i];
  return Timed(h, duration);
}
}  // namespace

namespace tween {

Tween Move(Transform* t, Vector3 to, float d) { return V3(t, Prop::Position, to, d); }
Tween MoveX(Transform* t, float to, float d) { return Axis(t, Prop::Position, 0, to, d); }
Tween MoveY(Transform* t, float to, float d) { return Axis(t, Prop::Position, 1, to, d); }
Tween LocalMove(Transform* t, Vector3 to, float d) { return V3(t, Prop::LocalPosition, to, d); }
Tween LocalMoveX(Transform* t, float to, float d) { return Axis(t, Prop::LocalPosition, 0, to, d); }
Tween LocalMoveY(Transform* t, float to, float d) { return Axis(t, Prop::LocalPosition, 1, to, d); }
Tween AnchorPos(RectTransform* t, Vector2 to, float d) {
  float v[2] = {to.x, to.y};
  return Timed(MakeTransform(t, Prop::AnchoredPosition, -1, v, 2), d);
}
Tween AnchorPosX(RectTransform* t, float to, float d) { return Axis(t, Prop::AnchoredPosition, 0, to, d); }
Tween AnchorPosY(RectTransform* t, float to, float d) { return Axis(t, Prop::AnchoredPosition, 1, to, d); }
Tween Rotate(Transform* t, Vector3 to, float d, RotateMode mode) {
  Tween h = V3(t, Prop::Euler, to, d);
  // Setting the mode after creation is early enough, since it is first read when the tween starts.
  if (h) M().At(h.slot()).rotate = mode;
  return h;
}
Tween LocalRotate(Transform* t, Vector3 to, float d, RotateMode mode) {
  Tween h = V3(t, Prop::LocalEuler, to, d);
  if (h) M().At(h.slot()).rotate = mode;
  return h;
}
Tween Scale(Transform* t, Vector3 to, float d) { return V3(t, Prop::LocalScale, to, d); }
Tween Scale(Transform* t, float uniform, float d) { return V3(t, Prop::LocalScale, {uniform, uniform, uniform}, d); }
Tween ScaleX(Transform* t, float to, float d) { return Axis(t, Prop::LocalScale, 0, to, d); }
Tween ScaleY(Transform* t, float to, float d) { return Axis(t, Prop::LocalScale, 1, to, d); }
Tween Size(RectTransform* t, Vector2 to, float d) {
  float v[2] = {to.x, to.y};
  return Timed(MakeTransform(t, Prop::SizeDelta, -1, v, 2), d);
}

Tween Float(std::function<float()> get, std::function<void(float)> set, float to, float d) {
  return Custom(
      1, [get = std::move(get)](float* o) { o[0] = get ? get() : 0.f; },
      [set = std::move(set)](const float* v) {
        if (set) set(v[0]);
      },
      &to, d);
}
Tween Vec2(std::function<Vector2()> get, std::function<void(Vector2)> set, Vector2 to, float d) {
  float v[2] = {to.x, to.y};
  return Custom(
      2,
      [get = std::move(get)](float* o) {
        Vector2 c = get ? get() : Vector2{};
        o[0] = c.x, o[1] = c.y;
      },
      [set = std::move(set)](const float* x) {
        if (set) set({x[0], x[1]});
      },
      v, d);
}
Tween Vec3(std::function<Vector3()> get, std::function<void(Vector3)> set, Vector3 to, float d) {
  float v[3] = {to.x, to.y, to.z};
  return Custom(
      3,
      [get = std::move(get)](float* o) {
        Vector3 c = get ? get() : Vector3{};
        o[0] = c.x, o[1] = c.y, o[2] = c.z;
      },
      [set = std::move(set)](const float* x) {
        if (set) set({x[0], x[1], x[2]});
      },
      v, d);
}
Tween ColorTo(std::function<Color()> get, std::function<void(Color)> set, Color to, float d) {
  float v[4] = {to.r, to.g, to.b, to.a};
  return Custom(
      4,
      [get = std::move(get)](float* o) {
        Color c = get ? get() : Color{};
        o[0] = c.r, o[1] = c.g, o[2] = c.b, o[3] = c.a;
      },
      [set = std::move(set)](const float* x) {
        if (set) set({x[0], x[1], x[2], x[3]});
      },
      v, d);
}
Tween Value(float from, float to, float d, std::function<void(float)> onValue) {
  // The getter returns the fixed start value, so onValue sees numbers from `from` to `to` without
  // any stored variable.
  return Custom(
      1, [from](float* o) { o[0] = from; },
      [fn = std::move(onValue)](const float* v) {
        if (fn) fn(v[0]);
      },
      &to, d);
}
Tween DelayedCall(float delay, std::function<void()> fn) {
  // With no property and zero duration, the tween completes on the first update after its delay,
  // and that fires fn.
  Tween h = M().Make(Prop::None, 0);
  h.SetDelay(delay).OnComplete(std::move(fn));
  return h;
}
Sequence NewSequence() {
  // Starts with zero length; each added tween, interval or callback moves its end.
  Tween h = M().Make(Prop::None, 0);
  M().At(h.slot()).isSequence = true;
  return Sequence(h);
}

int Kill(const TweenId& id, bool complete) {
  if (id.empty()) return 0;
  return M().ForEachRoot([&](const Rec& r) { return r.id == id; }, [&](Rec& r) { M().KillOne(r, complete); });
}
int KillTarget(const void* target, bool complete) {
  // Tweens without a target hold a null key, so a null argument would match all of them.
  if (!target) return 0;
  return M().ForEachRoot([&](const Rec& r) { return r.targetKey == target; },
                         [&](Rec& r) { M().KillOne(r, complete); });
}
int KillAll(bool complete) {
  return M().ForEachRoot([](const Rec&) { return true; }, [&](Rec& r) { M().KillOne(r, complete); });
}
int Complete(const TweenId& id) {
  if (id.empty()) return 0;
  // Endless tweens are filtered out here, so the returned count covers only tweens that can
  // complete.
  return M().ForEachRoot([&](const Rec& r) { return r.id == id && r.loops >= 0; },
                         [&](Rec& r) { M().CompleteOne(r); });
}
int CompleteAll() {
  return M().ForEachRoot([](const Rec& r) { return r.loops >= 0; }, [&](Rec& r) { M().CompleteOne(r); });
}
bool IsTweening(const TweenId& id) {
  return !id.empty() && M().Count([&](const Rec& r) { return r.id == id && !r.paused; }) > 0;
}
bool IsTweeningTarget(const void* target) {
  return target && M().Count([&](const Rec& r) { return r.targetKey == target && !r.paused; }) > 0;
}
// Counts paused tweens as well, unlike IsTweening; a sequence counts as one, whatever it contains.
int ActiveCount() {
  return M().Count([](const Rec&) { return true; });
}
void Clear() { M().Clear(); }
// Does the same work as the frame hook, so calling it as well in one frame applies that frame's
// time step again.
void Update() { M().Update(); }

}  // namespace tween
}  // namespace qf
