#pragma once
#include "engine/core/Engine.h"

namespace qf {

// The one shape of a process-wide manager: made on first use, and released at every Engine::Reset so
// that a fresh scene (a test, a new game in the same process) starts from a fresh manager. T derives
// from ResettableSingleton<T>, keeps its constructor private and befriends ResettableSingleton<T>;
// its destructor does the clean-up.
template <class T>
class ResettableSingleton {
 public:
  static T* GetInstance() {
    if (!instance_) {
      instance_ = new T();
      base_ = instance_;
      static bool hooked = false;
      if (!hooked) {
        hooked = true;
        AtEngineReset([] { ResetInstance(); });
      }
    }
    return instance_;
  }
  static bool hasInstance() { return instance_ != nullptr; }
  static void ResetInstance() {
    T* old = instance_;
    instance_ = nullptr;
    base_ = nullptr;
    delete old;
  }

 protected:
  ResettableSingleton() = default;
  // Compared as the base: a cast down to T here, where T's part is already gone, would be undefined
  // for a T with virtual functions.
  ~ResettableSingleton() {
    if (base_ == this) {
      instance_ = nullptr;
      base_ = nullptr;
    }
  }

 private:
  static inline T* instance_ = nullptr;
  static inline ResettableSingleton* base_ = nullptr;
};

}  // namespace qf
