#pragma once
#include <type_traits>

namespace qf {

// One call a lower layer makes into a higher one it may not include: the lower layer owns the hook,
// the higher one installs its function when its module is loaded (a static initialiser), and until
// then a call does nothing or gives the caller's fallback. A plain function pointer, so a hook is
// constant-initialised and an install from another file's initialiser can never be overwritten.
template <class Sig>
class Hook;

template <class R, class... A>
class Hook<R(A...)> {
 public:
  using Fn = R (*)(A...);
  constexpr Hook() = default;

  void Install(Fn fn) { fn_ = fn; }
  bool installed() const { return fn_ != nullptr; }

  void operator()(A... args) const
    requires std::is_void_v<R>
  {
    if (fn_) fn_(args...);
  }
  // The installed function's answer, or `fallback` while none is installed.
  template <class F>
    requires(!std::is_void_v<R>)
  R Or(F&& fallback, A... args) const {
    return fn_ ? fn_(args...) : static_cast<R>(fallback);
  }

 private:
  Fn fn_ = nullptr;
};

}  // namespace qf
