#include <benchmark/benchmark.h>

#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/tween/Tween.h"

// One frame of the tween step with N endless transform tweens running (no allocation per frame).
static void BM_TweenFrame(benchmark::State& state) {
  qf::Engine::Reset();
  std::vector<qf::Transform*> ts;
  for (int i = 0; i < state.range(0); ++i) {
    auto* t = qf::GameObject::Create("t")->transform();
    qf::tween::LocalMove(t, {100, 50, 0}, 1.f + i % 7).SetLoops(-1, qf::LoopType::Yoyo).SetEase(qf::Ease::InOutSine);
    ts.push_back(t);
  }
  qf::Engine::Get().Tick();
  for (auto _ : state) {
    qf::tween::Update();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  qf::Engine::Reset();
}
BENCHMARK(BM_TweenFrame)->Arg(100)->Arg(1000);

BENCHMARK_MAIN();
