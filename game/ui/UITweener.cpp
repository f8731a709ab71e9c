/*
 * Drives the tween components: a play request completes the running animations, waits for the
 * delay through a call by name, then switches the object on and runs a pass in the chosen style.
 * The single-value tweens take their pass logic from the template in the header. TweenTransform
 * has its own form of it, because one of its passes is three animations that must all end before
 * the next step. ApplyFields fills the settings from JSON and Describe writes the present ones
 * out.
 */
#include "game/ui/UITweener.h"

#include <nlohmann/json.hpp>

#include "engine/core/Log.h"
#include "engine/resources/Fields.h"
#include "engine/ui/Canvas.h"

using namespace qf;

QF_REGISTER_COMPONENT(UITweener)
QF_REGISTER_COMPONENT(TweenPosition)
QF_REGISTER_COMPONENT(TweenRotation)
QF_REGISTER_COMPONENT(TweenScale)
QF_REGISTER_COMPONENT(TweenAlpha)
QF_REGISTER_COMPONENT(TweenTransform)

namespace {
// Describe writes these names and ApplyFields compares against them, so changing a spelling here
// changes both what is written and what is accepted.
const char* StyleName(TweenStyle s) {
  switch (s) {
    case TweenStyle::Once: return "Once";
    case TweenStyle::Loop: return "Loop";
    case TweenStyle::Repeatedly: return "Repeatedly";
    case TweenStyle::PingPong: return "PingPong";
  }
  return "Once";
}
nlohmann::json V3(Vector3 v) { return nlohmann::json::array({v.x, v.y, v.z}); }
}  // namespace

// --- base ---

UITweener::UITweener() {
  // Registered at once so a play request works even before the creation hook ran.
  RegisterMethod("PlayForwardDelay", [this] { PlayForwardDelay(); });
  // Play passes these same names to Invoke, so they must match exactly. The lambda makes a virtual
  // call, which reaches the subclass's step although it is registered in the base constructor.
  RegisterMethod("PlayReverseDelay", [this] { PlayReverseDelay(); });
}

// Also called from the delayed steps and the value hooks, so that a tween used before Awake has
// its object and transform.
void UITweener::CacheParts() {
  if (!mGameObject) {
    mGameObject = gameObject();
    mTrans = transform();
  }
}

void UITweener::Awake() {
  CacheParts();
  // A handler assigned before Awake is kept; the empty one is only a filler.
  if (!onFinished) onFinished = [] {};
  OnAwake();
}

void UITweener::Start() {
  OnStart();
  if (IsStartRun) PlayForward();
}

void UITweener::Play(bool IsForward) {
  // Every running animation of the game ends first, with its completion callback.
  tween::CompleteAll();
  // The start and end values are read when the delayed step runs, not here, so changes made to
  // them during the delay still count.
  Invoke(IsForward ? "PlayForwardDelay" : "PlayReverseDelay", delay);
}

void UITweener::PlayForward() { Play(true); }
void UITweener::PlayReverse() { Play(false); }

// Works through the two hooks, which do nothing in the base class. TweenTransform does not
// override them, so a reset leaves its references as they are.
void UITweener::Reset() {
  StartValue();
  EndValue();
}

void UITweener::Finished() {
  if (onFinished) {
    auto fn = onFinished;  // the handler may replace itself
    fn();
  }
}

void UITweener::Describe(nlohmann::json& out) const {
  out["style"] = StyleName(style);
  out["ease"] = EaseName(ease);
  out["delay"] = delay;
  out["duration"] = duration;
  out["IsStartRun"] = IsStartRun;
}

