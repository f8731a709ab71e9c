// The program: options, runtime set-up, the start scene, then the headless or the window loop.
#include <unistd.h>

#include <SDL.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "engine/audio/Audio.h"
#include "engine/automation/Driver.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Random.h"
#include "engine/platform/Platform.h"
#include "engine/render/Renderer.h"
#include "engine/store/Prefs.h"
#include "game/startup/AppOptions.h"
#include "game/settings/BuildSettings.h"
#include "game/startup/StartScene.h"
#include "game/startup/AutoPlay.h"

namespace {

constexpr int kExitCannotStart = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoDisplay = 3;  // scripts/play.sh then runs the headless demo

// An interrupt or terminate ends the game as a window close does: the quit hook runs.
void OnSignal(int) { qf::platform::Quit(); }

void InstallSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking read of the driver's input returns and the run ends
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

uint32_t SeedFrom(const AppOptions& o) {
  if (o.seed) return static_cast<uint32_t>(*o.seed ^ (*o.seed >> 32));
  return std::random_device{}();
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "quillfern: %s\nTry 'quillfern --help' for the list of options.\n", message.c_str());
  return kExitUsage;
}

void RunFramesOrUntilQuit(int n) {
  for (int i = 0; i < n && !qf::platform::QuitRequested(); ++i) qf::Engine::Get().Tick();
}

constexpr int kHeadlessWidth = 540, kHeadlessHeight = 960;  // half the reference canvas

int RunHeadless(const AppOptions& o) {
  qf::Engine::Get().SetClock(std::make_unique<qf::VirtualClock>());
  qf::Audio::ForceSilent(true);  // the virtual clock runs faster than sound plays
  // Offscreen: nothing is drawn until a screenshot is asked for.
  int w = o.windowWidth > 0 ? o.windowWidth : kHeadlessWidth, h = o.windowHeight > 0 ? o.windowHeight : kHeadlessHeight;
  if (!qf::Renderer::Init(false, w, h)) qf::Log::Warning("No offscreen renderer: screenshots will fail");
  qf::platform::SetScreenSize(w, h);
  BuildStartScene();
  if (o.frames) RunFramesOrUntilQuit(*o.frames);
  if (o.autoplaySeconds) {
    AutoPlay::Start({.seconds = *o.autoplaySeconds, .report = true, .visitMenus = true});
    while (!AutoPlay::finished() && !qf::platform::QuitRequested()) qf::Engine::Get().Tick();
  }

  if (o.drive || !o.script.empty()) {
    qf::Driver driver;
    if (o.drive) {
      driver.Run(STDIN_FILENO, std::cout);
    } else {
      std::ifstream in(o.script);
      if (!in) {
        std::fprintf(stderr, "quillfern: cannot read the script file '%s'\n", o.script.c_str());
        return kExitCannotStart;
      }
      driver.Run(in, std::cout);
      qf::Log::Info("script " + o.script.string() + ": " + std::to_string(driver.commandsRun()) + " commands, " +
                    std::to_string(driver.commandsFailed()) + " failed");
    }
  }

  if (!o.screenshot.empty() && qf::platform::InDataDir(o.screenshot)) {
    std::fprintf(stderr, "quillfern: the screenshot '%s' is inside the data directory; it goes elsewhere\n",
                 o.screenshot.c_str());
    return kExitCannotStart;
  }
  if (!o.screenshot.empty() && !qf::Renderer::Screenshot(o.screenshot)) {
    std::fprintf(stderr, "quillfern: the screenshot '%s' could not be written\n", o.screenshot.c_str());
    return kExitCannotStart;
  }
  return 0;
}

