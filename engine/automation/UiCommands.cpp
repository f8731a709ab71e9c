// Pointer, keyboard and screenshot commands: real presses, moves and releases through the event
// system, so whatever covers a control (a mask, a dialog) takes the press as it would take a finger.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engine/automation/DriverCommands.h"
#include "engine/core/Engine.h"
#include "engine/platform/Platform.h"
#include "engine/render/Renderer.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Widgets.h"

namespace qf::driver {
namespace {

using json = nlohmann::json;

json PathOrNull(const GameObject* go) { return go ? json(Driver::PathOf(go)) : json(nullptr); }

// A control the pointer can reach: shown, with a rectangle on the canvas.
GameObject* Reachable(const CommandArgs& a, const char* member) {
  GameObject* go = a.Object(member);
  if (!go->activeInHierarchy()) throw DriverError("object '" + a.String(member) + "' is not active");
  if (!go->rectTransform()) throw DriverError("object '" + a.String(member) + "' has no rect transform");
  return go;
}

Vector2 CentreOf(const GameObject* go) {
  Rect w = go->rectTransform()->WorldRect();
  return {w.x + w.width / 2, w.y + w.height / 2};
}

json Click(const json& cmd) {
  CommandArgs a(cmd, {"path", "at"});
  if (a.Has("path") == a.Has("at")) throw DriverError("click takes either 'path' or 'at'");
  GameObject* target = a.Has("path") ? Reachable(a, "path") : nullptr;
  Vector2 at = target ? CentreOf(target) : a.Point("at");
  GameObject* hit = EventSystem::RaycastTop(at);
  json out{{"at", {at.x, at.y}}, {"hit", PathOrNull(hit)}};
  if (target) out["onTarget"] = hit && hit->transform()->IsChildOf(target->transform());
  EventSystem::PointerDown(at);
  EventSystem::PointerUp(at);
  return out;
}

json Drag(const json& cmd) {
  CommandArgs a(cmd, {"from", "to", "seconds"});
  Vector2 from = a.Point("from"), to = a.Point("to");
  double seconds = a.OptNumber("seconds", 0, 60).value_or(0.25);
  int frames = std::max(1, static_cast<int>(std::lround(seconds * 60)));
  GameObject* hit = EventSystem::RaycastTop(from);
  Engine& e = Engine::Get();
  EventSystem::PointerDown(from);
  for (int i = 1; i <= frames && !platform::QuitRequested(); ++i) {
    EventSystem::PointerMove(Vector2::Lerp(from, to, static_cast<float>(i) / static_cast<float>(frames)));
    e.Tick();
  }
  bool dragged = EventSystem::pointer().dragging;
  EventSystem::PointerUp(to);
  json out = ClockState();
  out["hit"] = PathOrNull(hit);
  out["dragged"] = dragged;
  return out;
}

json Type(const json& cmd) {
  CommandArgs a(cmd, {"path", "text", "clear", "submit"});
  GameObject* go = Reachable(a, "path");
  std::string text = a.String("text");
  bool clear = a.OptBool("clear").value_or(false);
  bool submit = a.OptBool("submit").value_or(true);
  auto* field = go->GetComponent<InputField>();
  if (!field || !field->isActiveAndEnabled())
    throw DriverError("object '" + a.String("path") + "' has no enabled InputField");
  if (!field->IsInteractable()) throw DriverError("input field '" + a.String("path") + "' is not interactable");
  // Focus as a tap would, then the keys.
  field->ActivateInputField();
  if (clear)
    for (size_t n = InputField::Utf8Length(field->text()); n > 0 && !field->text().empty(); --n)
      EventSystem::KeyBackspace();
  EventSystem::TypeText(text);
  if (submit) EventSystem::KeySubmit();
  return json{{"text", field->text()}, {"focused", field->isFocused()}};
}

// Headless, this is the one time a frame is drawn.
json Screenshot(const json& cmd) {
  CommandArgs a(cmd, {"file"});
  const std::string name = a.String("file");
  if (name.empty()) throw DriverError("'file' is empty");
  // The system would stop the name at the first NUL and write another file than the one asked for.
  if (name.find('\0') != std::string::npos) throw DriverError("'file' contains a NUL character");
  std::filesystem::path file = name;
  if (platform::InDataDir(file))
    throw DriverError("'" + file.string() + "' is inside the data directory; a screenshot goes elsewhere");
  std::error_code ec;
  std::filesystem::path dir = file.parent_path();
  if (!dir.empty() && !std::filesystem::is_directory(dir, ec))
    throw DriverError("no directory '" + dir.string() + "' for the screenshot");
  if (!Renderer::ready() && !Renderer::Init(false, 540, 960)) throw DriverError("the renderer cannot start");
  if (!Renderer::Screenshot(file)) throw DriverError("the screenshot '" + file.string() + "' could not be written");
  return json{{"file", file.string()}, {"width", Renderer::width()}, {"height", Renderer::height()}};
}

}  // namespace

// Frame figures over the last frames (Engine::kFrameSamples): how long a frame took and how far
// apart frames started, as median, 99th percentile and maximum in milliseconds, and the renderer.
json Stats(const json& cmd) {
  CommandArgs a(cmd, {});
  auto figures = [](std::vector<double> v) {
    if (v.empty()) return json{{"count", 0}};
    std::sort(v.begin(), v.end());
    auto at = [&](double p) { return v[static_cast<size_t>(std::lround(p * static_cast<double>(v.size() - 1)))]; };
    return json{{"count", v.size()}, {"p50_ms", at(0.5)}, {"p99_ms", at(0.99)}, {"max_ms", v.back()}};
  };
  Engine& e = Engine::Get();
  json frame = figures(e.FrameTimesMs());
  json interval = figures(e.FrameIntervalsMs());
  json out{{"frames", Time::frameCount()}, {"frames_drawn", Renderer::framesDrawn()}, {"frame", frame},
           {"interval", interval}};
  // On the virtual clock frames run back to back: a rate means something only in a window.
  if (Renderer::windowed() && interval.value("p50_ms", 0.0) > 0) out["fps"] = 1000.0 / interval["p50_ms"].get<double>();
  if (Renderer::ready()) {
    out["renderer"] = Renderer::rendererName();
    out["windowed"] = Renderer::windowed();
    out["size"] = {Renderer::width(), Renderer::height()};
    out["drawn_at"] = {Renderer::drawWidth(), Renderer::drawHeight()};
  } else {
    out["renderer"] = nullptr;
  }
  return out;
}

void AddUiCommands(std::vector<std::pair<std::string, Driver::Handler>>& out) {
  out.emplace_back("stats", Stats);
  out.emplace_back("click", Click);
  out.emplace_back("drag", Drag);
  out.emplace_back("type", Type);
  out.emplace_back("screenshot", Screenshot);
}

}  // namespace qf::driver
