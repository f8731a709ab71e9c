#pragma once
// Until the engine log is available to this layer, warnings and errors go to standard error.
#include <cstdio>
#include <string_view>

namespace qf::detail {
inline void LogWarning(std::string_view msg) {
  std::fprintf(stderr, "[warning] %.*s\n", static_cast<int>(msg.size()), msg.data());
}
inline void LogError(std::string_view msg) {
  std::fprintf(stderr, "[error] %.*s\n", static_cast<int>(msg.size()), msg.data());
}
}  // namespace qf::detail
