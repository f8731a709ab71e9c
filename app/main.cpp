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
#include <sstream>
#include <utility>

#include <poll.h>

#include "app/Recording.h"
#include "engine/audio/Audio.h"
#include "engine/automation/Driver.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Random.h"
#include "engine/platform/Platform.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Resources.h"
#include "engine/replay/Replay.h"
#include "engine/store/Prefs.h"
#include "game/dialogs/DialogPictures.h"
#include "game/startup/AppOptions.h"
#include "game/settings/BuildSettings.h"
#include "game/startup/StartScene.h"
#include "game/startup/AutoPlay.h"

namespace {

using json = nlohmann::json;

constexpr int kExitCannotStart = 1;
constexpr int kExitNoDisplay = 3;  // scripts/play.sh then runs the headless demo
constexpr int kExitReplayDiffers = 4;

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

void RunFramesOrUntilQuit(int n) {
  for (int i = 0; i < n && !qf::platform::QuitRequested(); ++i) qf::Engine::Get().Tick();
}

constexpr int kHeadlessWidth = 540, kHeadlessHeight = 960;  // half the reference canvas

void LogScriptEnd(const AppOptions& o, const qf::Driver& driver) {
  qf::Log::Info("script " + o.script.string() + ": " + std::to_string(driver.commandsRun()) + " commands, " +
                std::to_string(driver.commandsFailed()) + " failed");
}

// Every run keeps its recording in memory for a bug report; --record writes it to a file too.
bool StartRecording(const AppOptions& o, uint32_t seed) {
  std::string error;
  if (!qf::replay::StartRecording(recording::Header(o, seed), o.recordFile, &error)) {
    std::fprintf(stderr, "quillfern: %s\n", error.c_str());
    return false;
  }
  if (!o.recordFile.empty()) qf::Log::Info("recording to " + o.recordFile.string());
  return true;
}

// The bot's start is an input of the run: a replay starts it at the same frame.
void StartBot(const AutoPlay::Options& bot) {
  qf::replay::Note("bot", {{"seconds", bot.seconds}, {"report", bot.report}, {"visitMenus", bot.visitMenus}});
  AutoPlay::Start(bot);
}

int RunHeadless(const AppOptions& o, uint32_t seed) {
  qf::Engine::Get().SetClock(std::make_unique<qf::VirtualClock>());
  qf::Audio::ForceSilent(true);  // the virtual clock runs faster than sound plays
  // Offscreen: nothing is drawn until a screenshot is asked for.
  int w = o.windowWidth > 0 ? o.windowWidth : kHeadlessWidth, h = o.windowHeight > 0 ? o.windowHeight : kHeadlessHeight;
  if (!qf::Renderer::Init(false, w, h)) qf::Log::Warning("No offscreen renderer: screenshots will fail");
  qf::platform::SetScreenSize(w, h);
  if (!StartRecording(o, seed)) return kExitCannotStart;
  BuildStartScene();
  if (o.frames) RunFramesOrUntilQuit(*o.frames);
  if (o.autoplaySeconds) {
    StartBot({.seconds = *o.autoplaySeconds, .report = true, .visitMenus = true});
    while (!AutoPlay::finished() && !qf::platform::QuitRequested()) qf::Engine::Get().Tick();
  }
  // The build's bake (tools/bake_sprites.cmake): the art of dialogs the bot never opened too.
  // QF_BAKE_SPRITES names a file of further paths, one a line (those the code names).
  if (const char* bake = std::getenv("QF_BAKE_SPRITES"); bake && *bake) {
    std::vector<std::string> named;
    std::ifstream list(bake);
    for (std::string line; std::getline(list, line);)
      if (!line.empty()) named.push_back(line);
    dialog_pictures::Register();
    qf::Resources::DrawEveryGenerator(named);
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
      LogScriptEnd(o, driver);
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

// Commands read without blocking the window: a line of standard input when one is ready, or the
// next of the script. At the end of the input the run ends, as headless.
class WindowCommands {
 public:
  explicit WindowCommands(const AppOptions& o) : drive_(o.drive), script_(o.script) {
    if (!script_.empty()) file_.open(script_);
  }
  bool active() const { return drive_ || !script_.empty(); }
  bool ok() const { return script_.empty() || static_cast<bool>(file_); }
  bool ended() const { return ended_; }

  // Runs every command that is ready now; the commands themselves may run frames.
  void RunReady(qf::Driver& driver) {
    std::string line;
    while (!ended_ && !qf::platform::QuitRequested() && Next(line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t at = line.find_first_not_of(" \t");
      if (at == std::string::npos || line[at] == '#') continue;
      std::cout << driver.ExecuteLine(line) << '\n';
      std::cout.flush();
    }
  }

 private:
  bool Next(std::string& line) {
    if (!script_.empty()) {
      if (std::getline(file_, line)) return true;
      ended_ = true;
      return false;
    }
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        line.assign(buffer_, 0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      if (eof_) {
        ended_ = true;
        if (buffer_.empty()) return false;
        line.swap(buffer_);
        buffer_.clear();
        return true;
      }
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return false;  // nothing ready: the frame goes on
      char chunk[4096];
      ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (got > 0) buffer_.append(chunk, static_cast<size_t>(got));
      else if (got == 0 || (errno != EINTR && errno != EAGAIN)) eof_ = true;
    }
  }

  bool drive_;
  std::filesystem::path script_;
  std::ifstream file_;
  std::string buffer_;
  bool eof_ = false, ended_ = false;
};

int RunWindow(const AppOptions& o, uint32_t seed) {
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
  WindowCommands commands(o);
  if (!commands.ok()) {
    std::fprintf(stderr, "quillfern: cannot read the script file '%s'\n", o.script.c_str());
    return kExitCannotStart;
  }
  auto [w, h] = o.windowWidth > 0 ? std::pair{o.windowWidth, o.windowHeight} : FittedWindowSize();
  qf::Engine::Get().SetClock(std::make_unique<qf::RealClock>());
  if (!qf::Renderer::Init(true, w, h)) {
    std::fprintf(stderr, "quillfern: cannot open the window: %s\n", SDL_GetError());
    return kExitCannotStart;
  }
  qf::platform::SetScreenSize(w, h);
  if (!StartRecording(o, seed)) return kExitCannotStart;
  BuildStartScene();
  if (o.autoplaySeconds) StartBot({.seconds = *o.autoplaySeconds, .visitMenus = true});

  // 60 frames a second. The present may already wait for vsync; the pacing sleeps off what is left
  // of the frame, so the rate holds with or without it. Driver commands that wait run these same
  // frames, so the window stays live and every frame is drawn.
  using Clock = std::chrono::steady_clock;
  constexpr auto kFrame = std::chrono::nanoseconds(1'000'000'000 / 60);
  auto next = Clock::now();
  auto frame = [&] {
    qf::Renderer::PumpEvents();
    if (qf::platform::QuitRequested()) return;
    qf::Engine::Get().Tick();
    next += kFrame;
    auto now = Clock::now();
    if (next > now) std::this_thread::sleep_until(next);
    else next = now;  // a late frame moves the schedule: the frames after it do not race to catch up
  };
  qf::Driver::SetFrameRunner(frame);
  qf::Driver driver;
  for (int64_t frames = 0; !o.frames || frames < *o.frames; ++frames) {
    if (commands.active()) {
      commands.RunReady(driver);
      if (commands.ended() || qf::platform::QuitRequested()) break;
    }
    frame();
    if (qf::platform::QuitRequested() || (o.autoplaySeconds && AutoPlay::finished())) break;
  }
  qf::Driver::SetFrameRunner(nullptr);
  if (!o.script.empty()) LogScriptEnd(o, driver);
  return 0;
}

// Plays a recording back headless: its start, then its inputs at their frames, to its end frame.
int RunReplay(const AppOptions& o) {
  std::string error;
  auto rec = qf::replay::Load(o.replayFile, &error);
  if (!rec) {
    std::fprintf(stderr, "quillfern: %s\n", error.c_str());
    return kExitCannotStart;
  }
  bool applied = false;
  try {
    applied = recording::ApplyHeader(rec->header, o, &error);
  } catch (const std::exception& e) {
    error = std::string("the recording's header is damaged: ") + e.what();
  }
  if (!applied) {
    std::fprintf(stderr, "quillfern: %s: %s\n", o.replayFile.c_str(), error.c_str());
    return kExitCannotStart;
  }
  const json& hdr = rec->header;
  qf::Random::InitState(hdr.value("seed", 0u));
  qf::Engine::Get().SetClock(std::make_unique<qf::VirtualClock>());
  qf::Audio::ForceSilent(true);
  int w = kHeadlessWidth, h = kHeadlessHeight;
  if (hdr.contains("window") && hdr["window"].is_array() && hdr["window"].size() == 2) {
    w = std::max(16, hdr["window"][0].get<int>());
    h = std::max(16, hdr["window"][1].get<int>());
  }
  if (!qf::Renderer::Init(false, w, h)) qf::Log::Warning("No offscreen renderer: screenshots will fail");
  qf::platform::SetScreenSize(w, h);
  const int64_t end = rec->end.value("f", int64_t{0});
  qf::replay::StartReplay(std::move(*rec));
  qf::Driver::SetReplayQuiet(true);
  qf::Log::Info("replaying " + o.replayFile.string() + " (" + std::to_string(end) + " frames) in " +
                qf::platform::DataDir().string());
  BuildStartScene();
  qf::Driver driver;
  while (!qf::platform::QuitRequested()) {
    for (const json& bot : qf::replay::Due("bot"))
      AutoPlay::Start({.seconds = bot.value("seconds", 0.0), .report = false, .visitMenus = bot.value("visitMenus", false)});
    // The answers come out as the recorded run gave them, so the two can be compared line by line.
    bool ran = false;
    for (const json& line : qf::replay::Due("cmd")) {
      auto end = qf::replay::Next("cmd_end");
      qf::Driver::SetStopFrame(end ? std::optional<int64_t>(end->value("f", int64_t{0})) : std::nullopt);
      std::cout << driver.ExecuteLine(line.get<std::string>()) << '\n';
      qf::Driver::SetStopFrame(std::nullopt);
      ran = true;
      if (qf::platform::QuitRequested()) break;
    }
    if (ran) continue;  // the commands may have moved the clock to the next ones
    if (qf::Time::frameCount() >= end) break;
    qf::Engine::Get().Tick();
  }
  return 0;
}

}  // namespace

// A replay's data directory starts empty: a new temporary one, or the one given if it is empty.
bool PrepareReplayDataDir(AppOptions& o) {
  std::string error;
  if (o.dataDir.empty()) {
    auto dir = recording::MakeReplayDataDir(&error);
    if (!dir) {
      std::fprintf(stderr, "quillfern: %s\n", error.c_str());
      return false;
    }
    o.dataDir = *dir;
    return true;
  }
  std::error_code ec;
  if (std::filesystem::exists(o.dataDir, ec) && !std::filesystem::is_empty(o.dataDir, ec)) {
    std::fprintf(stderr, "quillfern: a replay needs an empty data directory; '%s' is not empty\n", o.dataDir.c_str());
    return false;
  }
  return true;
}

// The outcome of a replay: a line on standard error for people, a JSON line on standard output for
// tools.
int ReportReplay(const AppOptions& o) {
  bool same = qf::replay::FinishReplay();
  json out{{"replay", same ? "same" : "differs"}, {"frames", qf::Time::frameCount()},
           {"dataDir", qf::platform::DataDir().string()}};
  if (auto d = qf::replay::firstDifference()) {
    out["frame"] = d->frame;
    out["what"] = d->what;
    std::fprintf(stderr, "quillfern: the replay of %s differs from the recording first at frame %lld: %s\n",
                 o.replayFile.c_str(), static_cast<long long>(d->frame), d->what.c_str());
  } else {
    std::fprintf(stderr, "quillfern: the replay of %s is the same as the recording to its end (frame %lld)\n",
                 o.replayFile.c_str(), static_cast<long long>(qf::Time::frameCount()));
  }
  std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
  return same ? 0 : kExitReplayDiffers;
}

int main(int argc, char** argv) {
  AppOptionsResult parsed = ParseAppOptions(argc, argv);
  if (!parsed.run) {
    std::fputs(parsed.message.c_str(), parsed.exitCode == 0 ? stdout : stderr);
    return parsed.exitCode;
  }
  AppOptions& o = parsed.options;
  const bool replay = !o.replayFile.empty();

  qf::Log::SetMainThread();
  qf::Log::SetEchoLevel(DefaultLogLevel(o));
  if (replay && !PrepareReplayDataDir(o)) return kExitCannotStart;
  std::string error;
  if (!PrepareRuntime(o, &error)) {
    std::fprintf(stderr, "quillfern: %s\n", error.c_str());
    return kExitCannotStart;
  }
  InstallSignals();
  recording::InstallBugReports();
  uint32_t seed = SeedFrom(o);
  qf::Random::InitState(seed);
  if (!replay) qf::Log::Info("random seed " + std::to_string(seed));

  qf::Renderer::SetFontPaths(setting::font_latin(), setting::font_cjk());

  int code = replay ? RunReplay(o) : o.headless ? RunHeadless(o, seed) : RunWindow(o, seed);
  bool replayed = replay && code == 0;

  qf::Driver::QuitApp();  // the quit hook, unless the driver's quit ran it already
  if (replayed) code = ReportReplay(o);
  else qf::replay::FinishRecording();
  if (!o.screenshot.empty() && replayed && !qf::Renderer::Screenshot(o.screenshot))
    std::fprintf(stderr, "quillfern: the screenshot '%s' could not be written\n", o.screenshot.c_str());
  qf::Engine::Reset();
  qf::Renderer::Shutdown();
  qf::Audio::Shutdown();
  qf::Prefs::Close();
  return code;
}
