#pragma once
#include <functional>
#include <thread>

#include "game/frame/Singleton.h"

// Hands work from other threads to the main thread. On the main thread an action runs at once;
// from any other thread it joins a first-in first-out queue, of which the component runs at most
// one action per frame, in arrival order. The queue itself is process-wide and safe from any
// thread, so an SDK thread never touches a scene handle to reach it.
class ThreadManager : public SingletonGetMono<ThreadManager> {
  QF_COMPONENT_TYPE(ThreadManager)
 public:
  using Action = std::function<void()>;

  // At most this many actions wait; past it a new one is dropped with a warning (an SDK that floods
  // the queue must not grow it without end while the main thread runs one a frame).
  static constexpr size_t kMaxQueued = 512;

  // Callable from any thread, with or without an instance (through Instance() too).
  static void runOnMainThread(Action action);
  static bool isMainThread();
  static size_t queued();

  void Awake() override;
  void Update() override;

  std::thread::id mainThreadId() const { return mainThreadId_; }

 private:
  std::thread::id mainThreadId_;
};