// The reference canvas (1080 x 1920) scaled to fit the usable part of the screen.
std::pair<int, int> FittedWindowSize() {
  SDL_Rect usable{0, 0, 0, 0};
  bool known = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  if (known) {
    known = SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  if (!known) return {kHeadlessWidth, kHeadlessHeight};
  double scale = std::min({1.0, 0.9 * usable.w / 1080.0, 0.9 * usable.h / 1920.0});
  return {std::max(180, static_cast<int>(1080 * scale)), std::max(320, static_cast<int>(1920 * scale))};
}

// Starts SDL's video with a real display, or says why there is none. Without one SDL quietly falls
// back to its offscreen driver, and the window game would run unseen until killed. The probing of
// the drivers that fail prints its own lines (Wayland's, X's); they go to the debug log.
bool OpenDisplay(std::string* why) {
  qf::platform::StderrCapture quiet;
  bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  std::string error = ok ? "" : SDL_GetError();
  qf::platform::LogCapturedLines("video", quiet.Finish());
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  const char* driver = ok ? SDL_GetCurrentVideoDriver() : nullptr;
  bool fallback = driver && (SDL_strcasecmp(driver, "offscreen") == 0 || SDL_strcasecmp(driver, "dummy") == 0) &&
                  !(asked && SDL_strcasecmp(asked, driver) == 0);
  if (ok && !fallback) return true;
  if (ok) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  if (x && *x) *why = std::string("the display DISPLAY=") + x + " does not answer";
  else if (wl && *wl) *why = std::string("the display WAYLAND_DISPLAY=") + wl + " does not answer";
  else *why = "DISPLAY is not set";
  if (!error.empty()) *why += " (" + error + ")";
  return false;
}

int RunWindow(const AppOptions& o) {
  std::string why;
  if (!OpenDisplay(&why)) {
    std::fprintf(stderr,
                 "quillfern: no display to open the window on: %s. For a game without a window run "
                 "'quillfern --headless --autoplay 120 --screenshot end.png' (scripts/play.sh does so by itself).\n",
                 why.c_str());
    return kExitNoDisplay;
  }
  struct VideoRef {  // the reference taken by OpenDisplay; the renderer holds its own
    ~VideoRef() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
  } videoRef;
  auto [w, h] = o.windowWidth > 0 ? std::pair{o.windowWidth, o.windowHeight} : FittedWindowSize();
  qf::Engine::Get().SetClock(std::make_unique<qf::RealClock>());
  if (!qf::Renderer::Init(true, w, h)) {
    std::fprintf(stderr, "quillfern: cannot open the window: %s\n", SDL_GetError());
    return kExitCannotStart;
  }
  qf::platform::SetScreenSize(w, h);
  BuildStartScene();
  if (o.autoplaySeconds) AutoPlay::Start({.seconds = *o.autoplaySeconds, .visitMenus = true});

  // 60 frames a second. The present may already wait for vsync; the pacing sleeps off what is left
  // of the frame, so the rate holds with or without it.
  using Clock = std::chrono::steady_clock;
  constexpr auto kFrame = std::chrono::nanoseconds(1'000'000'000 / 60);
  auto next = Clock::now();
  for (int64_t frames = 0; !o.frames || frames < *o.frames; ++frames) {
    qf::Renderer::PumpEvents();
    if (qf::platform::QuitRequested()) break;
    qf::Engine::Get().Tick();
    if (qf::platform::QuitRequested() || (o.autoplaySeconds && AutoPlay::finished())) break;
    next += kFrame;
    auto now = Clock::now();
    if (next > now) std::this_thread::sleep_until(next);
    else if (now - next > 4 * kFrame) next = now;  // after a stall, do not race to catch up
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  AppOptionsResult parsed = ParseAppOptions(argc, argv);
  if (!parsed.run) {
    std::fputs(parsed.message.c_str(), parsed.exitCode == 0 ? stdout : stderr);
    return parsed.exitCode;
  }
  const AppOptions& o = parsed.options;
  if (!o.headless && (o.drive || !o.script.empty())) return Usage("--drive and --script need --headless");
  if (o.headless && !o.frames && !o.drive && o.script.empty() && !o.autoplaySeconds)
    return Usage("--headless needs something to run: --frames N, --drive, --script FILE or --autoplay SECONDS");

  qf::Log::SetMainThread();
  qf::Log::SetEchoLevel(DefaultLogLevel(o));
  std::string error;
  if (!PrepareRuntime(o, &error)) {
    std::fprintf(stderr, "quillfern: %s\n", error.c_str());
    return kExitCannotStart;
  }
  InstallSignals();
  uint32_t seed = SeedFrom(o);
  qf::Random::InitState(seed);
  qf::Log::Info("random seed " + std::to_string(seed));

  qf::Renderer::SetFontPaths(BuildSettings::Str("font_latin"), BuildSettings::Str("font_cjk"));

  int code = o.headless ? RunHeadless(o) : RunWindow(o);

  qf::Driver::QuitApp();  // the quit hook, unless the driver's quit ran it already
  qf::Engine::Reset();
  qf::Renderer::Shutdown();
  qf::Audio::Shutdown();
  qf::Prefs::Close();
  return code;
}
