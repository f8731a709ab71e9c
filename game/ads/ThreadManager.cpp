#include "game/ads/ThreadManager.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "engine/core/Log.h"
#include "engine/core/Service.h"

QF_REGISTER_COMPONENT(ThreadManager)

namespace {

struct Queue : qf::Service<Queue, qf::ServiceReset::Notify> {
  // Work queued for a scene that a reset threw away must not run in the next one.
  void OnEngineReset() {
    std::lock_guard<std::mutex> g(m);
    actions.clear();
  }
  std::mutex m;
  std::deque<ThreadManager::Action> actions;
  bool overflowing = false;  // said once until the queue has room again
  // The main thread: the one that made the ThreadManager (until then, the one that started the
  // program, which is the same in the game).
  std::atomic<std::thread::id> main{std::this_thread::get_id()};
};

Queue& Q() { return Queue::Get(); }
// Made at start-up: its first use may come from an SDK thread, and its reset registers here.
[[maybe_unused]] const bool kQueueMade = (Q(), true);

}  // namespace

void ThreadManager::runOnMainThread(Action action) {
  if (!action) return;
  if (isMainThread()) {
    action();
    return;
  }
  bool warn = false;
  {
    std::lock_guard<std::mutex> g(Q().m);
    if (Q().actions.size() >= kMaxQueued) {
      warn = !Q().overflowing;
      Q().overflowing = true;
    } else {
      Q().overflowing = false;
      Q().actions.push_back(std::move(action));
    }
  }
  if (warn)
    qf::Log::Warning("ThreadManager: " + std::to_string(kMaxQueued) +
                     " actions already wait for the main thread; further ones are dropped");
}

bool ThreadManager::isMainThread() { return std::this_thread::get_id() == Q().main.load(); }

size_t ThreadManager::queued() {
  std::lock_guard<std::mutex> g(Q().m);
  return Q().actions.size();
}

void ThreadManager::Awake() {
  SingletonGetMono<ThreadManager>::Awake();
  mainThreadId_ = std::this_thread::get_id();
  if (Instance() == this) Q().main.store(mainThreadId_);
}

void ThreadManager::Update() {
  if (Instance() != this) return;  // one runner
  Action next;
  {
    std::lock_guard<std::mutex> g(Q().m);
    if (Q().actions.empty()) return;
    next = std::move(Q().actions.front());
    Q().actions.pop_front();
  }
  next();
}
