/*
 * Holds a component's own switches and its table of named methods, and passes timed work to the
 * engine with itself as the owner. Enabling and suspending change flags that the engine's lists
 * are later brought in line with. A delayed call is stored by name and comes back through
 * CallMethod, so a method must be registered by the time it is due, not when it is scheduled.
 */
#include "engine/core/Component.h"

#include <nlohmann/json.hpp>

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"

namespace qf {

Component::~Component() = default;

RectTransform* Component::rectTransform() const { return gameObject_ ? gameObject_->rectTransform() : nullptr; }
const std::string& Component::name() const { return gameObject_->name(); }
const std::string& Component::tag() const { return gameObject_->tag(); }
bool Component::CompareTag(std::string_view t) const { return gameObject_ && gameObject_->CompareTag(t); }

// The entry stays listed until the end of the frame, so an Update still to come in this frame's
// walk runs.
void Component::SuspendUpdate() {
  if (updateSuspended_) return;
  updateSuspended_ = true;
  gHookListsStale = true;
}

void Component::ResumeUpdate() {
  if (!updateSuspended_) return;
  updateSuspended_ = false;
  // If the lists have not been tidied since the suspend, the component is still in its place and
  // clearing the flag is enough.
  if (!inUpdateList_ && !noUpdate_ && !unlisting_) Engine::Get().resumed_.push_back(this);
}

bool Component::isActiveAndEnabled() const {
  return enabled_ && gameObject_ && gameObject_->activeInHierarchy();
}

void Component::setEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  SceneStructureChanged();
  // Before Awake, or on an inactive object, only the flag changes and no hook runs here.
  if (!IsBehaviour() || !gameObject_ || !gameObject_->activeInHierarchy() || !awoken_) return;
  if (on && !enabledCalled_) {
    // Set before the hook, so a setEnabled made inside it sees the right state.
    enabledCalled_ = true;
    OnEnable();
  } else if (!on && enabledCalled_) {
    enabledCalled_ = false;
    OnDisable();
  }
}

RoutineId Component::StartCoroutine(Routine routine) { return Engine::Get().StartRoutine(this, std::move(routine)); }
void Component::StopCoroutine(RoutineId id) { Engine::Get().StopRoutine(id); }
void Component::StopAllCoroutines() { Engine::Get().StopRoutinesOf(this); }

void Component::RegisterMethod(std::string name, std::function<void()> fn) {
  if (!methods_) methods_ = std::make_unique<std::unordered_map<std::string, std::function<void()>>>();
  (*methods_)[std::move(name)] = std::move(fn);
}

void Component::Invoke(const std::string& method, float delay) { Engine::Get().ScheduleInvoke(this, method, delay, 0); }
void Component::InvokeRepeating(const std::string& method, float delay, float rate) {
  // RunInvokes repeats only for a positive rate; zero or less makes a single call.
  Engine::Get().ScheduleInvoke(this, method, delay, rate > 0 ? rate : 0);
}
void Component::CancelInvoke() { Engine::Get().CancelInvokes(this, nullptr); }
void Component::CancelInvoke(const std::string& method) { Engine::Get().CancelInvokes(this, &method); }
bool Component::IsInvoking(const std::string& method) const { return Engine::Get().HasInvoke(this, method); }

bool Component::CallMethod(const std::string& method) {
  auto it = methods_ ? methods_->find(method) : decltype(methods_->find(method)){};
  if (!methods_ || it == methods_->end()) {
    Log::Warning(std::string("Trying to Invoke method: ") + TypeName() + "." + method + " couldn't be called.");
    return false;
  }
  auto fn = it->second;  // the call may register methods
  fn();
  return true;
}

void Component::Describe(nlohmann::json& /*out*/) const {}

}  // namespace qf
