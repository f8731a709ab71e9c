#pragma once
#include <functional>

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/core/Math.h"
#include "engine/tween/Tween.h"

namespace qf {
class CanvasGroup;
}

// How a tween component runs from a to b.
enum class TweenStyle {
  Once = 0,        // set to a, animate to b, then onFinished
  Loop = 1,        // set to a, animate to b, start again, without end
  Repeatedly = 2,  // set to a, animate to b, back to the start value once, stop
  PingPong = 3,    // from where it is to b, then to a, then to b, without end
};

using TweenCompleteHandle = std::function<void()>;

// Animates one property of its own object between a start and an end value. Every play request
// first completes every running animation of the game, then runs the delayed step after `delay`.
class UITweener : public qf::Component {
  QF_COMPONENT_TYPE(UITweener)
 public:
  UITweener();

  TweenStyle style = TweenStyle::Once;
  qf::Ease ease = qf::Ease::OutQuad;
  float delay = 0;
  float duration = 1;
  bool IsStartRun = false;
  TweenCompleteHandle onFinished;  // only Once calls it

  virtual void OnAwake() {}
  virtual void OnStart() {}
  virtual void Play(bool IsForward);
  virtual void PlayForward();
  virtual void PlayForwardDelay() {}
  virtual void PlayReverse();
  virtual void PlayReverseDelay() {}
  virtual void StartValue() {}
  virtual void EndValue() {}
  virtual void SetAlpha(float /*startalpha*/, float /*alpha*/, float /*animTime*/, TweenStyle /*style*/) {}
  // Both the start and the end value become the property's current value.
  void Reset();

  void Awake() override;
  void Start() override;
  void Describe(nlohmann::json& out) const override;
  // {"style": "Once" | 0..3, "ease": "OutQuad", "delay": 0, "duration": 1, "IsStartRun": false, ...}
  void ApplyFields(const nlohmann::json& f, const qf::TemplateContext& ctx) override;

 protected:
  qf::Transform* mTrans = nullptr;
  qf::GameObject* mGameObject = nullptr;
  void CacheParts();
  void Finished();
};

// The shared scheme of the one-property members: a pass is one tween of the library, and each pass
// of a repeating style starts the next from its completion callback.
template <class V>
class UIValueTweener : public UITweener {
 public:
  V from{};
  V to{};
  void PlayForwardDelay() override {
    CacheParts();
    mGameObject->SetActive(true);
    Run(from, to);
  }
  void PlayReverseDelay() override {
    CacheParts();
    mGameObject->SetActive(true);
    Run(to, from);
  }
  void StartValue() override {
    CacheParts();
    from = Get();
  }
  void EndValue() override {
    CacheParts();
    to = Get();
  }

 protected:
  virtual V Get() = 0;
  virtual void Set(V v) = 0;
  virtual qf::Tween TweenTo(V v) = 0;
  // Where Loop and Repeatedly go back to: the component's `from`, or the pass's own start `a`.
  virtual V LoopStart(V a) const { return a; }

  void Run(V a, V b) {
    switch (style) {
      case TweenStyle::Once:
        Set(a);
        Pass(b, [](UIValueTweener* self) { self->Finished(); });
        break;
      case TweenStyle::Loop:
        Set(a);
        LoopPass(LoopStart(a), b);
        break;
      case TweenStyle::Repeatedly:
        Set(a);
        Pass(b, [back = LoopStart(a)](UIValueTweener* self) { self->Pass(back, nullptr); });
        break;
      case TweenStyle::PingPong:
        PingPong(a, b);
        break;
    }
  }
  void LoopPass(V start, V b) {
    Pass(b, [start, b](UIValueTweener* self) {
      self->Set(start);
      self->LoopPass(start, b);
    });
  }
  void PingPong(V a, V b) {
    Pass(b, [a, b](UIValueTweener* self) { self->PingPong(b, a); });
  }
  void Pass(V target, std::function<void(UIValueTweener*)> next) {
    qf::Ref<UIValueTweener> self(this);
    qf::Tween t = TweenTo(target);
    t.SetEase(ease);
    if (next)
      t.OnComplete([self, next = std::move(next)] {
        if (self) next(self.get());
      });
  }
};

