// The program: options, runtime set-up, the start scene, then the headless or the window loop.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>

#include "engine/audio/Audio.h"
#include "engine/audio/Audio.h"
#include "engine/automation/Driver.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Random.h"
#include "engine/platform/Platform.h"
#include "engine/store/Prefs.h"
#include "game/frame/AppOptions.h"
#include "game/frame/StartScene.h"

namespace {

constexpr int kExitCannotStart = 1;
constexpr int kExitUsage = 2;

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

int RunHeadless(const AppOptions& o) {
  qf::Engine::Get().SetClock(std::make_unique<qf::VirtualClock>());
  qf::Audio::ForceSilent(true);  // the virtual clock runs faster than sound plays
  BuildStartScene();
  if (o.frames) RunFramesOrUntilQuit(*o.frames);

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

  if (!o.screenshot.empty()) {
    std::fprintf(stderr, "quillfern: --screenshot needs the renderer, which this build does not have yet\n");
    return kExitCannotStart;
  }
  return 0;
}

int RunWindow(const AppOptions&) {
  std::fprintf(stderr, "quillfern: this build has no window yet; run it with --headless\n");
  return kExitCannotStart;
}

}  // namespace

int main(int argc, char** argv) {
  AppOptionsResult parsed = ParseAppOptions(argc, argv);
  if (!parsed.run) {
    std::fputs(parsed.message.c_str(), parsed.exitCode == 0 ? stdout : stderr);
    return parsed.exitCode;
  }
  const AppOptions& o = parsed.options;
  if (o.autoplaySeconds) {
    std::fprintf(stderr, "quillfern: --autoplay is not available yet: the bot comes with the gameplay\n");
    return kExitUsage;
  }
  if (!o.headless && (o.drive || !o.script.empty())) return Usage("--drive and --script need --headless");
  if (o.headless && !o.frames && !o.drive && o.script.empty())
    return Usage("--headless needs something to run: --frames N, --drive or --script FILE");

  qf::Log::SetMainThread();
  std::string error;
  if (!PrepareRuntime(o, &error)) {
    std::fprintf(stderr, "quillfern: %s\n", error.c_str());
    return kExitCannotStart;
  }
  InstallSignals();
  uint32_t seed = SeedFrom(o);
  qf::Random::InitState(seed);
  qf::Log::Info("random seed " + std::to_string(seed));

  int code = o.headless ? RunHeadless(o) : RunWindow(o);

  qf::Driver::QuitApp();  // the quit hook, unless the driver's quit ran it already
  qf::Engine::Reset();
  qf::Audio::Shutdown();
  qf::Prefs::Close();
  return code;
}
