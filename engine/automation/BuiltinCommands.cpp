#include <chrono>
#include <cmath>
#include <limits>

#include "engine/automation/DriverCommands.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/platform/Platform.h"
#include "engine/store/Prefs.h"

namespace qf::driver {
namespace {

using json = nlohmann::json;

constexpr double kMaxWaitSeconds = 24 * 3600.0;
constexpr int64_t kMaxFrames = 24 * 3600 * 60;
constexpr double kTimeEps = 1e-6;  // sums of frame steps land a hair short of a computed target

// Frames stop early when the game asks to quit: nothing after a quit may run the scene on.
json RunFrames(int64_t n) {
  for (int64_t i = 0; i < n && !platform::QuitRequested(); ++i) Driver::RunFrame();
  return ClockState();
}

// Waits are in unscaled seconds of the virtual clock, so a wait ends even while the game's time
// scale is 0 (a frozen board); the answer tells the game time reached.
// On a real clock (the window) the wait is in seconds of the wall: frame steps are capped after a
// stall, so the frame clock may fall behind it.
json RunSeconds(double seconds) {
  if (auto stop = Driver::stopFrame()) {
    while (Time::frameCount() < *stop && !platform::QuitRequested()) Driver::RunFrame();
    return ClockState();
  }
  if (!Engine::Get().clock().IsVirtual()) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
      Driver::RunFrame();
    } while (std::chrono::steady_clock::now() < end && !platform::QuitRequested());
    return ClockState();
  }
  double end = Time::unscaledTime() + seconds;
  do {
    Driver::RunFrame();
  } while (Time::unscaledTime() + kTimeEps < end && !platform::QuitRequested());
  return ClockState();
}

json Wait(const json& cmd) {
  CommandArgs a(cmd, {"seconds"});
  double s = a.Number("seconds", 0, kMaxWaitSeconds);
  if (s <= 0) return ClockState();
  return RunSeconds(s);
}

json Frames(const json& cmd) {
  CommandArgs a(cmd, {"n"});
  return RunFrames(a.Integer("n", 0, kMaxFrames));
}

json Find(const json& cmd) {
  CommandArgs a(cmd, {"path"});
  return json{{"object", Driver::DescribeObject(a.Object("path"), false)}};
}

json Dump(const json& cmd) {
  CommandArgs a(cmd, {"path"});
  if (a.Has("path")) return json{{"object", Driver::DescribeObject(a.Object("path"), true)}};
  json roots = json::array();
  for (const auto& root : Engine::Get().roots()) roots.push_back(Driver::DescribeObject(root.get(), true));
  return json{{"roots", std::move(roots)}};
}

void RequirePrefs() {
  if (!Prefs::IsOpen()) throw DriverError("the settings store is not open");
}

json PrefsCmd(const json& cmd) {
  CommandArgs a(cmd, {});
  RequirePrefs();
  return json{{"prefs", Prefs::Dump()}};
}

json SetPref(const json& cmd) {
  CommandArgs a(cmd, {"key", "type", "value"});
  std::string key = a.String("key");
  if (key.empty()) throw DriverError("'key' is empty");
  std::string type = a.String("type");
  if (type != "int" && type != "float" && type != "string")
    throw DriverError("'type' must be \"int\", \"float\" or \"string\", not \"" + type + "\"");
  RequirePrefs();
  json value;
  if (type == "int") {
    int v = static_cast<int>(a.Integer("value", std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    Prefs::SetInt(key, v);
    value = Prefs::GetInt(key);
  } else if (type == "float") {
    double max = std::numeric_limits<float>::max();
    float v = static_cast<float>(a.Number("value", -max, max));
    Prefs::SetFloat(key, v);
    value = Prefs::GetFloat(key);
  } else {
    std::string v = a.String("value");
    Prefs::SetString(key, v);
    value = Prefs::GetString(key);
  }
  return json{{"key", key}, {"type", type}, {"value", value}};
}

json Pause(const json& cmd) {
  CommandArgs a(cmd, {"flag"});
  bool flag = a.Bool("flag");
  Engine::Get().SendApplicationPause(flag);
  return json{{"paused", flag}};
}

json Quit(const json& cmd) {
  CommandArgs a(cmd, {});
  Driver::QuitApp();
  json out = ClockState();
  out["quit"] = true;
  return out;
}

json LogCmd(const json& cmd) {
  CommandArgs a(cmd, {"since", "max"});
  auto since = static_cast<uint64_t>(a.OptInteger("since", 0, std::numeric_limits<int64_t>::max()).value_or(0));
  auto max = static_cast<size_t>(a.OptInteger("max", 1, 100000).value_or(10000));
  json lines = json::array();
  for (const auto& l : Log::Since(since, max))
    lines.push_back(json{{"seq", l.seq}, {"type", LogTypeName(l.type)}, {"text", l.text}});
  return json{{"lines", std::move(lines)}, {"last", Log::LastSeq()}};
}

}  // namespace

json ClockState() {
  return json{{"frame", Time::frameCount()}, {"time", Time::time()}, {"unscaledTime", Time::unscaledTime()}};
}

std::vector<std::pair<std::string, Driver::Handler>> BuiltinCommands() {
  std::vector<std::pair<std::string, Driver::Handler>> out{
      {"wait", Wait},       {"frames", Frames}, {"find", Find}, {"dump", Dump}, {"prefs", PrefsCmd},
      {"set_pref", SetPref}, {"pause", Pause},  {"quit", Quit}, {"log", LogCmd},
  };
  AddUiCommands(out);
  return out;
}

}  // namespace qf::driver
