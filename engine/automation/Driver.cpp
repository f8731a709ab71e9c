/*
 * Runs JSON commands, one per line, against the engine and writes one line of JSON for each. A
 * line goes from RunLines to ExecuteLine, which parses it, and on to Execute, which finds the
 * handler by "cmd" in a registry shared by the whole process. Handlers read their members through
 * CommandArgs, whose checks throw DriverError; Execute turns that into a failed answer, so a bad
 * command does not end the loop. Handlers may run frames through RunFrame, so game time can pass
 * inside a single command. A requested quit ends the reading of lines.
 */
#include "engine/automation/Driver.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cmath>
#include <istream>
#include <limits>
#include <map>
#include <ostream>

#include "engine/automation/DriverCommands.h"
#include "engine/core/Engine.h"
#include "engine/core/JsonGuard.h"
#include "engine/core/Log.h"
#include "engine/platform/Platform.h"
#include "engine/replay/Replay.h"
#include "engine/core/Service.h"

namespace qf {
namespace {

using json = nlohmann::json;

struct Entry {
  Driver::Handler handler;
  // Guards the built-in commands: RegisterCommand won't replace such an entry and
  // UnregisterCommand won't remove it.
  bool builtin = false;
};

// The commands registered stay for the process; a reset forgets a quit already sent.
struct Registry : Service<Registry, ServiceReset::Notify> {
  std::map<std::string, Entry, std::less<>> commands;
  bool quitSent = false;
  bool replayQuiet = false;
  // While set, the wait command runs up to this frame count instead of measuring its seconds.
  std::optional<int64_t> stopFrame;
  // Empty means that a frame is a plain Engine tick.
  std::function<void()> runFrame;
  Registry() {
    for (auto& [name, handler] : driver::BuiltinCommands()) commands[name] = Entry{std::move(handler), true};
  }
  void OnEngineReset() { quitSent = false; }
};

Registry& R() { return Registry::Get(); }

// Worded with its article to fit after "not " in the error messages.
std::string TypeOf(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::discarded: return "nothing";
    default: return "a number";
  }
}

// JSON's number format is short: 0.5 gives "0.5", where std::to_string would give "0.500000".
std::string Num(double v) {
  json j = v;
  return j.dump();
}

// Answers may carry text that came from anywhere (log lines, names, prefs): never let a bad byte
// turn an answer into an exception.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Puts "ok" first, which a dumped object would not do since its keys are sorted: true with
// {"frame":3} gives {"ok":true,"frame":3}. The body must not hold an "ok" of its own, or the key
// would appear twice.
std::string AnswerLine(bool ok, const json& body) {
  std::string out = ok ? "{\"ok\":true" : "{\"ok\":false";
  if (body.is_object() && !body.empty()) {
    std::string rest = Dump(body);
    out += ',';
    out.append(rest, 1, std::string::npos);  // drops the '{' of the body, keeps its '}'
  } else {
    out += '}';
  }
  return out;
}

}  // namespace

// --- arguments ---

