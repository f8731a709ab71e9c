#pragma once
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/core/Object.h"

namespace qf {

class GameObject;
class Transform;
class RectTransform;
class Routine;
struct Collision2D;
class Collider2D;

using RoutineId = uint64_t;

// Set when a component has left an update list (its base hook ran, or it was destroyed): the
// engine tidies the lists at the end of that frame only.
inline bool gHookListsStale = false;

// What a component sees of the object template it is being made from.
class TemplateContext {
 public:
  virtual ~TemplateContext() = default;
  // An object of the new tree by its path below the template root ("" is the root itself).
  virtual GameObject* Object(std::string_view path) const = 0;
};

// Declares the class name a component is made and described by.
#define QF_COMPONENT_TYPE(T)                                   \
 public:                                                       \
  static constexpr const char* kTypeName = #T;                 \
  const char* TypeName() const override { return kTypeName; }  \
                                                               \
 private:

// A behaviour attached to a scene object. Hooks run in the frame order of the engine: Awake when
// created on an active object (or on its first activation), OnEnable, Start before the first update,
// FixedUpdate per physics step, Update, LateUpdate, OnDisable, OnDestroy.
class Component : public Object {
 public:
  ~Component() override;
  virtual const char* TypeName() const { return "Component"; }

  GameObject* gameObject() const { return gameObject_; }
  // Kept from the attach: an object's transform is made with it and stays.
  Transform* transform() const { return transform_; }
  RectTransform* rectTransform() const;
  const std::string& name() const;
  const std::string& tag() const;
  bool CompareTag(std::string_view t) const;

  bool enabled() const { return enabled_; }
  void setEnabled(bool on);
  bool isActiveAndEnabled() const;

  template <class T>
  T* GetComponent() const;
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const;

  // Routines: owned by this component; stopped when it is destroyed or its object deactivated.
  RoutineId StartCoroutine(Routine routine);
  void StopCoroutine(RoutineId id);
  void StopAllCoroutines();

  // Delayed calls of an operation by name; operations are registered by the subclass.
  void RegisterMethod(std::string name, std::function<void()> fn);
  void Invoke(const std::string& method, float delaySeconds);
  void InvokeRepeating(const std::string& method, float delaySeconds, float repeatRate);
  void CancelInvoke();
  void CancelInvoke(const std::string& method);
  bool IsInvoking(const std::string& method) const;
  bool CallMethod(const std::string& method);  // runs a registered operation now

  // State for the test driver's answers.
  virtual void Describe(nlohmann::json& out) const;
  // Fields from an object template, applied before the component's Awake. References to other
  // objects of the template are paths for ctx.Object().
  virtual void ApplyFields(const nlohmann::json& /*fields*/, const TemplateContext& /*ctx*/) {}

  // Lifecycle hooks.
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  // The base versions only tell the engine that the class has none, so it stops calling them:
  // an override must not call these.
  virtual void FixedUpdate() { noFixedUpdate_ = true, gHookListsStale = true; }
  virtual void Update() { noUpdate_ = true, gHookListsStale = true; }
  virtual void LateUpdate() { noLateUpdate_ = true, gHookListsStale = true; }
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnApplicationPause(bool /*paused*/) {}
  virtual void OnApplicationQuit() {}
  // Physics contact callbacks, delivered to both bodies' objects. As with the update hooks, the
  // base versions only tell the physics that the class has none, so it stops calling them: an
  // override must not call these.
  enum ContactHook : uint8_t {
    kCollisionEnter = 1,
    kCollisionStay = 2,
    kCollisionExit = 4,
    kTriggerEnter = 8,
    kTriggerStay = 16,
    kTriggerExit = 32,
  };
  virtual void OnCollisionEnter2D(const Collision2D& /*c*/) { noContactHooks_ |= kCollisionEnter; }
  virtual void OnCollisionStay2D(const Collision2D& /*c*/) { noContactHooks_ |= kCollisionStay; }
  virtual void OnCollisionExit2D(const Collision2D& /*c*/) { noContactHooks_ |= kCollisionExit; }
  virtual void OnTriggerEnter2D(Collider2D* /*other*/) { noContactHooks_ |= kTriggerEnter; }
  virtual void OnTriggerStay2D(Collider2D* /*other*/) { noContactHooks_ |= kTriggerStay; }
  virtual void OnTriggerExit2D(Collider2D* /*other*/) { noContactHooks_ |= kTriggerExit; }
  // False once the base version of that hook ran: the class does not override it.
  bool mayHaveContactHook(ContactHook h) const { return (noContactHooks_ & h) == 0; }
  // True once that hook was called: mayHaveContactHook is then the final answer.
  bool contactHookKnown(ContactHook h) const { return (contactHooksCalled_ & h) != 0; }
  void noteContactHookCall(ContactHook h) { contactHooksCalled_ |= h; }

  // True for components that take part in the update phases (not transforms).
  virtual bool IsBehaviour() const { return true; }

  // A behaviour whose Update has nothing to do for a while (an effect that is not playing) leaves
  // the update phase, so that the frame does not even walk past it, and comes back with
  // ResumeUpdate, in its place of the order, from the next update phase on.
  void SuspendUpdate();
  void ResumeUpdate();

  // GetComponent's memory of the last class this component was looked up as (detail::ComponentAs).
  mutable const void* castTag_ = nullptr;
  mutable std::ptrdiff_t castOffset_ = 0;

 private:
  friend class GameObject;
  friend class Engine;
  GameObject* gameObject_ = nullptr;
  Transform* transform_ = nullptr;  // gameObject_'s
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool enabledCalled_ = false;  // OnEnable ran without a matching OnDisable
  bool noFixedUpdate_ = false, noUpdate_ = false, noLateUpdate_ = false;
  bool updateSuspended_ = false, inUpdateList_ = false;
  uint64_t order_ = 0;  // place among the behaviours, by creation
  uint8_t noContactHooks_ = 0;  // ContactHook bits of the base versions that ran
  uint8_t contactHooksCalled_ = 0;  // ContactHook bits called at least once
  bool unlisting_ = false;  // being taken off the engine's lists
  // Made on the first RegisterMethod: most components have none, and a map in place would push
  // every subclass's own fields a cache line further from the flags the frame reads.
  std::unique_ptr<std::unordered_map<std::string, std::function<void()>>> methods_;
};

}  // namespace qf
