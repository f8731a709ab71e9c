// Drawing a dialog-sized UI tree offscreen (software renderer): frames per second, and the pointer
// hit test over the same tree. A reference: the same tree walked for drawing order without drawing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/render/Renderer.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Effects.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/UITree.h"

using namespace qf;

namespace {
// `at` is in scene coordinates even for nested nodes: a ball's label passes the same point as the
// ball itself, not an offset from it. The parent is set first, so that the position is applied
// with the final parent in place.
GameObject* Node(const std::string& name, GameObject* parent, Vector2 at, Vector2 size) {
  auto* go = GameObject::Create(name, true);
  go->transform()->SetParent(parent->transform(), false);
  go->rectTransform()->setSizeDelta(size);
  go->transform()->setPosition({at.x, at.y, 0});
  return go;
}

// A board-like scene: background, 60 ball faces with labels, a dialog with sliced panels, buttons,
// a rich-text broadcast line and a particle burst.
void BuildTree() {
  // Each benchmark builds its own scene from a reset engine and resets it again at its end, so no
  // objects carry over from one run to the next.
  Engine::Reset();
  Log::SetEcho(false);
  auto* canvas = GameObject::Create("Canvas", true);
  canvas->rectTransform()->setSizeDelta({1080, 1920});
  canvas->rectTransform()->setAnchoredPosition({540, 960});
  canvas->AddComponent<Canvas>();
  canvas->AddComponent<GraphicRaycaster>();
  auto* bg = Node("BG", canvas, {540, 960}, {1080, 1920})->AddComponent<Image>();
  bg->SetSpritePath("Sprites/white");
  bg->setColor(Color::FromBytes(40, 60, 90));
  for (int i = 0; i < 60; ++i) {
    // Eight columns 120 apart and rows 130 apart: ball 59 is in column 3 of row 7, at (480, 1210).
    auto* ball = Node("Ball" + std::to_string(i), canvas, {120.f + (i % 8) * 120.f, 300.f + (i / 8) * 130.f}, {110, 110});
    auto* face = ball->AddComponent<Image>();
    face->SetSpritePath("Sprites/circle");
    // The red byte grows with the index but stays in range: the last ball gets 60 + 59 * 3 = 237.
    face->setColor(Color::FromBytes(static_cast<uint8_t>(60 + i * 3), 180, 120));
    auto* label = Node("InfoNum", ball, {120.f + (i % 8) * 120.f, 300.f + (i / 8) * 130.f}, {110, 60})->AddComponent<Text>();
    // Labels run from 2 to 2048 (2 << 10) and then repeat, so ball 11 shows 2 again; the texts
    // drawn have one to four digits.
    label->setText(std::to_string(2 << (i % 11)));
    label->setFontSize(40);
    label->setAlignment(TextAnchor::MiddleCenter);
  }
  auto* panel = Node("Panel", canvas, {540, 1200}, {900, 700});
  // The panel has a canvas of its own with an explicit sorting order, so the scene also exercises
  // nested canvases and not just one flat list.
  auto* pc = panel->AddComponent<Canvas>();
  pc->setOverrideSorting(true);
  pc->setSortingOrder(200);
  auto* pimg = panel->AddComponent<Image>();
  pimg->SetSpritePath("Sprites/rounded/32");
  pimg->setType(Image::Type::Sliced);
  for (int i = 0; i < 3; ++i) {
    auto* btn = Node("Btn_" + std::to_string(i), panel, {240.f + i * 300.f, 950}, {260, 110});
    auto* img = btn->AddComponent<Image>();
    img->SetSpritePath("Sprites/button");
    img->setType(Image::Type::Sliced);
    img->setColor(Color::FromBytes(250, 180, 40));
    auto* t = Node("Label", btn, {240.f + i * 300.f, 950}, {260, 110})->AddComponent<Text>();
    t->setText(i == 0 ? "领取" : i == 1 ? "Watch" : "关闭");
    t->setFontSize(44);
    t->setAlignment(TextAnchor::MiddleCenter);
    t->gameObject()->AddComponent<Outline>();
  }
  auto* news = Node("broadcast_Text", panel, {540, 1450}, {860, 80})->AddComponent<Text>();
  news->setText("恭喜ID<color=#62EE66>12345678</color>用户成功提现100元");
  news->setFontSize(40);
  auto* fx = Node("Burst", canvas, {540, 900}, {10, 10})->AddComponent<ParticleSystem>();
  fx->main().loop = true;
  fx->rateOverTime = 200;
  fx->Play();
  // Thirty frames let the looping burst emit before anything is timed. The measured loops don't
  // call RunFrames themselves.
  Engine::Get().RunFrames(30);
}
}  // namespace

// The two arguments are the output's width and height. The first frame and the optional screenshot
// come before the loop, so that neither counts in the time per frame.
static void BM_DrawFrameOffscreen(benchmark::State& state) {
  BuildTree();
  Renderer::Init(false, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  Renderer::DrawFrame();  // uploads and text textures made once
  if (const char* shot = std::getenv("QF_UI_BENCH_SHOT")) Renderer::Screenshot(shot);
  for (auto _ : state) Renderer::DrawFrame();
  // A rate counter is divided by the measured time: 120 iterations in 2 seconds report 60.
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  Renderer::Shutdown();
  Engine::Reset();
}
// The smaller size has a quarter of the larger one's pixels with the same scene, so comparing the
// two shows how much of the cost depends on pixels.
BENCHMARK(BM_DrawFrameOffscreen)->Args({540, 960})->Args({1080, 1920})->Unit(benchmark::kMillisecond);

// Rebuilds the order in full on every iteration, in one UITree that lives outside the loop;
// BM_DrawOrderKept is its counterpart for an unchanged scene.
static void BM_DrawOrderOnly(benchmark::State& state) {
  BuildTree();
  UITree tree;
  for (auto _ : state) {
    tree.Build();
    benchmark::DoNotOptimize(tree.items().data());
  }
  state.SetItemsProcessed(state.iterations());
  Engine::Reset();
}
BENCHMARK(BM_DrawOrderOnly);

// What a frame costs the kept tree when nothing structural changed: clips and opacities taken again.
static void BM_DrawOrderKept(benchmark::State& state) {
  BuildTree();
  UITree tree;
  tree.Build();
  for (auto _ : state) {
    tree.BuildIfChanged();
    benchmark::DoNotOptimize(tree.items().data());
  }
  state.SetItemsProcessed(state.iterations());
  Engine::Reset();
}
BENCHMARK(BM_DrawOrderKept);

static void BM_HitTest(benchmark::State& state) {
  BuildTree();
  float x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(EventSystem::RaycastTop({x, 1200}));
    // The pointer sweeps a horizontal line in steps of 7, so the hits vary along it. It reaches
    // 1085, just past the canvas width, before it goes back to 0.
    x = x > 1080 ? 0 : x + 7;
  }
  state.SetItemsProcessed(state.iterations());
  Engine::Reset();
}
BENCHMARK(BM_HitTest);

BENCHMARK_MAIN();