CommandArgs::CommandArgs(const json& command, std::initializer_list<std::string_view> allowed) : cmd_(command) {
  // A misspelt member fails the command instead of being dropped silently. "cmd" and "id" pass
  // everywhere because Execute itself reads them.
  for (auto it = cmd_.begin(); it != cmd_.end(); ++it) {
    const std::string& key = it.key();
    if (key == "cmd" || key == "id") continue;
    bool known = false;
    for (auto a : allowed) known = known || a == key;
    if (!known) {
      std::string list;
      for (auto a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
      throw DriverError("unknown member '" + key + "' (" + cmd_.value("cmd", std::string()) + " takes " +
                        (list.empty() ? std::string("no arguments") : list) + ")");
    }
  }
}

bool CommandArgs::Has(const char* name) const {
  auto it = cmd_.find(name);
  // An explicit null counts as absent, here and in Require, so {"path": null} is the same as no
  // path.
  return it != cmd_.end() && !it->is_null();
}

const json& CommandArgs::Require(const char* name) const {
  auto it = cmd_.find(name);
  if (it == cmd_.end() || it->is_null()) throw DriverError(std::string("missing '") + name + "'");
  return *it;
}

std::string CommandArgs::String(const char* name) const {
  const json& v = Require(name);
  if (!v.is_string()) throw DriverError(std::string("'") + name + "' must be a string, not " + TypeOf(v));
  return v.get<std::string>();
}

std::optional<std::string> CommandArgs::OptString(const char* name) const {
  // Only absence gives nothing: a member that is present with the wrong type still throws. The
  // other Opt methods work the same way.
  if (!Has(name)) return std::nullopt;
  return String(name);
}

double CommandArgs::Number(const char* name, double min, double max) const {
  const json& v = Require(name);
  if (!v.is_number()) throw DriverError(std::string("'") + name + "' must be a number, not " + TypeOf(v));
  double d = v.get<double>();
  // NaN passes both range comparisons, so it needs the check of its own.
  if (!std::isfinite(d) || d < min || d > max)
    throw DriverError(std::string("'") + name + "' must be from " + Num(min) + " to " + Num(max) + ", not " + v.dump());
  return d;
}

std::optional<double> CommandArgs::OptNumber(const char* name, double min, double max) const {
  if (!Has(name)) return std::nullopt;
  return Number(name, min, max);
}

int64_t CommandArgs::Integer(const char* name, int64_t min, int64_t max) const {
  const json& v = Require(name);
  std::string range = " from " + std::to_string(min) + " to " + std::to_string(max);
  if (v.is_number_integer()) {
    // Read as signed, a larger value would wrap: 18446744073709551615 would come out as -1 and
    // could pass the range check.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      throw DriverError(std::string("'") + name + "' must be a whole number" + range + ", not " + v.dump());
    int64_t i = v.get<int64_t>();
    if (i < min || i > max)
      throw DriverError(std::string("'") + name + "' must be a whole number" + range + ", not " + v.dump());
    return i;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Whole numbers written as floats are taken, so 3.0 gives 3, while 2.5 falls through to the
    // error below.
    if (std::isfinite(d) && d == std::floor(d) && d >= static_cast<double>(min) && d <= static_cast<double>(max))
      return static_cast<int64_t>(d);
  }
  throw DriverError(std::string("'") + name + "' must be a whole number" + range + ", not " +
                    (v.is_number() ? v.dump() : TypeOf(v)));
}

std::optional<int64_t> CommandArgs::OptInteger(const char* name, int64_t min, int64_t max) const {
  if (!Has(name)) return std::nullopt;
  return Integer(name, min, max);
}

bool CommandArgs::Bool(const char* name) const {
  const json& v = Require(name);
  if (!v.is_boolean()) throw DriverError(std::string("'") + name + "' must be true or false, not " + TypeOf(v));
  return v.get<bool>();
}

std::optional<bool> CommandArgs::OptBool(const char* name) const {
  if (!Has(name)) return std::nullopt;
  return Bool(name);
}

Vector2 CommandArgs::Point(const char* name) const {
  const json& v = Require(name);
  // Beyond 1e9 nothing is on any screen, and a float could not hold it.
  auto finite = [](const json& n) { return n.is_number() && std::isfinite(n.get<double>()) && std::fabs(n.get<double>()) <= 1e9; };
  // The array and size tests must come first, since v[0] and v[1] may only be read when both
  // exist. The message uses Dump because the refused value may hold text with bad bytes.
  if (!v.is_array() || v.size() != 2 || !finite(v[0]) || !finite(v[1]))
    throw DriverError(std::string("'") + name + "' must be [x, y] in canvas units, not " + Dump(v));
  return {v[0].get<float>(), v[1].get<float>()};
}

GameObject* CommandArgs::Object(const char* name) const {
  std::string path = String(name);
  if (path.empty()) throw DriverError(std::string("'") + name + "' is empty");
  GameObject* go = Driver::FindObject(path);
  // The extra member reaches the answer through Execute, so a caller can test "object" for null
  // instead of reading the error text.
  if (!go) throw DriverError("no object at path '" + path + "'", json{{"object", nullptr}});
  return go;
}

// --- registry ---

bool Driver::RegisterCommand(const std::string& name, Handler handler) {
  if (name.empty() || !handler) return false;
  auto& cmds = R().commands;
  auto it = cmds.find(name);
  // A command registered earlier under the same name is replaced; a built-in one is kept and the
  // caller gets false.
  if (it != cmds.end() && it->second.builtin) return false;
  cmds[name] = Entry{std::move(handler), false};
  return true;
}

void Driver::UnregisterCommand(const std::string& name) {
  auto& cmds = R().commands;
  auto it = cmds.find(name);
  if (it != cmds.end() && !it->second.builtin) cmds.erase(it);
}

bool Driver::HasCommand(const std::string& name) { return R().commands.count(name) > 0; }

void Driver::QuitApp() {
  if (!R().quitSent) {
    // Set before the message goes out, so a QuitApp called while the game handles it does not send
    // a second one.
    R().quitSent = true;
    Engine::Get().SendApplicationQuit();
  }
  platform::Quit();
}

bool Driver::appQuitSent() { return R().quitSent; }

void Driver::SetFrameRunner(std::function<void()> runFrame) { R().runFrame = std::move(runFrame); }

void Driver::RunFrame() {
  // A runner takes the place of the tick, so it has to move the clock on itself: the wait command
  // loops until the frame count or the time has advanced.
  if (R().runFrame) R().runFrame();
  else Engine::Get().Tick();
}

bool Driver::replayQuiet() { return R().replayQuiet; }
void Driver::SetStopFrame(std::optional<int64_t> frame) { R().stopFrame = frame; }
std::optional<int64_t> Driver::stopFrame() { return R().stopFrame; }
void Driver::SetReplayQuiet(bool on) { R().replayQuiet = on; }

// --- objects ---

GameObject* Driver::FindObject(std::string_view path) {
  if (path.empty()) return nullptr;
  return GameObject::FindPath(path);
}

std::string Driver::PathOf(const GameObject* go) {
  std::string path = go->name();
  // Walks up to the root, putting each parent's name in front: "Button", then "Panel/Button", then
  // "Root/Panel/Button".
  for (Transform* t = go->transform()->parent(); t; t = t->parent()) path = t->gameObject()->name() + "/" + path;
  return path;
}

json Driver::DescribeObject(const GameObject* go, bool recursive) {
  json o = json::object();
  o["name"] = go->name();
  o["path"] = PathOf(go);
  o["instanceId"] = go->GetInstanceID();
  o["active"] = go->activeSelf();
  o["activeInHierarchy"] = go->activeInHierarchy();
  o["tag"] = go->tag();
  if (const RectTransform* rt = go->rectTransform()) {
    Rect w = rt->WorldRect();
    // The centre of the rectangle, not its corner: x 10 with width 100 gives 160 / 2 less 20, that
    // is 60.
    o["position"] = {w.x + w.width / 2, w.y + w.height / 2};
    o["size"] = {w.width, w.height};
  } else {
    Vector3 p = go->transform()->position();
    o["position"] = {p.x, p.y};
    o["size"] = nullptr;
  }
  json comps = json::array();
  for (const auto& c : go->components()) {
    json d = json::object();
    try {
      c->Describe(d);
    } catch (const std::exception& e) {
      // One failing component doesn't cost the whole answer; the members it wrote before the
      // exception stay beside the error.
      d["describeError"] = e.what();
    }
    // The steps below look up and set members by key, so a component that answered with another
    // kind of value is wrapped first.
    if (!d.is_object()) d = json{{"state", std::move(d)}};
    // "type" and "enabled" are the driver's; a component's own member of that name keeps its value
    // under the class's name: an Image's "type" (Simple, Sliced...) becomes "imageType".
    for (const char* key : {"type", "enabled"}) {
      auto it = d.find(key);
      if (it == d.end()) continue;
      std::string renamed = c->TypeName();
      if (!renamed.empty()) renamed[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(renamed[0])));
      renamed += static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
      renamed += key + 1;
      // The value is moved out before the erase, which makes the iterator invalid. An
      // AudioSource's own "enabled" would end up as "audioSourceEnabled".
      json v = std::move(*it);
      d.erase(it);
      d[renamed] = std::move(v);
    }
    d["type"] = c->TypeName();
    if (c->IsBehaviour()) d["enabled"] = c->enabled();
    comps.push_back(std::move(d));
  }
  o["components"] = std::move(comps);
  json children = json::array();
  Transform* t = go->transform();
  for (int i = 0; i < t->childCount(); ++i) {
    const GameObject* child = t->GetChild(i)->gameObject();
    // Without recursion the children are plain names, with it full objects of the same shape as
    // this one.
    if (recursive) children.push_back(DescribeObject(child, true));
    else children.push_back(child->name());
  }
  o["children"] = std::move(children);
  return o;
}