void UITweener::ApplyFields(const nlohmann::json& f, const TemplateContext&) {
  if (!f.is_object()) return;
  if (auto it = f.find("style"); it != f.end()) {
    // The range is checked before the cast, as Run has no case for other values. A number outside
    // 0 to 3 leaves the style unchanged, and so does an unknown name below.
    if (it->is_number_integer() && it->get<int>() >= 0 && it->get<int>() <= 3) {
      style = static_cast<TweenStyle>(it->get<int>());
    } else if (it->is_string()) {
      for (auto s : {TweenStyle::Once, TweenStyle::Loop, TweenStyle::Repeatedly, TweenStyle::PingPong})
        if (it->get<std::string>() == StyleName(s)) style = s;
    }
  }
  std::string easeName;
  if (fields::Read(f, "ease", easeName)) {
    if (auto e = EaseFromName(easeName))
      ease = *e;
    else
      Log::Warning("Unknown easing \"" + easeName + "\" on " + name() + "; the default is kept.");
  }
  fields::Read(f, "delay", delay);
  fields::Read(f, "duration", duration);
  fields::Read(f, "IsStartRun", IsStartRun);
}

// --- position, rotation, scale ---

void TweenPosition::ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) {
  UITweener::ApplyFields(f, ctx);
  fields::Read(f, "from", from);
  fields::Read(f, "to", to);
}
void TweenPosition::Describe(nlohmann::json& out) const {
  UITweener::Describe(out);
  out["from"] = V3(from);
  out["to"] = V3(to);
}

void TweenRotation::ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) {
  UITweener::ApplyFields(f, ctx);
  fields::Read(f, "from", from);
  fields::Read(f, "to", to);
}
void TweenRotation::Describe(nlohmann::json& out) const {
  UITweener::Describe(out);
  out["from"] = V3(from);
  out["to"] = V3(to);
}

void TweenScale::ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) {
  UITweener::ApplyFields(f, ctx);
  fields::Read(f, "from", from);
  fields::Read(f, "to", to);
}
void TweenScale::Describe(nlohmann::json& out) const {
  UITweener::Describe(out);
  out["from"] = V3(from);
  out["to"] = V3(to);
}

// --- opacity ---

CanvasGroup* TweenAlpha::group() {
  // The group is looked up once and kept. If the reference is empty, an existing group on the
  // object is preferred and a new one is added only when there is none.
  if (!group_ && gameObject()) {
    CanvasGroup* g = gameObject()->GetComponent<CanvasGroup>();
    group_ = g ? g : gameObject()->AddComponent<CanvasGroup>();
  }
  return group_.get();
}

// Makes sure the group exists from Awake on, rather than from the first pass.
void TweenAlpha::OnAwake() { group(); }

// Overwrites the component's own settings, so later plays use these values too. The configured
// delay still applies, because the start goes through PlayForward.
void TweenAlpha::SetAlpha(float startalpha, float alpha, float animTime, TweenStyle s) {
  from = startalpha;
  to = alpha;
  duration = animTime;
  style = s;
  PlayForward();
}

float TweenAlpha::Get() {
  CanvasGroup* g = group();
  // With no group to ask, the object counts as fully opaque.
  return g ? g->alpha() : 1.f;
}
void TweenAlpha::Set(float v) {
  if (CanvasGroup* g = group()) g->setAlpha(v);
}
Tween TweenAlpha::TweenTo(float v) {
  CanvasGroup* g = group();
  return g ? tween::Fade(g, v, duration) : Tween{};
}

void TweenAlpha::ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) {
  UITweener::ApplyFields(f, ctx);
  fields::Read(f, "from", from);
  fields::Read(f, "to", to);
}
void TweenAlpha::Describe(nlohmann::json& out) const {
  UITweener::Describe(out);
  out["from"] = from;
  out["to"] = to;
}

// --- the whole transform ---

TweenTransform::Pose TweenTransform::PoseOf(const Transform* t) {
  // These are local values, each relative to the reference's own parent. They are later applied as
  // local values of this object, so the world positions agree only if the parents' spaces do.
  return {t->localPosition(), t->localEulerAngles(), t->localScale()};
}

bool TweenTransform::HasBoth() {
  if (from && to) return true;
  Log::Error("物体" + name() + "上，TweenTransform脚本上，From或To没有赋值");
  return false;
}

