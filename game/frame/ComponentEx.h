/*
 * Gives components and scene objects one set of helpers for lookup and placement. The overloads in
 * detail turn either kind of pointer into its transform, and the templates build on them. With a
 * value a helper sets and returns the same pointer; without one it reads. Null pointers are
 * accepted throughout: setters then do nothing and readers return a default.
 */
#pragma once
#include <string_view>
#include <type_traits>

#include "engine/core/GameObject.h"
#include "engine/core/Transform.h"

// Shorthands usable on any component or scene object. Setters hand back what they were given, so
// calls chain: ComponentEx::localScale(ComponentEx::localPosition(t, p), 1).
namespace ComponentEx {

namespace detail {
inline qf::Transform* TrsOf(const qf::Component* c) { return c ? c->transform() : nullptr; }
inline qf::Transform* TrsOf(const qf::GameObject* g) { return g ? g->transform() : nullptr; }
// Unlike TrsOf, the result is also tested by callers for an object that has no RectTransform.
inline qf::RectTransform* RectOf(const qf::Component* c) { return c ? c->rectTransform() : nullptr; }
inline qf::RectTransform* RectOf(const qf::GameObject* g) { return g ? g->rectTransform() : nullptr; }
}  // namespace detail

// The first T on `trs`'s object or below it (inactive included, depth first, the object itself
// first) whose object is named exactly `name`.
template <class T>
T* SeachTrs(const qf::Transform* trs, std::string_view name) {
  if (!trs) return nullptr;
  T* found = nullptr;
  trs->gameObject()->VisitDepthFirst(true, [&](const qf::GameObject* g) {
    // A matching name without a T leaves `found` null, so the walk goes on: of two objects named
    // "Icon" where only the second has a T, the second one's T is returned.
    if (g->name() == name) found = g->GetComponent<T>();
    return found == nullptr;
  });
  return found;
}

// Adds a T only when there is none, so repeated calls return the existing component.
template <class T>
T* GetOrAddComponent(qf::GameObject* go) {
  if (!go) return nullptr;
  T* t = go->GetComponent<T>();
  return t ? t : go->AddComponent<T>();
}
template <class T>
T* GetOrAddComponent(qf::Transform* trs) {
  return trs ? GetOrAddComponent<T>(trs->gameObject()) : nullptr;
}

// Returns C* rather than a transform, so a chain keeps the caller's own type.
template <class C>
C* position(C* c, qf::Vector3 v) {
  if (auto* t = detail::TrsOf(c)) t->setPosition(v);
  return c;
}
// A null object reads as a default vector, which a caller can't tell from a real position of that
// value.
template <class C>
qf::Vector3 position(C* c) {
  auto* t = detail::TrsOf(c);
  return t ? t->position() : qf::Vector3{};
}

template <class C>
C* rotation(C* c, qf::Quaternion q) {
  if (auto* t = detail::TrsOf(c)) t->setRotation(q);
  return c;
}
template <class C>
qf::Quaternion rotation(C* c) {
  auto* t = detail::TrsOf(c);
  // The fallback is the identity, a valid "no rotation", rather than a default-built quaternion.
  return t ? t->rotation() : qf::Quaternion::identity();
}

template <class C>
C* localPosition(C* c, qf::Vector3 v) {
  if (auto* t = detail::TrsOf(c)) t->setLocalPosition(v);
  return c;
}
template <class C>
qf::Vector3 localPosition(C* c) {
  auto* t = detail::TrsOf(c);
  return t ? t->localPosition() : qf::Vector3{};
}

template <class C>
C* localRotation(C* c, qf::Quaternion q) {
  if (auto* t = detail::TrsOf(c)) t->setLocalRotation(q);
  return c;
}
template <class C>
qf::Quaternion localRotation(C* c) {
  auto* t = detail::TrsOf(c);
  return t ? t->localRotation() : qf::Quaternion::identity();
}

template <class C>
C* localEulerAngles(C* c, qf::Vector3 v) {
  if (auto* t = detail::TrsOf(c)) t->setLocalEulerAngles(v);
  return c;
}
// Packs the three angles and forwards to the vector overload, which does the null check.
template <class C>
C* localEulerAngles(C* c, float x, float y, float z) {
  return localEulerAngles(c, qf::Vector3{x, y, z});
}
template <class C>
qf::Vector3 localEulerAngles(C* c) {
  auto* t = detail::TrsOf(c);
  return t ? t->localEulerAngles() : qf::Vector3{};
}

template <class C>
C* localScale(C* c, qf::Vector3 v) {
  if (auto* t = detail::TrsOf(c)) t->setLocalScale(v);
  return c;
}
template <class C>
C* localScale(C* c, float x, float y, float z) {
  return localScale(c, qf::Vector3{x, y, z});
}
// Uniform scale: 2 becomes (2, 2, 2).
template <class C>
C* localScale(C* c, float s) {
  return localScale(c, qf::Vector3{s, s, s});
}

// The anchored helpers go through RectOf, so an object without a RectTransform is left unchanged
// and still returned.
template <class C>
C* anchoredPosition3D(C* c, qf::Vector3 v) {
  if (auto* r = detail::RectOf(c)) r->setAnchoredPosition3D(v);
  return c;
}
template <class C>
C* anchoredPosition3D(C* c, float x, float y, float z) {
  return anchoredPosition3D(c, qf::Vector3{x, y, z});
}
template <class C>
qf::Vector3 anchoredPosition3D(C* c) {
  auto* r = detail::RectOf(c);
  return r ? r->anchoredPosition3D() : qf::Vector3{};
}

template <class C>
C* anchoredPosition(C* c, qf::Vector2 v) {
  if (auto* r = detail::RectOf(c)) r->setAnchoredPosition(v);
  return c;
}
// Returns a default vector both for null and for an object without a RectTransform.
template <class C>
qf::Vector2 anchoredPosition(C* c) {
  auto* r = detail::RectOf(c);
  return r ? r->anchoredPosition() : qf::Vector2{};
}

}  // namespace ComponentEx
