#pragma once
#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/core/Math.h"
#include "engine/core/Object.h"
#include "engine/tween/Ease.h"

namespace qf {

class Transform;
class RectTransform;

// How a tween with more than one loop goes on: from the start again, back and forth, or onwards from
// where the previous loop ended.
enum class LoopType : uint8_t { Restart, Yoyo, Incremental };
// Rotations: the shortest way to the end angles, or through the whole difference (beyond a full turn).
enum class RotateMode : uint8_t { Fast, FastBeyond360 };

// What tweens are grouped by for killing and completing: any text or whole number. A number and the
// text of the same digits are different ids.
class TweenId {
 public:
  TweenId() = default;
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  TweenId(I n) : v_(static_cast<int64_t>(n)) {}  // NOLINT
  TweenId(const char* s) : v_(std::string(s ? s : "")) {}  // NOLINT
  TweenId(std::string s) : v_(std::move(s)) {}  // NOLINT
  TweenId(std::string_view s) : v_(std::string(s)) {}  // NOLINT
  bool empty() const { return v_.index() == 0; }
  bool operator==(const TweenId&) const = default;
  std::string ToString() const;

 private:
  std::variant<std::monostate, int64_t, std::string> v_;
};

// A handle to a running tween or sequence. It reads inactive once the tween has ended or was killed;
// calls on an inactive handle do nothing. Setters return the handle so they chain:
//   tween::LocalMoveX(t, -243, 2).SetId("Finger").OnComplete([] { ... });
// A tween starts counting in the frame after it was made, on game time unless SetUpdate(true).
// When its target is destroyed the tween is dropped without any callback.
class Tween {
 public:
  Tween() = default;

  bool IsActive() const;   // made and not yet ended or killed
  bool IsPlaying() const;  // active and not paused
  explicit operator bool() const { return IsActive(); }
  bool operator==(const Tween&) const = default;

  Tween& SetEase(Ease e);
  Tween& SetDelay(float seconds);                                   // before the first loop; only before it starts
  Tween& SetLoops(int loops, LoopType type = LoopType::Restart);    // -1: without end
  Tween& SetId(TweenId id);
  // The object it animates: kill-by-target finds it under this key, and its destruction ends the tween.
  Tween& SetTarget(const Object* target);
  Tween& SetUpdate(bool unscaledTime);
  // The end value is taken as an offset from the start value.
  Tween& SetRelative(bool relative = true);

  Tween& OnStart(std::function<void()> fn);         // once, when the delay is over
  Tween& OnUpdate(std::function<void()> fn);        // every frame it changes values
  Tween& OnStepComplete(std::function<void()> fn);  // at the end of every loop
  Tween& OnComplete(std::function<void()> fn);      // at the end of the last loop
  Tween& OnKill(std::function<void()> fn);          // when it goes away (ended, killed); not on target loss

  void Pause();
  void Play();
  // Jumps to the end: start, update, step and completion callbacks run, then the tween is gone.
  // Endless tweens have no end and are left alone.
  void Complete();
  void Kill(bool complete = false);

  float Duration(bool includeLoops = true) const;  // without the delay; -1 for endless loops
  float Elapsed(bool includeLoops = true) const;   // without the delay
  int CompletedLoops() const;
  float delay() const;
  Ease ease() const;
  TweenId id() const;

  // Internal: slot and generation in the tween pool.
  uint32_t slot() const { return slot_; }
  uint32_t generation() const { return gen_; }
  Tween(uint32_t slot, uint32_t gen) : slot_(slot), gen_(gen) {}

