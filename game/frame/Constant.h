#pragma once
#include <string>

#include "game/settings/BuildSettings.h"

// Web pages of the game, from the build settings.
struct Constant {
  static std::string URL_PRIVACY() { return BuildSettings::Str("privacy_url"); }
  static std::string URL_USER_AGREEMENT() { return BuildSettings::Str("terms_url"); }
};
