// The driver's cost per idle frame: the start scene stepped by the engine alone, against the same
// frames asked for through driver commands (parsing, clock answers). Compare items_per_second.
#include <benchmark/benchmark.h>

#include "engine/automation/Driver.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "game/startup/StartScene.h"

using namespace qf;

namespace {
void Fresh() {
  Log::SetEcho(false);
  Engine::Reset();
  Engine::Get().SetClock(std::make_unique<VirtualClock>());
  BuildStartScene();
  Engine::Get().Tick();  // starts done
}
}  // namespace

// Reference: the frame loop alone.
static void BM_EngineIdleFrame(benchmark::State& state) {
  Fresh();
  for (auto _ : state) Engine::Get().Tick();
  state.SetItemsProcessed(state.iterations());
  Engine::Reset();
}
BENCHMARK(BM_EngineIdleFrame);

// One frame per command: the command round trip dominates.
static void BM_DriverFramesCommand(benchmark::State& state) {
  Fresh();
  Driver driver;
  for (auto _ : state) benchmark::DoNotOptimize(driver.ExecuteLine(R"({"cmd":"frames","n":1})"));
  state.SetItemsProcessed(state.iterations());
  Engine::Reset();
}
BENCHMARK(BM_DriverFramesCommand);

// A minute of game time in one command: per frame this should match the engine alone.
static void BM_DriverWaitMinute(benchmark::State& state) {
  Fresh();
  Driver driver;
  for (auto _ : state) benchmark::DoNotOptimize(driver.ExecuteLine(R"({"cmd":"wait","seconds":60})"));
  state.SetItemsProcessed(state.iterations() * 3600);
  Engine::Reset();
}
BENCHMARK(BM_DriverWaitMinute)->Unit(benchmark::kMillisecond);

// A whole-scene dump, the heaviest read a test makes.
static void BM_DriverDump(benchmark::State& state) {
  Fresh();
  Driver driver;
  for (auto _ : state) benchmark::DoNotOptimize(driver.ExecuteLine(R"({"cmd":"dump"})"));
  Engine::Reset();
}
BENCHMARK(BM_DriverDump);

BENCHMARK_MAIN();
