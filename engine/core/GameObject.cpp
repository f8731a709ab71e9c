/*
 * Builds scene objects, tracks whether they are active, runs the Awake, OnEnable and OnDisable
 * hooks of their behaviours, and looks objects and component classes up by name. Attach starts a
 * component on an active object at once; otherwise it waits for the ActivateComponents pass that
 * SetActive begins. Both paths share the flags awoken_ and enabledCalled_, which record the hooks
 * already run. Hooks may change the tree or destroy objects, so the passes hold Ref handles and
 * test them after the calls.
 */
#include "engine/core/GameObject.h"

#include <map>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"

namespace qf {

GameObject* GameObject::Create(std::string name, bool rect) {
  // The constructor is private, so std::make_unique could not reach it.
  auto go = std::unique_ptr<GameObject>(new GameObject());
  go->name_ = std::move(name);
  std::unique_ptr<Transform> t(rect ? new RectTransform() : new Transform());
  // The transform does not go through Attach, so its links and flag are set by hand here. It is
  // pushed first because transform_ relies on components_[0] owning it.
  t->gameObject_ = go.get();
  t->transform_ = t.get();
  t->awoken_ = true;
  go->transform_ = t.get();
  go->components_.push_back(std::move(t));
  GameObject* raw = go.get();
  Engine::Get().AdoptRoot(std::move(go));
  return raw;
}

// The body runs before the members are destroyed, so the transform, owned by components_, still
// exists while its children are cleared.
GameObject::~GameObject() {
  // Children first, so that nothing below outlives its parent's transform.
  if (transform_) transform_->children_.clear();
  ComponentsChanged();  // what the destructors below may ask finds only what is left
}

// Changes flags and calls no hook, so the whole subtree already reads its new state when SetActive
// starts its pass. A child that is itself switched off stays false and ends the recursion there.
void GameObject::RefreshActiveInHierarchy() {
  Transform* p = transform_->parent();
  bool now = activeSelf_ && (!p || p->gameObject()->activeInHierarchy_);
  if (now == activeInHierarchy_) return;  // the subtree below already follows this value
  activeInHierarchy_ = now;
  for (auto& child : transform_->children_) child->RefreshActiveInHierarchy();
}

void GameObject::SetActive(bool on) {
  if (activeSelf_ == on) return;
  bool was = activeInHierarchy();
  activeSelf_ = on;
  SceneStructureChanged();
  RefreshActiveInHierarchy();
  bool now = activeInHierarchy();
  // Under an inactive parent both values are false: the object's own flag has changed, but no hook
  // is due until the parent is switched on.
  if (was == now) return;
  if (now)
    ActivateComponents();
  else
    DeactivateComponents();
}

void GameObject::ActivateComponents() {
  // Components added by a hook run in the same pass; the loop goes by position. A hook may also
  // switch off or destroy (at once) this object or any child.
  Ref<GameObject> self(this);
  for (size_t i = 0; i < components_.size(); ++i) {
    // A raw pointer, since a hook that adds a component may reallocate the vector and leave a
    // reference to its element dangling.
    Component* c = components_[i].get();
    if (!c->IsBehaviour() || c->IsPendingDestroy()) continue;
    if (!c->awoken_) {
      // Set before the call: if Awake switches the object off and on again, the nested pass must
      // not run Awake a second time. That nested pass may also have called OnEnable, which the
      // enabledCalled_ test below then skips.
      c->awoken_ = true;
      c->Awake();
      if (!self || !activeInHierarchy()) return;
    }
    if (c->enabled_ && !c->enabledCalled_) {
      c->enabledCalled_ = true;
      c->OnEnable();
      if (!self || !activeInHierarchy()) return;
    }
  }
  // Hooks may re-parent or destroy children, so the loop walks a copy of the list and checks that
  // each child is still alive, switched on and under this transform.
  std::vector<Ref<GameObject>> children;
  children.reserve(transform_->children_.size());
  for (auto& child : transform_->children_) children.emplace_back(child.get());
  for (auto& child : children) {
    if (!self || !activeInHierarchy()) return;
    if (child && child->activeSelf_ && child->transform_->parent() == transform_) child->ActivateComponents();
  }
}

void GameObject::DeactivateComponents() {
  Ref<GameObject> self(this);  // an OnDisable may destroy this object at once
  for (size_t i = 0; i < components_.size(); ++i) {
    Component* c = components_[i].get();
    if (!c->IsBehaviour()) continue;
    // Done for behaviours whether or not OnEnable ever ran, and before OnDisable.
    Engine::Get().StopRoutinesOf(c);
    // OnDisable answers an earlier OnEnable; clearing the flag lets the next activation call
    // OnEnable again.
    if (c->enabledCalled_) {
      c->enabledCalled_ = false;
      c->OnDisable();
      if (!self) return;
    }
  }
  std::vector<Ref<GameObject>> children;
  children.reserve(transform_->children_.size());
  for (auto& child : transform_->children_) children.emplace_back(child.get());
  for (auto& child : children) {
    if (!self) return;
    // A child switched off by itself was inactive already, so this change does not concern its
    // subtree.
    if (child && child->activeSelf_ && child->transform_->parent() == transform_) child->DeactivateComponents();
  }
}

Component* GameObject::Attach(std::unique_ptr<Component> c) {
  if (!c) return nullptr;
  c->gameObject_ = this;
  c->transform_ = transform_;
  Component* raw = c.get();
  components_.push_back(std::move(c));
  // The cached lookup may hold "none found" for the very class being added, which would hide the
  // new component.
  ComponentsChanged();
  SceneStructureChanged();
  if (!raw->IsBehaviour()) return raw;
  Engine::Get().RegisterBehaviour(raw);
  if (activeInHierarchy()) {
    // Awake may destroy the component or switch the object off, so both are tested again before
    // OnEnable.
    Ref<Component> alive(raw);
    raw->awoken_ = true;
    raw->Awake();
    if (alive && raw->enabled_ && !raw->enabledCalled_ && activeInHierarchy()) {
      raw->enabledCalled_ = true;
      raw->OnEnable();
    }
  }
  return raw;
}

Component* GameObject::AddComponent(std::string_view className) {
  Component* c = ComponentRegistry::Create(className);
  if (!c) {
    Log::Error("Can't add component '" + std::string(className) + "' to " + name_ +
               " because no such class exists.");
    return nullptr;
  }
  return Attach(std::unique_ptr<Component>(c));
}

// Compares the exact TypeName(), so a base class name does not find a derived component, as the
// template version would.
Component* GameObject::GetComponent(std::string_view className) const {
  for (auto& c : components_)
    if (className == c->TypeName()) return c.get();
  return nullptr;
}

namespace {
GameObject* FindIn(std::string_view name, bool includeInactive) {
  GameObject* found = nullptr;
  for (auto& root : Engine::Get().roots()) {
    root->VisitDepthFirst(includeInactive, [&](const GameObject* g) {
      if (g->name() == name && !g->IsPendingDestroy()) found = const_cast<GameObject*>(g);
      return found == nullptr;
    });
    if (found) break;
  }
  return found;
}
}  // namespace

GameObject* GameObject::Find(std::string_view name) { return FindIn(name, false); }
GameObject* GameObject::FindIncludingInactive(std::string_view name) { return FindIn(name, true); }

// For "A/B/C" the first lookup takes "A", then the loop looks for "B" below it and "C" below that.
// Each step keeps its first match and never goes back to try another, so a first "A" without a "B"
// gives null.
GameObject* GameObject::FindPath(std::string_view path) {
  size_t slash = path.find('/');
  GameObject* cur = FindIncludingInactive(path.substr(0, slash));
  while (cur && slash != std::string_view::npos) {
    path = path.substr(slash + 1);
    slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    GameObject* next = nullptr;
    for (auto& child : cur->transform_->children_) {
      child->VisitDepthFirst(true, [&](const GameObject* g) {
        if (g->name() == part) next = const_cast<GameObject*>(g);
        return next == nullptr;
      });
      if (next) break;
    }
    cur = next;
  }
  return cur;
}

std::vector<GameObject*> GameObject::FindGameObjectsWithTag(std::string_view tag) {
  std::vector<GameObject*> out;
  for (auto& root : Engine::Get().roots())
    root->VisitDepthFirst(false, [&](const GameObject* g) {
      if (g->tag() == tag) out.push_back(const_cast<GameObject*>(g));
      return true;
    });
  return out;
}

void GameObject::Destroy(Object* o, float delay) {
  if (!o) return;
  // A negative delay counts as zero: at time 10, a delay of 2 gives 12 and a delay of -1 gives 10.
  Engine::Get().QueueDestroy(o, Time::time() + (delay > 0 ? delay : 0));
}

void GameObject::DestroyImmediate(Object* o) {
  if (!o) return;
  Engine::Get().DestroyImmediate(o);
}

// --- registry ---

namespace {
std::map<std::string, ComponentRegistry::Factory, std::less<>>& Factories() {
  // Built on first use, so static initialisers in other files can register in whatever order they
  // run. std::less<> lets a string_view be looked up without making a string.
  static std::map<std::string, ComponentRegistry::Factory, std::less<>> m;
  return m;
}
}  // namespace

bool ComponentRegistry::Register(const std::string& name, Factory make) {
  // Here the result tells whether the name was registered; in the other case a later factory
  // replaces an earlier one.
  if (!make) return Factories().erase(name) > 0;
  Factories()[name] = std::move(make);
  return true;
}

// The caller owns the new component; AddComponent wraps it in a unique_ptr at once.
Component* ComponentRegistry::Create(std::string_view name) {
  auto it = Factories().find(name);
  return it == Factories().end() ? nullptr : it->second();
}

bool ComponentRegistry::Has(std::string_view name) { return Factories().count(name) > 0; }

ComponentRegistry::Factory ComponentRegistry::Get(std::string_view name) {
  auto it = Factories().find(name);
  return it == Factories().end() ? Factory() : it->second;
}

}  // namespace qf
