#pragma once
#include <concepts>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qf {

// Anything that can own a subscription: scene objects and components (qf::Object), or a plain class
// holding a qf::LifeToken. The token reads false once the owner is gone.
template <class T>
concept HasLifeToken = requires(const T& t) {
  { t.lifeToken() } -> std::convertible_to<std::shared_ptr<bool>>;
};

// For owners that are not scene objects: a member whose destruction ends every subscription made
// under it. Copies get a token of their own (a copy is another owner).
class LifeToken {
 public:
  LifeToken() : life_(std::make_shared<bool>(true)) {}
  LifeToken(const LifeToken&) : LifeToken() {}
  LifeToken& operator=(const LifeToken&) { return *this; }
  ~LifeToken() { *life_ = false; }
  const std::shared_ptr<bool>& lifeToken() const { return life_; }

 private:
  std::shared_ptr<bool> life_;
};

// A multicast callback list. A handler added with its owner is bound to the owner's life: once the
// owner is gone the handler is never called again and is pruned, whether or not the owner
// unsubscribed. An owner must carry a life token; a handler that needs none (module or static
// state that outlives the event) says so with AddUnbound. Handlers can also be removed by id or by
// owner, or the whole list assigned.
// A handler may change the list while it runs: one added during a walk is first called by the next
// Invoke, one removed is not called after its removal. The walk itself copies nothing, so an Invoke
// that changes no handler allocates nothing.
template <class... Args>
class Event {
 public:
  using Fn = std::function<void(Args...)>;
  using Id = uint64_t;

  Event() = default;
  // A copy takes the handlers, never a walk in progress.
  Event(const Event& o) : entries_(o.LiveEntries()), nextId_(o.nextId_) {}
  Event& operator=(const Event& o) {
    if (this != &o) {
      Clear();
      for (auto& e : o.LiveEntries()) entries_.push_back(e);
      nextId_ = o.nextId_;
    }
    return *this;
  }
  // A handler may destroy the event it was called from (a button destroyed by its own click): the
  // walk notices and touches nothing of it afterwards.
  ~Event() {
    if (gone_) *gone_ = true;
  }

  // Owner-bound: the handler lives no longer than `owner` (nullptr: unbound).
  template <HasLifeToken O>
  Id Add(Fn fn, const O* owner) {
    if (!owner) return AddUnbound(std::move(fn));
    return Push(std::move(fn), owner, owner->lifeToken());
  }
  // Unbound: for owners that outlive the event (modules, static state), removable by id, or by the
  // tag when one is given.
  Id AddUnbound(Fn fn, const void* tag = nullptr) { return Push(std::move(fn), tag, nullptr); }

  void Remove(Id id) {
    Drop([id](const Entry& e) { return e.id == id; });
  }
  void RemoveOwner(const void* owner) {
    if (!owner) return;
    Drop([owner](const Entry& e) { return e.owner == owner; });
  }
  // Replaces every handler with this one (an empty function clears the list).
  template <HasLifeToken O>
  void Assign(Fn fn, const O* owner) {
    Clear();
    Add(std::move(fn), owner);
  }
  void AssignUnbound(Fn fn, const void* tag = nullptr) {
    Clear();
    AddUnbound(std::move(fn), tag);
  }
  void Clear() {
    Drop([](const Entry&) { return true; });
  }
  bool HasOwner(const void* owner) const {
    for (auto& e : entries_)
      if (e.owner == owner && Live(e)) return true;
    return false;
  }
  // Live handlers only.
  size_t size() const {
    size_t n = 0;
    for (auto& e : entries_) n += Live(e) ? 1 : 0;
    return n;
  }
  bool empty() const { return size() == 0; }
  explicit operator bool() const { return !empty(); }

  void Invoke(Args... args) const {
    if (entries_.empty()) return;
    struct Walk {  // ends the walk also when a handler throws
      const Event& ev;
      bool gone = false;
      bool* outer;
      explicit Walk(const Event& e) : ev(e), outer(e.gone_) {
        ev.gone_ = &gone;
        ++ev.walking_;
      }
      ~Walk() {
        if (gone) {  // the event itself is no more; tell an outer walk of it
          if (outer) *outer = true;
          return;
        }
        ev.gone_ = outer;
        if (--ev.walking_ == 0 && ev.dirty_) ev.Compact();
      }
    } walk(*this);
    // Handlers added during the walk sit past `n`; a deque keeps the running one in place meanwhile.
    const size_t n = entries_.size();
    for (size_t i = 0; i < n; ++i) {
      const Entry& e = entries_[i];
      if (e.removed) continue;
      if (!Alive(e)) {
        e.removed = true;
        dirty_ = true;
        continue;
      }
      e.fn(args...);
      if (walk.gone) return;
    }
  }
  void operator()(Args... args) const { Invoke(std::forward<Args>(args)...); }

 private:
  struct Entry {
    Id id;
    const void* owner;
    std::shared_ptr<bool> life;  // null: unbound
    Fn fn;
    mutable bool removed = false;
  };
  static bool Alive(const Entry& e) { return !e.life || *e.life; }
  std::deque<Entry> LiveEntries() const {
    std::deque<Entry> out;
    for (auto& e : entries_)
      if (Live(e)) out.push_back(e);
    return out;
  }
  static bool Live(const Entry& e) { return !e.removed && Alive(e); }
  // Removed entries stay in place while a walk runs (it may be inside one of them) and go after.
  template <class Pred>
  void Drop(Pred pred) {
    if (walking_ == 0) {
      std::erase_if(entries_, pred);
      return;
    }
    for (auto& e : entries_)
      if (!e.removed && pred(e)) e.removed = dirty_ = true;
  }
  void Compact() const {
    std::erase_if(entries_, [](const Entry& e) { return e.removed || !Alive(e); });
    dirty_ = false;
  }
  Id Push(Fn fn, const void* owner, std::shared_ptr<bool> life) {
    if (!fn) return 0;
    Id id = ++nextId_;
    entries_.push_back({id, owner, std::move(life), std::move(fn)});
    return id;
  }
  mutable std::deque<Entry> entries_;
  mutable int walking_ = 0;
  mutable bool* gone_ = nullptr;  // the innermost walk's flag while one runs
  mutable bool dirty_ = false;
  Id nextId_ = 0;
};

}  // namespace qf