void TweenTransform::Play(bool IsForward) {
  // The check comes first, so a request with a missing reference logs an error and leaves the
  // other running animations alone.
  if (HasBoth()) UITweener::Play(IsForward);
}
void TweenTransform::PlayForward() { Play(true); }
void TweenTransform::PlayReverse() { Play(false); }

void TweenTransform::PlayForwardDelay() {
  if (!from || !to) return;  // a reference went away during the delay
  CacheParts();
  mGameObject->SetActive(true);
  // The poses are copied at this point; moving a reference object afterwards does not alter a run
  // in progress, even a looping one.
  Run(PoseOf(from.get()), PoseOf(to.get()));
}

void TweenTransform::PlayReverseDelay() {
  if (!from || !to) return;
  CacheParts();
  mGameObject->SetActive(true);
  Run(PoseOf(to.get()), PoseOf(from.get()));
}

void TweenTransform::Set(const Pose& p) {
  mTrans->setLocalPosition(p.position);
  mTrans->setLocalEulerAngles(p.euler);
  mTrans->setLocalScale(p.scale);
}

void TweenTransform::Run(Pose a, Pose b) {
  switch (style) {
    case TweenStyle::Once:
      Set(a);
      PassTo(b, [](TweenTransform* self) { self->Finished(); });
      break;
    case TweenStyle::Loop:
      Set(a);
      LoopPass(a, b);
      break;
    case TweenStyle::Repeatedly:
      Set(a);
      // The way back has no next step, so the run stops there without calling onFinished. `a` is
      // captured by value because the callback outlives this call.
      PassTo(b, [a](TweenTransform* self) { self->PassTo(a, nullptr); });
      break;
    case TweenStyle::PingPong:
      PingPong(a, b);
      break;
  }
}

void TweenTransform::LoopPass(Pose start, Pose b) {
  PassTo(b, [start, b](TweenTransform* self) {
    self->Set(start);
    self->LoopPass(start, b);
  });
}

void TweenTransform::PingPong(Pose a, Pose b) {
  // The two poses change places for each pass: a run from A to B goes to B, then A, then B again.
  PassTo(b, [a, b](TweenTransform* self) { self->PingPong(b, a); });
}

// Starts the three animations of one pass and calls `next` once, after the last of them ends. Each
// animation gets its own copy of the callback, so the count is kept in the component, where the
// copies share it.
void TweenTransform::PassTo(const Pose& b, std::function<void(TweenTransform*)> next) {
  finishedFlag = 0;
  Ref<TweenTransform> self(this);
  auto done = [self, next = std::move(next)] {
    if (!self) return;
    // The first two completions bring the count to 1 and 2 and return; the third goes on.
    if (++self->finishedFlag < 3) return;
    // Cleared before `next`, which may start another pass that counts from zero again.
    self->finishedFlag = 0;
    if (next) next(self.get());
  };
  // From 10 to 350 degrees, Once turns through the whole 340, while the other styles go the short
  // way, 20 degrees back.
  RotateMode mode = style == TweenStyle::Once ? RotateMode::FastBeyond360 : RotateMode::Fast;
  tween::LocalMove(mTrans, b.position, duration).SetEase(ease).OnComplete(done);
  tween::LocalRotate(mTrans, b.euler, duration, mode).SetEase(ease).OnComplete(done);
  tween::Scale(mTrans, b.scale, duration).SetEase(ease).OnComplete(done);
}

void TweenTransform::ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) {
  UITweener::ApplyFields(f, ctx);
  if (GameObject* g = fields::ReadObject(f, "from", ctx)) from = g->transform();
  if (GameObject* g = fields::ReadObject(f, "to", ctx)) to = g->transform();
}

void TweenTransform::Describe(nlohmann::json& out) const {
  UITweener::Describe(out);
  // A reference that is not set is written as an empty name.
  out["from"] = from ? from->name() : "";
  out["to"] = to ? to->name() : "";
  out["finishedFlag"] = finishedFlag;
}
