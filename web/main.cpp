// The game in a browser page. The page (index.html, pre.js) has mounted the browser's storage at
// /data and read it back before this runs; each frame is one call from the browser's animation
// loop (emscripten_set_main_loop), so nothing here may block.
#include <emscripten.h>
#include <emscripten/html5.h>

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/automation/Driver.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Random.h"
#include "engine/platform/Platform.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Resources.h"
#include "game/startup/AppOptions.h"
#include "game/settings/BuildSettings.h"
#include "game/startup/StartScene.h"

namespace {

// The value of ?name=... in the page's address, or "".
EM_JS(char*, qf_query_param, (const char* name), {
  const v = new URLSearchParams(location.search).get(UTF8ToString(name));
  return v === null ? 0 : allocateUTF8(v);
});

std::string QueryParam(const char* name) {
  char* v = qf_query_param(name);
  if (!v) return "";
  std::string s(v);
  std::free(v);
  return s;
}

void PageMessage(const std::string& text) {
  EM_ASM({ if (Module.qfMessage) Module.qfMessage(UTF8ToString($0)); }, text.c_str());
}

// The reference server's address from the page's "server" parameter: scheme, host and port only,
// so the text can go into the settings file as one value and nothing else.
bool UsableServer(const std::string& s) {
  size_t rest = s.rfind("http://", 0) == 0 ? 7 : s.rfind("https://", 0) == 0 ? 8 : 0;
  if (rest == 0 || s.size() == rest || s.size() > 200) return false;
  for (size_t i = rest; i < s.size(); ++i) {
    char c = s[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

// The bundled development settings with the server keys pointed at `server`.
std::string SettingsFor(const std::string& server) {
  std::ifstream in("/config/quillfern.conf");
  std::stringstream out;
  std::string line;
  while (std::getline(in, line)) {
    auto key = line.substr(0, line.find('='));
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (!server.empty() && key == "server_base_url") line = "server_base_url = " + server;
    else if (!server.empty() && key == "adplatform_endpoint") line = "adplatform_endpoint = " + server + "/adplatform";
    else if (!server.empty() && key == "day_clock_sites") line = "day_clock_sites = " + server + "/";
    else if (key == "font_latin") line = "font_latin = /fonts/latin.ttf";
    else if (key == "font_cjk") line = "font_cjk = /fonts/cjk.ttf";
    out << line << "\n";
  }
  return out.str();
}

// Copies /data to the browser's storage after writes; one copy at a time.
EM_JS(void, qf_save_data, (), {
  if (Module.qfSaveData) Module.qfSaveData();
});

int64_t g_frames = 0;
double g_frameMsTotal = 0;
bool g_announced = false;

void Frame() {
  if (qf::platform::QuitRequested()) {
    // The settings dialog's quit. A page cannot close its tab: the quit hook saves the board, the
    // files are copied, the game stops and the page says so.
    qf::Driver::QuitApp();
    qf::platform::TakeDataChanged();
    qf_save_data();
    emscripten_cancel_main_loop();
    EM_ASM({ if (Module.qfEnded) Module.qfEnded(); });
    return;
  }
  const double start = emscripten_get_now();
  qf::Renderer::PumpEvents();
  qf::Engine::Get().Tick();
  ++g_frames;
  if (!g_announced && qf::Renderer::framesDrawn() > 0) {
    g_announced = true;
    EM_ASM({ if (Module.qfFirstFrame) Module.qfFirstFrame(); });
  }
  if (qf::platform::TakeDataChanged()) qf_save_data();
  g_frameMsTotal += emscripten_get_now() - start;
}

EM_BOOL OnVisibility(int, const EmscriptenVisibilityChangeEvent* e, void*) {
  // A hidden tab is the phone's background: the game saves its board, then the files are copied.
  qf::Engine::Get().SendApplicationPause(e->hidden != 0);
  if (e->hidden) qf_save_data();
  return EM_FALSE;
}

// Fits the 9:16 canvas into the page, in device pixels.
void FitToPage() {
  double cssW = 0, cssH = 0;
  emscripten_get_element_css_size("#page", &cssW, &cssH);
  if (cssW <= 0 || cssH <= 0) return;
  double dpr = emscripten_get_device_pixel_ratio();
  double scale = std::min(cssW / 1080.0, cssH / 1920.0);
  int w = std::max(90, static_cast<int>(1080 * scale * dpr)), h = std::max(160, static_cast<int>(1920 * scale * dpr));
  qf::Renderer::SetSize(w, h);
  qf::platform::SetScreenSize(w, h);
  emscripten_set_element_css_size("#canvas", w / dpr, h / dpr);
}

EM_BOOL OnResize(int, const EmscriptenUiEvent*, void*) {
  FitToPage();
  return EM_FALSE;
}

}  // namespace

// Called by the page when the player leaves: the quit hook saves what is left.
extern "C" EMSCRIPTEN_KEEPALIVE void qf_page_hide() {
  qf::Engine::Get().SendApplicationPause(true);
  qf_save_data();
}

// The driver's reading and steering commands, for the browser tests and testers (the page must be
// opened with ?drive=1). Commands that step frames or wait are left out: the browser runs the frames.
extern "C" EMSCRIPTEN_KEEPALIVE const char* qf_drive(const char* line) {
  static std::string answer;
  static const bool allowed = QueryParam("drive") == "1";
  if (!allowed) return "{\"ok\":false,\"error\":\"open the page with ?drive=1 to drive it\"}";
  static qf::Driver driver;
  nlohmann::json cmd = nlohmann::json::parse(line, nullptr, false);
  static const std::set<std::string> kCommands = {"find", "dump", "board", "dialog", "log", "prefs",
                                                  "set_pref", "spawn", "attribution", "ads"};
  if (!cmd.is_object() || !cmd.contains("cmd") || !cmd["cmd"].is_string() || !kCommands.count(cmd["cmd"].get<std::string>())) {
    answer = "{\"ok\":false,\"error\":\"not a command the page takes\"}";
    return answer.c_str();
  }
  answer = driver.ExecuteLine(line);
  return answer.c_str();
}

// Figures for the page and the browser tests: frames run and balls on the board.
extern "C" EMSCRIPTEN_KEEPALIVE double qf_frames() { return static_cast<double>(g_frames); }
extern "C" EMSCRIPTEN_KEEPALIVE double qf_frame_ms_total() { return g_frameMsTotal; }

int main() {
  std::string server = QueryParam("server");
  if (!server.empty() && !UsableServer(server)) {
    PageMessage("The server address in the page's address is not usable (" + server.substr(0, 80) +
                "); the built-in one is used.");
    server.clear();
  }
  {
    std::ofstream conf("/tmp/quillfern-web.conf");
    conf << SettingsFor(server);
  }
  qf::Resources::SetRoot("/assets/Resources");

  std::vector<std::string> args = {"quillfern", "--data-dir", "/data/quillfern", "--settings", "/tmp/quillfern-web.conf"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  AppOptionsResult parsed = ParseAppOptions(static_cast<int>(argv.size()), argv.data());
  if (!parsed.run) {
    PageMessage("The game cannot start: " + parsed.message);
    return 1;
  }
  const AppOptions& o = parsed.options;
  qf::Log::SetMainThread();
  qf::Log::SetEchoLevel(DefaultLogLevel(o));
  std::string error;
  if (!PrepareRuntime(o, &error)) {
    PageMessage("The game cannot start: " + error);
    return 1;
  }
  uint32_t seed = std::random_device{}();
  qf::Random::InitState(seed);
  qf::Renderer::SetFontPaths(BuildSettings::Str("font_latin"), BuildSettings::Str("font_cjk"));

  qf::Engine::Get().SetClock(std::make_unique<qf::RealClock>());
  if (!qf::Renderer::Init(true, 540, 960)) {
    PageMessage(std::string("This browser cannot draw the game (WebGL is off or missing): ") + SDL_GetError());
    return 1;
  }
  FitToPage();
  BuildStartScene();
  emscripten_set_visibilitychange_callback(nullptr, EM_FALSE, OnVisibility);
  emscripten_set_resize_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, OnResize);
  // 0: the browser's own frame rate (requestAnimationFrame); the real clock measures the frames.
  emscripten_set_main_loop(Frame, 0, false);
  return 0;
}
