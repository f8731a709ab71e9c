#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace qf {

// A multicast callback list. Handlers can be added (optionally under an owner), removed by id or by
// owner, or the whole list assigned. Invoking walks a snapshot, so a handler may change the list.
template <class... Args>
class Event {
 public:
  using Fn = std::function<void(Args...)>;
  using Id = uint64_t;

  Id Add(Fn fn, const void* owner = nullptr) {
    if (!fn) return 0;
    Id id = ++nextId_;
    entries_.push_back({id, owner, std::move(fn)});
    return id;
  }
  Id operator+=(Fn fn) { return Add(std::move(fn)); }
  void Remove(Id id) {
    std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
  }
  void RemoveOwner(const void* owner) {
    if (!owner) return;
    std::erase_if(entries_, [owner](const Entry& e) { return e.owner == owner; });
  }
  // Replaces every handler with this one (an empty function clears the list).
  void Assign(Fn fn, const void* owner = nullptr) {
    entries_.clear();
    Add(std::move(fn), owner);
  }
  void Clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  explicit operator bool() const { return !entries_.empty(); }

  void Invoke(Args... args) const {
    if (entries_.empty()) return;
    auto snapshot = entries_;
    for (auto& e : snapshot) e.fn(args...);
  }
  void operator()(Args... args) const { Invoke(std::forward<Args>(args)...); }

 private:
  struct Entry {
    Id id;
    const void* owner;
    Fn fn;
  };
  std::vector<Entry> entries_;
  Id nextId_ = 0;
};

}  // namespace qf
