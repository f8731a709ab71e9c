#pragma once
#include <string>
#include <utility>
#include <vector>

#include "engine/automation/Driver.h"

namespace qf::driver {

// The commands every build has; the registry takes them in on first use.
std::vector<std::pair<std::string, Driver::Handler>> BuiltinCommands();

// click, drag and type over the UI event system; screenshot through the renderer.
void AddUiCommands(std::vector<std::pair<std::string, Driver::Handler>>& out);

// Frame count and game time, the common part of every answer that moved the clock.
nlohmann::json ClockState();

}  // namespace qf::driver