class TweenPosition : public UIValueTweener<qf::Vector3> {
  QF_COMPONENT_TYPE(TweenPosition)
 public:
  void ApplyFields(const nlohmann::json& f, const qf::TemplateContext& ctx) override;
  void Describe(nlohmann::json& out) const override;

 protected:
  qf::Vector3 Get() override { return mTrans->localPosition(); }
  void Set(qf::Vector3 v) override { mTrans->setLocalPosition(v); }
  qf::Tween TweenTo(qf::Vector3 v) override { return qf::tween::LocalMove(mTrans, v, duration); }
  qf::Vector3 LoopStart(qf::Vector3) const override { return from; }
};

class TweenRotation : public UIValueTweener<qf::Vector3> {
  QF_COMPONENT_TYPE(TweenRotation)
 public:
  void ApplyFields(const nlohmann::json& f, const qf::TemplateContext& ctx) override;
  void Describe(nlohmann::json& out) const override;

 protected:
  qf::Vector3 Get() override { return mTrans->localEulerAngles(); }
  void Set(qf::Vector3 v) override { mTrans->setLocalEulerAngles(v); }
  // Once turns through the whole difference, beyond a full turn; the others take the shortest way.
  qf::Tween TweenTo(qf::Vector3 v) override {
    return qf::tween::LocalRotate(mTrans, v, duration,
                                  style == TweenStyle::Once ? qf::RotateMode::FastBeyond360 : qf::RotateMode::Fast);
  }
  qf::Vector3 LoopStart(qf::Vector3) const override { return from; }
};

class TweenScale : public UIValueTweener<qf::Vector3> {
  QF_COMPONENT_TYPE(TweenScale)
 public:
  TweenScale() {
    from = qf::Vector3::one();
    to = qf::Vector3::one();
  }
  void ApplyFields(const nlohmann::json& f, const qf::TemplateContext& ctx) override;
  void Describe(nlohmann::json& out) const override;

 protected:
  qf::Vector3 Get() override { return mTrans->localScale(); }
  void Set(qf::Vector3 v) override { mTrans->setLocalScale(v); }
  qf::Tween TweenTo(qf::Vector3 v) override { return qf::tween::Scale(mTrans, v, duration); }
};

// Opacity of the object's group (the whole object with its children). A group is added with it.
class TweenAlpha : public UIValueTweener<float> {
  QF_COMPONENT_TYPE(TweenAlpha)
 public:
  TweenAlpha() {
    from = 1;
    to = 1;
  }
  void OnAwake() override;
  void SetAlpha(float startalpha, float alpha, float animTime, TweenStyle style) override;
  qf::CanvasGroup* group();
  void ApplyFields(const nlohmann::json& f, const qf::TemplateContext& ctx) override;
  void Describe(nlohmann::json& out) const override;

 protected:
  float Get() override;
  void Set(float v) override;
  qf::Tween TweenTo(float v) override;

 private:
  qf::Ref<qf::CanvasGroup> group_;
};

// Local position, Euler angles and scale together, between the local values of two reference
// objects. The pass ends when all three animations have ended (`finishedFlag` counts to 3).
class TweenTransform : public UITweener {
  QF_COMPONENT_TYPE(TweenTransform)
 public:
  qf::Ref<qf::Transform> from;
  qf::Ref<qf::Transform> to;
  int finishedFlag = 0;

  void Play(bool IsForward) override;
  void PlayForward() override;
  void PlayReverse() override;
  void PlayForwardDelay() override;
  void PlayReverseDelay() override;
  void ApplyFields(const nlohmann::json& f, const qf::TemplateContext& ctx) override;
  void Describe(nlohmann::json& out) const override;

 private:
  struct Pose {
    qf::Vector3 position, euler, scale;
  };
  static Pose PoseOf(const qf::Transform* t);
  bool HasBoth();
  void Run(Pose a, Pose b);
  void Set(const Pose& p);
  void PassTo(const Pose& b, std::function<void(TweenTransform*)> next);
  void LoopPass(Pose start, Pose b);
  void PingPong(Pose a, Pose b);
};
