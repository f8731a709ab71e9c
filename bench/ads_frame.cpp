// What the ads cost a board frame: the main scene with 30 balls, one frame at a time, with the
// ad stand-in idle (banner up, ads loaded, no full-screen ad), with a full-screen ad on screen, and
// with the ad components taken out of the scene. The idle case against the one without ads is the
// price of a hidden overlay (nothing of it exists while hidden, so it should be noise).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/physics/Rigidbody2D.h"
#include "engine/store/Prefs.h"
#include "game/ads/AdManager.h"
#include "game/ads/ThreadManager.h"
#include "game/gameplay/ClassSphere.h"
#include "game/gameplay/Config.h"
#include "sdk/ads/AdMediation.h"
#include "bench/InGame.h"

namespace fs = std::filesystem;

namespace {

enum class Ads { Idle, Shown, None };

// The game in this process on the main scene, 30 balls placed on the board, ads loaded.
bool Board(const fs::path& data) {
  if (!bench::InGameOnMainScene(data)) return false;
  qf::Engine::Get().RunSeconds(8);  // SDK started, every slot loaded
  Config* c = Config::Instance();
  if (!c || !c->SphereParent) return false;
  for (int i = 0; i < 30; ++i) {
    float num = static_cast<float>(1 << (1 + i % 9));
    c->CreateSphere(c->SphereParent.get(), num, {-380.f + 130.f * (i % 6), -520.f + 125.f * (i / 6)},
                    ClassSphere::Type::nomal);
  }
  qf::Engine::Get().RunSeconds(3);  // the pile settles
  return qf::sdk::AdMediation::BannerShown();
}

void Frame(benchmark::State& state, Ads ads) {
  fs::path data = bench::FreshDir("ads");
  if (!Board(data)) {
    state.SkipWithError("the board with its ads did not come up");
    return;
  }
  if (ads == Ads::Shown) {
    qf::sdk::AdMediation::SetVideoSeconds(1e6);
    AdManager::Instance()->showRewardAd(nullptr);
    if (!qf::sdk::AdMediation::ShownAd()) state.SkipWithError("no video to show");
  } else if (ads == Ads::None) {
    qf::GameObject::DestroyImmediate(AdManager::Instance());
    qf::GameObject::DestroyImmediate(ThreadManager::Instance());
    qf::Engine::Get().Tick();
  }
  for (auto _ : state) qf::Engine::Get().Tick();
  qf::Engine::Reset();
  qf::Prefs::Close();
  fs::remove_all(data);
}

}  // namespace

static void BM_BoardFrameAdsIdle(benchmark::State& s) { Frame(s, Ads::Idle); }
static void BM_BoardFrameAdShown(benchmark::State& s) { Frame(s, Ads::Shown); }
static void BM_BoardFrameNoAds(benchmark::State& s) { Frame(s, Ads::None); }
BENCHMARK(BM_BoardFrameNoAds)->Iterations(3000)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_BoardFrameAdsIdle)->Iterations(3000)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_BoardFrameAdShown)->Iterations(3000)->Unit(benchmark::kMicrosecond)->Repetitions(3);

BENCHMARK_MAIN();
