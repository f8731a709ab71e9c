#pragma once
#include <string>

// Addresses of the game server. The base URL is a build setting (read on every use, so a loaded
// settings file takes effect at once).
class HttpConstant {
 public:
  // Scheme and host of the game server, no trailing '/'.
  static std::string BASE_URL();
  static inline const std::string BASE_KEY = "quillfern";
  static inline const std::string KEY_CONFIG = "config";
  static inline const std::string NUMBER = "numerical";
  static inline const std::string BNUMBER = "numericaltext";
};