 protected:
  uint32_t slot_ = 0;
  uint32_t gen_ = 0;
};

// Tweens and callbacks laid out on one time line, played as a whole. Tweens put into a sequence are
// driven by it alone (ids and targets of nested tweens are not looked at by the kill functions).
// A sequence is built before it starts; additions after it started are refused with a warning.
class Sequence : public Tween {
 public:
  Sequence() = default;
  explicit Sequence(Tween t) : Tween(t) {}
  Sequence& Append(Tween t);                        // after everything so far
  Sequence& Join(Tween t);                          // at the start of the last appended tween
  Sequence& Insert(float atPosition, Tween t);
  Sequence& AppendInterval(float seconds);
  Sequence& AppendCallback(std::function<void()> fn);
  Sequence& InsertCallback(float atPosition, std::function<void()> fn);
};

namespace tween {

// Positions, world and local.
Tween Move(Transform* t, Vector3 to, float duration);
Tween MoveX(Transform* t, float to, float duration);
Tween MoveY(Transform* t, float to, float duration);
Tween LocalMove(Transform* t, Vector3 to, float duration);
Tween LocalMoveX(Transform* t, float to, float duration);
Tween LocalMoveY(Transform* t, float to, float duration);
// Anchored positions of rect transforms.
Tween AnchorPos(RectTransform* t, Vector2 to, float duration);
Tween AnchorPosX(RectTransform* t, float to, float duration);
Tween AnchorPosY(RectTransform* t, float to, float duration);
// Euler angles in degrees.
Tween Rotate(Transform* t, Vector3 to, float duration, RotateMode mode = RotateMode::Fast);
Tween LocalRotate(Transform* t, Vector3 to, float duration, RotateMode mode = RotateMode::Fast);
// Local scale.
Tween Scale(Transform* t, Vector3 to, float duration);
Tween Scale(Transform* t, float uniform, float duration);
Tween ScaleX(Transform* t, float to, float duration);
Tween ScaleY(Transform* t, float to, float duration);
// Rect size (sizeDelta) of rect transforms.
Tween Size(RectTransform* t, Vector2 to, float duration);

// Any value through a getter and a setter. Give the tween a target (SetTarget) when the setter
// touches a scene object, so that the object's destruction ends the tween.
Tween Float(std::function<float()> get, std::function<void(float)> set, float to, float duration);
Tween Vec2(std::function<Vector2()> get, std::function<void(Vector2)> set, Vector2 to, float duration);
Tween Vec3(std::function<Vector3()> get, std::function<void(Vector3)> set, Vector3 to, float duration);
Tween ColorTo(std::function<Color()> get, std::function<void(Color)> set, Color to, float duration);
// A plain number from `from` to `to`, handed to `onValue` at every update.
Tween Value(float from, float to, float duration, std::function<void(float)> onValue);
// Calls `fn` after `delay` seconds (a tween of no value; killable by id like the others).
Tween DelayedCall(float delay, std::function<void()> fn);
Sequence NewSequence();

// Opacity of anything with alpha()/setAlpha(float) (group opacity) or color()/setColor(Color)
// (graphics). The target is set, so its destruction ends the tween.
template <class T>
  requires requires(T* t, float a) {
    { t->alpha() } -> std::convertible_to<float>;
    t->setAlpha(a);
  }
Tween Fade(T* target, float to, float duration) {
  return Float([target] { return target->alpha(); }, [target](float a) { target->setAlpha(a); }, to, duration)
      .SetTarget(target);
}
template <class T>
  requires(requires(T* t, Color c) {
    { t->color() } -> std::convertible_to<Color>;
    t->setColor(c);
  } && !requires(T* t) { t->alpha(); })
Tween Fade(T* target, float to, float duration) {
  return Float([target] { return static_cast<Color>(target->color()).a; },
               [target](float a) {
                 Color c = target->color();
                 c.a = a;
                 target->setColor(c);
               },
               to, duration)
      .SetTarget(target);
}
template <class T>
  requires requires(T* t, Color c) {
    { t->color() } -> std::convertible_to<Color>;
    t->setColor(c);
  }
Tween ColorTo(T* target, Color to, float duration) {
  return ColorTo([target] { return static_cast<Color>(target->color()); }, [target](Color c) { target->setColor(c); },
                 to, duration)
      .SetTarget(target);
}

// Management over every root tween (not those nested in sequences). Each answers how many it touched.
int Kill(const TweenId& id, bool complete = false);
int KillTarget(const void* target, bool complete = false);
int KillAll(bool complete = false);
int Complete(const TweenId& id);
// Every running tween jumps to its end and its completion callbacks run, in the order the tweens were
// made. Tweens made by those callbacks are left running. Endless tweens are left alone.
int CompleteAll();
bool IsTweening(const TweenId& id);
bool IsTweeningTarget(const void* target);
int ActiveCount();
// Drops everything at once without callbacks (the engine's reset does this).
void Clear();
// One step of every tween; the engine's Tweens phase calls it each frame.
void Update();

}  // namespace tween
}  // namespace qf
