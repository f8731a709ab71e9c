/*
 * Supplies the server's base URL from the build setting on each call.
 */
#include "game/net/HttpConstant.h"

#include "game/settings/BuildSettings.h"

std::string HttpConstant::BASE_URL() { return BuildSettings::Str("server_base_url"); }
