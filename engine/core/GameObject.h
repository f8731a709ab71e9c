#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <typeinfo>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/Transform.h"

namespace qf {

namespace detail {
// What a component of one dynamic type is as a T: remembered per (type, T) after the first
// dynamic_cast, so lookups compare type tags instead of walking the class hierarchy by name.
template <class T>
T* ComponentAs(Component* c) {
  if constexpr (std::is_same_v<T, Component>) {
    return c;
  } else {
    constexpr std::ptrdiff_t kNotA = PTRDIFF_MIN;
    // The component keeps the answer to the last T it was asked about: the same lookups come
    // again and again (a contact asking for the other ball), and then cost one comparison.
    static const char tag = 0;
    auto answer = [c](std::ptrdiff_t offset) {
      c->castTag_ = &tag;
      c->castOffset_ = offset;
      return offset == kNotA ? nullptr : reinterpret_cast<T*>(reinterpret_cast<char*>(c) + offset);
    };
    if (c->castTag_ == &tag) return answer(c->castOffset_);
    struct Entry {
      const std::type_info* type;
      std::ptrdiff_t offset;
    };
    static std::vector<Entry> known;
    const std::type_info* type = &typeid(*c);
    for (const Entry& e : known)
      if (e.type == type) return answer(e.offset);
    T* t = dynamic_cast<T*>(c);
    std::ptrdiff_t offset = t ? reinterpret_cast<char*>(t) - reinterpret_cast<char*>(c) : kNotA;
    known.push_back({type, offset});
    return answer(offset);
  }
}
}  // namespace detail

// A scene object: a name, a tag, an active flag, one transform and its components.
class GameObject final : public Object {
 public:
  // A new object at the root of the scene. `rect` gives it a rect transform (UI objects).
  static GameObject* Create(std::string name = "GameObject", bool rect = false);
  ~GameObject() override;

  const std::string& name() const { return name_; }
  void setName(std::string n) { name_ = std::move(n); }
  const std::string& tag() const { return tag_; }
  void setTag(std::string t) { tag_ = std::move(t); }
  bool CompareTag(std::string_view t) const { return tag_ == t; }

  bool activeSelf() const { return activeSelf_; }
  // Kept up to date by SetActive and re-parenting, so the frame loop reads a flag.
  bool activeInHierarchy() const { return activeInHierarchy_; }
  void SetActive(bool on);

  Transform* transform() const { return transform_; }
  RectTransform* rectTransform() const { return transform_->isRect() ? static_cast<RectTransform*>(transform_) : nullptr; }

  template <class T>
  T* AddComponent() {
    return static_cast<T*>(Attach(std::unique_ptr<Component>(new T())));
  }
  // Made by class name; nothing (and an error in the log) when no such class is registered.
  Component* AddComponent(std::string_view className);
  Component* Attach(std::unique_ptr<Component> c);

  template <class T>
  T* GetComponent() const {
    // The same object is asked for the same class again and again (a contact asking for the other
    // ball): the last answer is kept until the components change, and costs no walk of them.
    static const char tag = 0;
    if (lookupTag_ == &tag) return static_cast<T*>(lookupHit_);
    T* found = nullptr;
    for (auto& c : components_)
      if ((found = detail::ComponentAs<T>(c.get()))) break;
    lookupTag_ = &tag;
    lookupHit_ = found;
    return found;
  }
  Component* GetComponent(std::string_view className) const;
  template <class T>
  std::vector<T*> GetComponents() const {
    std::vector<T*> out;
    for (auto& c : components_)
      if (auto* t = detail::ComponentAs<T>(c.get())) out.push_back(t);
    return out;
  }
  // The object itself first, then its descendants depth first.
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const {
    T* found = nullptr;
    VisitDepthFirst(includeInactive, [&](const GameObject* g) {
      found = g->GetComponent<T>();
      return found == nullptr;
    });
    return found;
  }
  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const {
    std::vector<T*> out;
    VisitDepthFirst(includeInactive, [&](const GameObject* g) {
      for (auto* t : g->GetComponents<T>()) out.push_back(t);
      return true;
    });
    return out;
  }
  template <class T>
  T* GetComponentInParent() const {
    for (Transform* t = transform_; t; t = t->parent())
      if (auto* c = t->gameObject()->GetComponent<T>()) return c;
    return nullptr;
  }
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

  // Visits this object and its descendants depth first (children in sibling order); the visitor
  // returns false to stop. Inactive subtrees are skipped unless asked for.
  template <class F>
  bool VisitDepthFirst(bool includeInactive, F&& fn) const {
    if (!includeInactive && !activeSelf_) return true;
    if (!fn(static_cast<const GameObject*>(this))) return false;
    for (auto& child : transform_->childList())
      if (!child->VisitDepthFirst(includeInactive, fn)) return false;
    return true;
  }

  // The first active object with this name, depth first over the roots.
  static GameObject* Find(std::string_view name);
  // The same, inactive objects included.
  static GameObject* FindIncludingInactive(std::string_view name);
  // A "/"-separated path: the first name matches anywhere (inactive included), each further name a
  // descendant.
  static GameObject* FindPath(std::string_view path);
  static std::vector<GameObject*> FindGameObjectsWithTag(std::string_view tag);

  // Destroyed at the end of the frame (or after `delay` seconds of game time), children with it.
  static void Destroy(Object* o, float delay = 0);
  static void DestroyImmediate(Object* o);
  void DontDestroyOnLoad() {}  // one scene for the whole app: everything survives

 private:
  friend class Engine;
  friend class Transform;
  friend class Component;
  GameObject() = default;
  // Recomputes the flag from the parent's, down the subtree where it changes.
  void RefreshActiveInHierarchy();
  void ActivateComponents();
  void DeactivateComponents();

  // What the frame and the contact callbacks read comes first, next to the destroy flag; the name last.
  bool activeSelf_ = true;
  bool activeInHierarchy_ = true;
  Transform* transform_ = nullptr;  // owned by components_[0]
  std::vector<std::unique_ptr<Component>> components_;
  // GetComponent's last answer (as the class of `lookupTag_`); forgotten when components_ changes.
  mutable const void* lookupTag_ = nullptr;
  mutable void* lookupHit_ = nullptr;
  std::string tag_ = "Untagged";
  std::string name_;
  void ComponentsChanged() { lookupTag_ = nullptr; }
};

template <class T>
T* Component::GetComponent() const {
  return gameObject_ ? gameObject_->GetComponent<T>() : nullptr;
}
template <class T>
T* Component::GetComponentInChildren(bool includeInactive) const {
  return gameObject_ ? gameObject_->GetComponentInChildren<T>(includeInactive) : nullptr;
}

// Makes components by class name (scenes and dialogs are created from their enumeration names).
class ComponentRegistry {
 public:
  using Factory = std::function<Component*()>;
  // An empty factory removes the name.
  static bool Register(const std::string& name, Factory make);
  static Component* Create(std::string_view name);
  static bool Has(std::string_view name);
  // The factory registered under a name (empty if none), so a test can put it back after replacing it.
  static Factory Get(std::string_view name);
};

#define QF_REGISTER_COMPONENT(T)                                              \
  [[maybe_unused]] static const bool qf_registered_##T =                      \
      ::qf::ComponentRegistry::Register(#T, []() -> ::qf::Component* { return new T(); });

}  // namespace qf
