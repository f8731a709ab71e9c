#pragma once
#include <cstdint>
#include <memory>
#include <type_traits>

namespace qf {

// Base of everything that lives in the scene. Its life token turns false when the object is really
// destroyed (at the end of the frame of its Destroy), which is what empties every handle to it.
class Object {
 public:
  Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  uint64_t GetInstanceID() const { return id_; }
  // True from Destroy() until the object is gone; the object is still usable meanwhile.
  bool IsPendingDestroy() const { return pendingDestroy_; }
  const std::shared_ptr<bool>& lifeToken() const { return life_; }

 protected:
  friend class Engine;
  std::shared_ptr<bool> life_;
  uint64_t id_;
  bool pendingDestroy_ = false;
};

// Counts changes of what the pointer hit test walks: objects made, destroyed, switched on or off,
// moved in the hierarchy; components added, removed, enabled or disabled; and the sorting and
// raycast switches of canvases and groups. Equal counts: the same tree.
inline uint64_t gSceneStructureVersion = 0;
inline void SceneStructureChanged() { ++gSceneStructureVersion; }

// A handle to a scene object or component that reads empty once its target is destroyed.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}  // NOLINT
  Ref(T* p) : p_(p), life_(p ? p->lifeToken() : nullptr) {}  // NOLINT
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Ref(const Ref<U>& o) : Ref(o.get()) {}  // NOLINT

  T* get() const { return life_ && *life_ ? p_ : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  bool alive() const { return get() != nullptr; }
  void reset() {
    p_ = nullptr;
    life_.reset();
  }
  template <class U>
  bool operator==(const Ref<U>& o) const { return get() == o.get(); }
  bool operator==(const T* o) const { return get() == o; }
  bool operator==(std::nullptr_t) const { return get() == nullptr; }

 private:
  T* p_ = nullptr;
  std::shared_ptr<bool> life_;
};

}  // namespace qf