// --- execution ---

json Driver::Execute(const json& command) {
  ++commands_;
  json answer = json::object();
  bool ok = false;
  std::string error;
  if (!command.is_object()) {
    error = "a command is a JSON object, not " + TypeOf(command);
  } else if (auto cmd = command.find("cmd"); cmd == command.end()) {
    error = "missing 'cmd'";
  } else if (!cmd->is_string()) {
    error = "'cmd' must be a string, not " + TypeOf(*cmd);
  } else if (auto it = R().commands.find(cmd->get_ref<const std::string&>()); it == R().commands.end()) {
    error = "unknown command '" + cmd->get<std::string>() + "'";
  } else {
    Handler handler = it->second.handler;  // a handler may (un)register commands
    try {
      json body = handler(command);
      // An object becomes the answer itself, null leaves it empty, and any other value goes under
      // "value".
      if (body.is_object()) answer = std::move(body);
      else if (!body.is_null()) answer["value"] = std::move(body);
      ok = true;
    } catch (const DriverError& e) {
      error = e.what();
      if (e.extra().is_object()) answer = e.extra();
    } catch (const std::exception& e) {
      error = cmd->get<std::string>() + " failed: " + e.what();
      answer = json::object();
    } catch (...) {
      error = cmd->get<std::string>() + " failed";
      answer = json::object();
    }
  }
  if (command.is_object())
    if (auto id = command.find("id"); id != command.end()) answer["id"] = *id;
  if (!ok) {
    ++failed_;
    answer["error"] = error;
  }
  // Written last, so a member of that name from a handler can't contradict the outcome.
  answer["ok"] = ok;
  return answer;
}

