#pragma once
#include <atomic>
#include <functional>

namespace qf {

void AtEngineReset(std::function<void()> fn);  // engine/core/Engine.h

// What an engine reset (a test, a new game in the same process) does to a service.
enum class ServiceReset {
  Renew,   // the instance is deleted; the next Get() makes a fresh one. Main thread only.
  Notify,  // the instance stays and its OnEngineReset() runs: it drops its scene state itself.
  Keep,    // the instance stays as it is: the log, the window, the settings store, a worker thread.
};

// The one shape of a process-wide manager, in the engine, the SDK stand-ins and the game: made on
// first use by Get(), reset as its kind says, and never destroyed at exit (static teardown and other
// threads may still call in). T derives from Service<T, kind>; a T with a private constructor (or
// OnEngineReset) befriends Service<T, kind>.
//
//   struct State : Service<State, ServiceReset::Notify> { void OnEngineReset(); ... };
//   State::Get().field
//
// Get() of a Notify or Keep service is safe from any thread (made once, like a function-local
// static); a Renew service is the main thread's. A Notify service registers its reset when it is
// made: one that another thread may touch first is made at start-up (a namespace-scope Get()).
template <class T, ServiceReset R = ServiceReset::Renew>
class Service {
 public:
  static T& Get() {
    if constexpr (R == ServiceReset::Renew) {
      if (!instance_) {
        instance_ = new T();
        base_ = instance_;
        static const bool hooked = (AtEngineReset([] { ResetInstance(); }), true);
        (void)hooked;
      }
      return *instance_;
    } else {
      static T* const instance = Make();
      return *instance;
    }
  }
  // The names the game's managers are reached by.
  static T* GetInstance() { return &Get(); }
  static bool hasInstance() {
    if constexpr (R == ServiceReset::Renew) return instance_ != nullptr;
    else return made_.load(std::memory_order_acquire);
  }
  // Drops a Renew service now, as a reset would.
  static void ResetInstance()
    requires(R == ServiceReset::Renew)
  {
    T* old = instance_;
    instance_ = nullptr;
    base_ = nullptr;
    delete old;
  }

 protected:
  Service() = default;
  // Compared as the base: a cast down to T here, where T's part is already gone, would be undefined
  // for a T with virtual functions.
  ~Service() {
    if constexpr (R == ServiceReset::Renew) {
      if (base_ == this) {
        instance_ = nullptr;
        base_ = nullptr;
      }
    }
  }

 private:
  static T* Make() {
    T* t = new T();
    if constexpr (R == ServiceReset::Notify) {
      static_assert(requires(T& x) { x.OnEngineReset(); }, "a Notify service has OnEngineReset()");
      AtEngineReset([t] { t->OnEngineReset(); });
    }
    made_.store(true, std::memory_order_release);
    return t;
  }

  static inline T* instance_ = nullptr;
  static inline Service* base_ = nullptr;
  static inline std::atomic<bool> made_{false};
};

}  // namespace qf
