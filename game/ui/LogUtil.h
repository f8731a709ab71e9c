#pragma once
#include <atomic>
#include <charconv>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/core/FloatChars.h"
#include "engine/core/Log.h"

// Values as the game writes them into log lines and texts: numbers in their shortest form.
template <class V>
std::string ToText(const V& v) {
  if constexpr (std::is_same_v<V, bool>) {
    return v ? "True" : "False";
  } else if constexpr (std::is_floating_point_v<V>) {
    char buf[64];
    auto r = qf::ToChars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
  } else if constexpr (std::is_arithmetic_v<V>) {
    return std::to_string(v);
  } else if constexpr (std::is_convertible_v<V, std::string_view>) {
    return std::string(std::string_view(v));
  } else {
    std::ostringstream os;
    os << v;
    return os.str();
  }
}

// The tagged debug log: tag + ">>>>" + message, under one switch. The SDK's threads log too, so
// the switch is atomic.
class LogUtil {
 public:
  static inline std::atomic<bool> isLog{true};
  template <class M>
  static void D(std::string_view tag, const M& msg) {
    if (isLog.load(std::memory_order_relaxed)) qf::Log::Debug(std::string(tag) + ">>>>" + ToText(msg));
  }
  template <class M>
  static void Error(std::string_view tag, const M& msg) {
    if (isLog.load(std::memory_order_relaxed)) qf::Log::Error(std::string(tag) + ">>>>" + ToText(msg));
  }
  static void setLogDebug(bool log) { isLog.store(log, std::memory_order_relaxed); }
};