std::string Driver::ExecuteLine(std::string_view line) {
  auto refuse = [&](const std::string& why) {
    // A refused line doesn't get to Execute, so it is counted here.
    ++commands_;
    ++failed_;
    return AnswerLine(false, json{{"error", why}});
  };
  // Deeper texts would overflow the stack in the parser's value, the answer's echo or the dump.
  if (JsonTooDeep(line)) return refuse("invalid JSON: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  // A recording keeps every command with its frame; its replay runs them again there.
  replay::Note("cmd", std::string(line));
  json command;
  try {
    command = json::parse(line);
  } catch (const std::exception& e) {
    // parse_error, but also out_of_range for a number beyond the double range (1e400).
    std::string why = e.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." -> the readable part
    if (auto p = why.find("] "); p != std::string::npos) why = why.substr(p + 2);
    return refuse("invalid JSON: " + why);
  }
  // Taken before the run because a command may run frames: a wait from frame 100 to 160 notes 100
  // as its start.
  const int64_t start = Time::frameCount();
  json answer = Execute(command);
  replay::Note("cmd_end", start);  // at the frame the command ended
  bool ok = answer["ok"].get<bool>();
  answer.erase("ok");
  return AnswerLine(ok, answer);
}

void Driver::RunLines(const std::function<bool(std::string&)>& next, std::ostream& out) {
  std::string line;
  // Quit is tested before the next line is fetched, so lines already waiting after a quit are not
  // run.
  while (!platform::QuitRequested() && next(line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    // Blank lines and # comments, indented or not, get no answer, so callers can't pair answers
    // with raw line numbers.
    if (start == std::string::npos || line[start] == '#') continue;
    out << ExecuteLine(line) << '\n';
    // A caller that waits for each answer before sending its next command would hang on buffered
    // output.
    out.flush();
  }
}

void Driver::Run(std::istream& in, std::ostream& out) {
  // getline blocks, so here a quit is noticed only between lines; the version below also sees one
  // while waiting for input.
  RunLines([&](std::string& line) { return static_cast<bool>(std::getline(in, line)); }, out);
}

void Driver::Run(int fd, std::ostream& out) {
  std::string buffer;
  bool eof = false;
  auto next = [&](std::string& line) {
    for (;;) {
      // One read may bring several lines or only part of one. Complete lines are served from the
      // buffer first, and the rest stays for the next call.
      if (auto nl = buffer.find('\n'); nl != std::string::npos) {
        line.assign(buffer, 0, nl);
        buffer.erase(0, nl + 1);
        return true;
      }
      // Checked only once no full line is left, so everything read before the end is still handed
      // out.
      if (eof) {
        if (buffer.empty()) return false;
        line.swap(buffer);  // a last line without its newline
        buffer.clear();
        return true;
      }
      if (platform::QuitRequested()) return false;
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 100);  // wakes up now and then to see a quit
      // An interrupted poll is simply tried again; other errors count as the end of input.
      if (r < 0 && errno != EINTR) eof = true;
      // A timeout goes back to the top, where the quit is checked.
      if (r <= 0) continue;
      char chunk[4096];
      ssize_t got = ::read(fd, chunk, sizeof chunk);
      // A read of 0 bytes is the end of input, while EINTR and EAGAIN only mean trying again.
      if (got > 0) buffer.append(chunk, static_cast<size_t>(got));
      else if (got == 0 || (errno != EINTR && errno != EAGAIN)) eof = true;
    }
  };
  RunLines(next, out);
}

}  // namespace qf
