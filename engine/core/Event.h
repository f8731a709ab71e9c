#pragma once
#include <concepts>
#include <cstdint>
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
// unsubscribed. Handlers can also be removed by id or by owner, or the whole list assigned.
// Invoking walks a snapshot, so a handler may change the list; a handler removed during the walk
// is not called after its removal.
template <class... Args>
class Event {
 public:
  using Fn = std::function<void(Args...)>;
  using Id = uint64_t;

  // Owner-bound: the handler lives no longer than `owner`.
  template <HasLifeToken O>
  Id Add(Fn fn, const O* owner) {
    if (!owner) return Add(std::move(fn));
    return Push(std::move(fn), owner, owner->lifeToken());
  }
  // Unbound: for owners that outlive the event (modules, static state), removable by id, or by the
  // tag when one is given.
  Id Add(Fn fn, const void* tag = nullptr) { return Push(std::move(fn), tag, nullptr); }
  Id operator+=(Fn fn) { return Add(std::move(fn)); }

  void Remove(Id id) {
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
  }
  void RemoveOwner(const void* owner) {
    if (!owner) return;
    std::erase_if(entries_, [owner](const Entry& e) { return e.owner == owner; });
  }
  // Replaces every handler with this one (an empty function clears the list).
  template <HasLifeToken O>
  void Assign(Fn fn, const O* owner) {
    entries_.clear();
    Add(std::move(fn), owner);
  }
  void Assign(Fn fn, const void* tag = nullptr) {
    entries_.clear();
    Add(std::move(fn), tag);
  }
  void Clear() { entries_.clear(); }
  bool HasOwner(const void* owner) const {
    for (auto& e : entries_)
      if (e.owner == owner && Alive(e)) return true;
    return false;
  }
  // Live handlers only.
  size_t size() const {
    size_t n = 0;
    for (auto& e : entries_) n += Alive(e) ? 1 : 0;
    return n;
  }
  bool empty() const { return size() == 0; }
  explicit operator bool() const { return !empty(); }

  void Invoke(Args... args) const {
    if (entries_.empty()) return;
    auto snapshot = entries_;
    bool dead = false;
    for (auto& e : snapshot) {
      if (!Alive(e)) {
        dead = true;
        continue;
      }
      if (!Contains(e.id)) continue;  // removed by an earlier handler of this walk
      e.fn(args...);
    }
    if (dead) std::erase_if(entries_, [](const Entry& e) { return !Alive(e); });
  }
  void operator()(Args... args) const { Invoke(std::forward<Args>(args)...); }

 private:
  struct Entry {
    Id id;
    const void* owner;
    std::shared_ptr<bool> life;  // null: unbound
    Fn fn;
  };
  static bool Alive(const Entry& e) { return !e.life || *e.life; }
  bool Contains(Id id) const {
    for (auto& e : entries_)
      if (e.id == id) return true;
    return false;
  }
  Id Push(Fn fn, const void* owner, std::shared_ptr<bool> life) {
    if (!fn) return 0;
    Id id = ++nextId_;
    entries_.push_back({id, owner, std::move(life), std::move(fn)});
    return id;
  }
  mutable std::vector<Entry> entries_;
  Id nextId_ = 0;
};

}  // namespace qf
