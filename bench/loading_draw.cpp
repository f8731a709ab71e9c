// Drawing the real loading scene offscreen: frames per second at half and full reference size.
// The game starts as the program does (settings, a fresh data directory, the start scene) and
// runs until the loading scene is shown; then only drawing is timed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/render/Renderer.h"
#include "game/startup/AppOptions.h"
#include "game/startup/StartScene.h"

using namespace qf;

namespace {
bool StartGame(std::string* error) {
  static std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qf-bench-load-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const char* argv[] = {"quillfern", "--headless", "--frames", "1", "--data-dir", dir.c_str()};
  AppOptionsResult parsed = ParseAppOptions(6, const_cast<char**>(argv));
  if (!parsed.run) {
    *error = parsed.message;
    return false;
  }
  if (!PrepareRuntime(parsed.options, error)) return false;
  Engine::Reset();
  BuildStartScene();
  for (int i = 0; i < 10 && !GameObject::FindIncludingInactive("Scene_Load"); ++i) Engine::Get().Tick();
  if (!GameObject::FindIncludingInactive("Scene_Load")) {
    *error = "the loading scene did not show";
    return false;
  }
  return true;
}
}  // namespace

static void BM_DrawLoadingScene(benchmark::State& state) {
  Log::SetEcho(false);
  std::string error;
  if (!StartGame(&error) || !Renderer::Init(false, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))) {
    state.SkipWithError(error.empty() ? "renderer unavailable" : error.c_str());
    return;
  }
  for (auto _ : state) Renderer::DrawFrame();
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  Renderer::Shutdown();
  Engine::Reset();
}
BENCHMARK(BM_DrawLoadingScene)->Args({540, 960})->Args({1080, 1920})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
