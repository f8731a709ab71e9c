// The frame loop's own cost: an idle scene of a few hundred objects with behaviours, and routines.
#include <benchmark/benchmark.h>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"

using namespace qf;

namespace {
class Idle : public Component {
  QF_COMPONENT_TYPE(Idle)
 public:
  int n = 0;
  void Update() override { ++n; }
};

Routine Waiter() {
  for (;;) co_await WaitForSeconds(0.25);
}

void BuildScene(int objects) {
  Engine::Reset();
  Log::SetEcho(false);
  for (int i = 0; i < objects; ++i) {
    auto* go = GameObject::Create("o" + std::to_string(i), true);
    auto* c = go->AddComponent<Idle>();
    if (i % 10 == 0) c->StartCoroutine(Waiter());
  }
}
}  // namespace

static void BM_IdleFrame(benchmark::State& state) {
  BuildScene(static_cast<int>(state.range(0)));
  for (auto _ : state) Engine::Get().Tick();
  state.SetItemsProcessed(state.iterations());
  Engine::Reset();
}
BENCHMARK(BM_IdleFrame)->Arg(100)->Arg(500);

BENCHMARK_MAIN();
