/*
 * Draws small scenes with the real renderer into a 108 x 192 target and checks the colour of
 * single pixels, either from a saved screenshot or read straight back after a frame. The fixture
 * starts engine, renderer and root canvas for each test and takes them down in reverse. Canvas
 * coordinates count up from the bottom left while pixels count down from the top, so sample points
 * are divided by ten and flipped. A last test opens a window on SDL's dummy driver and follows
 * events from SDL's queue to a button click and the quit flag.
 */
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/render/Renderer.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Effects.h"
#include "engine/ui/Graphic.h"
#include "engine/platform/Platform.h"
#include "engine/ui/Mask.h"
#include "engine/ui/Widgets.h"
#include "support/EngineFixture.h"

using namespace qf;
namespace fs = std::filesystem;

namespace {
// Channels run from 0 to 255 and are signed, so the differences taken in Near can be negative.
struct Rgb {
  int r, g, b;
};

// Expects four bytes a pixel in the order red, green, blue, alpha, as Shoot delivers. Rows are
// stepped by pitch, which may exceed width times four. The coordinates must lie inside the
// surface.
Rgb At(SDL_Surface* s, int x, int y) {
  const auto* p = static_cast<const uint8_t*>(s->pixels) + static_cast<size_t>(y) * s->pitch + x * 4;
  return {p[0], p[1], p[2]};
}

::testing::AssertionResult Near(Rgb got, Rgb want, int tol = 8) {
  // Each channel is compared by itself. With a tolerance of 12, a wanted 128 accepts 116 to 140,
  // which leaves room for rounding in blending and for smoothed edges.
  if (std::abs(got.r - want.r) <= tol && std::abs(got.g - want.g) <= tol && std::abs(got.b - want.b) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << got.r << "," << got.g << "," << got.b << ") want (" << want.r << ","
                                       << want.g << "," << want.b << ")";
}
}  // namespace

class RenderTest : public EngineTest {
 protected:
  GameObject* canvas = nullptr;
  void SetUp() override {
    EngineTest::SetUp();
    // 108 x 192 pixels: one pixel is 10 canvas units.
    Renderer::Options o;
    o.width = 108;
    o.height = 192;
    // Black makes an expected {0, 0, 0} mean that nothing was drawn there.
    o.clearColor = Color::black();
    ASSERT_TRUE(Renderer::Init(o));
    canvas = GameObject::Create("Canvas", true);
    canvas->rectTransform()->setSizeDelta({1080, 1920});
    canvas->rectTransform()->setAnchoredPosition({540, 960});
    canvas->AddComponent<Canvas>();
  }
  void TearDown() override {
    // The renderer goes first, in the reverse order of SetUp, while the engine it was started on
    // is still up.
    Renderer::Shutdown();
    EngineTest::TearDown();
  }
  Image* Box(const char* name, Vector2 at, Vector2 size, Color c, GameObject* parent = nullptr) {
    auto* go = GameObject::Create(name, true);
    go->transform()->SetParent((parent ? parent : canvas)->transform(), false);
    go->rectTransform()->setSizeDelta(size);
    go->transform()->setPosition({at.x, at.y, 0});
    auto* img = go->AddComponent<Image>();
    img->setColor(c);
    return img;
  }
  // Saves a frame as PNG and loads it back in the layout At reads. Returns null if loading fails;
  // otherwise the caller must free the surface.
  SDL_Surface* Shoot(const char* name) {
    fs::path file = fs::path(QF_BINARY_DIR) / (std::string(name) + ".png");
    // Removes the picture of an earlier run, which could otherwise pass for the result of a failed
    // screenshot.
    fs::remove(file);
    EXPECT_TRUE(Renderer::Screenshot(file));
    SDL_Surface* raw = IMG_Load(file.c_str());
    EXPECT_NE(raw, nullptr) << IMG_GetError();
    if (!raw) return nullptr;
    // The conversion makes a new surface, so the loaded one can be freed right after it.
    SDL_Surface* s = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(raw);
    return s;
  }
};

TEST_F(RenderTest, ScreenshotShowsOrderGroupsRotationAndMasks) {
  const Color red{1, 0, 0, 1}, green{0, 1, 0, 1}, blue{0, 0, 1, 1};
  // Left half red; a blue square above it in the hierarchy but lifted by its own canvas order.
  auto* lifted = Box("Lifted", {300, 1500}, {200, 200}, blue);
  auto* cv = lifted->gameObject()->AddComponent<Canvas>();
  cv->setOverrideSorting(true);
  cv->setSortingOrder(3);
  // Created after the blue square and covering its place, so in plain sibling order it would hide
  // it.
  Box("Left", {270, 960}, {540, 1920}, red);
  // Green at half opacity through a group, over black on the right.
  auto* faded = Box("Faded", {800, 1500}, {200, 200}, green);
  faded->gameObject()->AddComponent<CanvasGroup>()->setAlpha(0.5f);
  // A thin bar turned upright.
  auto* bar = Box("Bar", {800, 800}, {400, 40}, Color::white());
  // The 400 x 40 bar now spans x 780 to 820 and y 600 to 1000: (800, 950) is inside it and (950,
  // 800), inside before the turn, is not.
  bar->transform()->setLocalEulerAngles({0, 0, 90});
  // A wide child clipped by a mask on the lower right.
  auto* clip = Box("Clip", {800, 300}, {200, 200}, Color::clear());
  clip->gameObject()->AddComponent<RectMask2D>();
  Box("Wide", {800, 300}, {1000, 100}, blue, clip->gameObject());
  // A sliced image keeps its corners rounded while stretched.
  auto* sliced = Box("Sliced", {800, 1100}, {300, 100}, Color::white());
  sliced->SetSpritePath("Sprites/rounded/24");
  sliced->setType(Image::Type::Sliced);

  SDL_Surface* s = Shoot("render_basic");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->w, 108);
  ASSERT_EQ(s->h, 192);
  // Canvas (300, 1500) becomes pixel (30, 42): 300 / 10 and (1920 - 1500) / 10.
  auto px = [](float cx, float cy) { return std::pair<int, int>{static_cast<int>(cx / 10), static_cast<int>((1920 - cy) / 10)}; };
  auto at = [&](float cx, float cy) {
    auto [x, y] = px(cx, cy);
    return At(s, x, y);
  };
  EXPECT_TRUE(Near(at(100, 500), {255, 0, 0}));
  EXPECT_TRUE(Near(at(300, 1500), {0, 0, 255})) << "own canvas order draws above the later sibling";
  EXPECT_TRUE(Near(at(800, 1500), {0, 128, 0}, 12)) << "group opacity";
  EXPECT_TRUE(Near(at(800, 950), {255, 255, 255})) << "upright bar, top end";
  EXPECT_TRUE(Near(at(950, 800), {0, 0, 0})) << "nothing left of the turned bar's old extent";
  EXPECT_TRUE(Near(at(800, 300), {0, 0, 255}));
  // The wide child reaches from x 300 to 1300, but the mask lets only 700 to 900 through.
  EXPECT_TRUE(Near(at(1000, 300), {0, 0, 0})) << "clipped by the mask";
  EXPECT_TRUE(Near(at(800, 1100), {255, 255, 255})) << "sliced centre";
  // The image begins at x 650 and ends at y 1150, so this point is two units inside the corner.
  // The wide tolerance allows for a smoothed edge.
  EXPECT_TRUE(Near(at(652, 1148), {0, 0, 0}, 40)) << "rounded corner";
  SDL_FreeSurface(s);
}

TEST_F(RenderTest, AShakeMovesTheWholePictureMasksIncludedUntilSetBack) {
  // A red box, and a blue one clipped by a mask to its left half.
  Box("Red", {300, 960}, {200, 200}, {1, 0, 0, 1});
  auto* clip = Box("Clip", {700, 960}, {200, 200}, Color::clear());
  clip->gameObject()->AddComponent<RectMask2D>();
  // Spans x 600 to 1000, of which the mask leaves 600 to 800; x 825 is therefore blue only once
  // the mask has moved.
  Box("Blue", {800, 960}, {400, 200}, {0, 0, 1, 1}, clip->gameObject());
  auto pixel = [](float cx, float cy) {
    Color c = Renderer::ReadPixel(static_cast<int>(cx / 10), static_cast<int>((1920 - cy) / 10));
    // ReadPixel gives channels from 0 to 1; adding 0.5 before the cut to int rounds to the nearest
    // value.
    return Rgb{static_cast<int>(c.r * 255 + 0.5f), static_cast<int>(c.g * 255 + 0.5f), static_cast<int>(c.b * 255 + 0.5f)};
  };
  Renderer::DrawFrame();
  EXPECT_TRUE(Near(pixel(395, 960), {255, 0, 0}));
  EXPECT_TRUE(Near(pixel(825, 960), {0, 0, 0})) << "clipped";

  Renderer::SetShake({50, -50});  // five pixels right and down
  Renderer::DrawFrame();
  // The red box moved from x 200 to 400 to x 250 to 450, and from y 860 to 1060 to y 810 to 1010.
  // The points below lie just inside and outside those edges.
  EXPECT_TRUE(Near(pixel(395 + 50, 960), {255, 0, 0}));
  EXPECT_TRUE(Near(pixel(205, 960), {0, 0, 0})) << "the left edge moved too";
  EXPECT_TRUE(Near(pixel(300, 1055 - 50), {255, 0, 0}));
  EXPECT_TRUE(Near(pixel(300, 1055), {0, 0, 0}));
  EXPECT_TRUE(Near(pixel(825, 960), {0, 0, 255})) << "the mask moves with what it clips";
  // The moved mask ends at x 850, so the child is still cut off beyond it.
  EXPECT_TRUE(Near(pixel(865, 960), {0, 0, 0}));

  Renderer::SetShake({});
  Renderer::DrawFrame();
  // Covered only while shaken: the offset must leave nothing behind once it is zero.
  EXPECT_TRUE(Near(pixel(445, 960), {0, 0, 0}));
  EXPECT_TRUE(Near(pixel(395, 960), {255, 0, 0}));
}

// The drawing keeps its walk of the scene between frames: every change of what is drawn, in what
// order and how opaque, must still show in the very next frame.
TEST_F(RenderTest, TheNextFrameShowsEveryChangeOfOrderActivityParentsAndGroups) {
  const Color red{1, 0, 0, 1}, green{0, 1, 0, 1};
  // Both boxes cover the centre of the canvas, so the one pixel sampled there tells which of them
  // is on top, or how they blend.
  Image* a = Box("A", {540, 960}, {400, 400}, red);
  Image* b = Box("B", {540, 960}, {400, 400}, green);
  auto* group = a->gameObject()->AddComponent<CanvasGroup>();
  auto* mask = a->gameObject()->AddComponent<Mask>();
  GameObject* lifted = GameObject::Create("Lifted", true);
  lifted->transform()->SetParent(canvas->transform(), false);
  auto* liftedCanvas = lifted->AddComponent<Canvas>();
  liftedCanvas->setOverrideSorting(true);
  // Starts out empty; it matters once B is moved below it, where its order decides whether B draws
  // before or after A.
  liftedCanvas->setSortingOrder(5);
  auto centre = [] {
    Renderer::DrawFrame();
    // Pixel (54, 96) is the canvas centre, (540, 960). Every call draws exactly one new frame
    // first.
    Color c = Renderer::ReadPixel(54, 96);
    return Rgb{static_cast<int>(c.r * 255 + 0.5f), static_cast<int>(c.g * 255 + 0.5f), static_cast<int>(c.b * 255 + 0.5f)};
  };
  ASSERT_TRUE(Near(centre(), {0, 255, 0})) << "the later sibling on top";
  struct Step {
    const char* change;
    std::function<void()> apply;
    Rgb want;
  };
  // The steps build on each other and cannot be reordered. By the time the group fades, for
  // example, A is above B, so half red over green gives {128, 128, 0}. Destroying A leaves a,
  // group and mask dangling, so no later step may use them. The last step also recolours B, since
  // a green centre would look the same as before.
  const Step steps[] = {
      {"sibling order", [&] { a->transform()->SetAsLastSibling(); }, {255, 0, 0}},
      {"deactivated", [&] { a->gameObject()->SetActive(false); }, {0, 255, 0}},
      {"active again", [&] { a->gameObject()->SetActive(true); }, {255, 0, 0}},
      {"new parent with a higher canvas order", [&] { b->transform()->SetParent(lifted->transform(), true); }, {0, 255, 0}},
      {"that canvas's order lowered", [&] { liftedCanvas->setSortingOrder(-1); }, {255, 0, 0}},
      {"group faded", [&] { group->setAlpha(0.5f); }, {128, 128, 0}},
      {"mask hides its own image", [&] { mask->showMaskGraphic = false; }, {0, 255, 0}},
      {"mask shows it again, group opaque", [&] { mask->showMaskGraphic = true; group->setAlpha(1); }, {255, 0, 0}},
      {"image switched off", [&] { a->setEnabled(false); }, {0, 255, 0}},
      {"image on, then destroyed", [&] { a->setEnabled(true); GameObject::DestroyImmediate(a->gameObject()); }, {0, 255, 0}},
      {"back under the first canvas", [&] { b->transform()->SetParent(canvas->transform(), true); b->setColor(red); }, {255, 0, 0}},
  };
  for (const Step& step : steps) {
    step.apply();
    EXPECT_TRUE(Near(centre(), step.want, 12)) << step.change;
  }
}

TEST_F(RenderTest, TextInLatinAndChineseAndEffects) {
  auto* go = GameObject::Create("Label", true);
  go->transform()->SetParent(canvas->transform(), false);
  go->rectTransform()->setSizeDelta({1000, 400});
  go->transform()->setPosition({540, 1500, 0});
  auto* text = go->AddComponent<Text>();
  text->setFontSize(200);
  text->setAlignment(TextAnchor::MiddleCenter);
  // Only the Latin letter is inside the colour tag, so the two glyphs can be told apart by colour
  // in the picture.
  text->setText("<color=#00FF00>W</color>汉");
  EXPECT_GT(text->preferredWidth(), 200);
  EXPECT_GT(text->preferredHeight(), 150);

  auto* fx = GameObject::Create("Burst", true);
  fx->transform()->SetParent(canvas->transform(), false);
  fx->transform()->setPosition({540, 400, 0});
  auto* ps = fx->AddComponent<ParticleSystem>();
  // Without speed or radius the particles stay at the emitter, and end factors of 1 keep them from
  // shrinking or fading, so the sample does not depend on their age.
  ps->main().startSpeed = {0, 0};
  ps->main().startSize = {300, 300};
  ps->main().startColor = {1, 0, 0, 1};
  ps->shape().radius = 0;
  ps->sizeOverLifetimeEnd = 1;
  ps->alphaOverLifetimeEnd = 1;
  ps->Play();
  EXPECT_GT(ps->particleCount(), 0);

  SDL_Surface* s = Shoot("render_text");
  ASSERT_NE(s, nullptr);
  int green = 0, white = 0;
  for (int y = 0; y < 192; ++y)
    for (int x = 0; x < 108; ++x) {
      Rgb c = At(s, x, y);
      // The label covers rows 22 to 62, so the limit of 80 keeps the burst out. Green must also be
      // low in red, or the white glyph would count too.
      if (y < 80 && c.g > 150 && c.r < 80) ++green;
      if (y < 80 && c.r > 150 && c.g > 150 && c.b > 150) ++white;
    }
  EXPECT_GT(green, 10) << "the marked-up Latin letter";
  EXPECT_GT(white, 10) << "the Chinese character in the label colour";
  // Row 152 is (1920 - 400) / 10, the centre of the burst.
  EXPECT_TRUE(Near(At(s, 54, 152), {255, 0, 0}, 60)) << "particle centre";
  SDL_FreeSurface(s);

  // A new renderer (fonts and textures made again) draws the same label.
  Renderer::Shutdown();
  Renderer::Options o;
  o.width = 108;
  o.height = 192;
  o.clearColor = Color::black();
  // TearDown shuts down this second renderer, as the first is already gone.
  ASSERT_TRUE(Renderer::Init(o));
  Renderer::DrawFrame();
  int again = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 108; ++x) {
      Color c = Renderer::ReadPixel(x, y);
      // The same thresholds as for the screenshot, scaled from 0 to 1 up to 255; each match adds
      // 1. The counts must agree exactly, so both loops have to cover the same rows.
      again += c.g * 255 > 150 && c.r * 255 < 80;
    }
  EXPECT_EQ(again, green);
}

TEST_F(RenderTest, MissingFontIsLoggedAndTheOtherStandsIn) {
  // Set before the label is made, so that both measuring and drawing have to do without this font.
  Renderer::SetFontPaths("/nonexistent/latin.ttf", "");
  auto* go = GameObject::Create("Label", true);
  go->transform()->SetParent(canvas->transform(), false);
  go->rectTransform()->setSizeDelta({1000, 400});
  go->transform()->setPosition({540, 960, 0});
  auto* text = go->AddComponent<Text>();
  text->setFontSize(200);
  text->setText("AB");
  EXPECT_GT(text->preferredWidth(), 100);
  SDL_Surface* s = Shoot("render_fallback_font");
  ASSERT_NE(s, nullptr);
  int lit = 0;
  // Rows 60 to 129 take in the whole label, which is 400 high around y 960 and so covers rows 76
  // to 116.
  for (int y = 60; y < 130; ++y)
    for (int x = 0; x < 108; ++x) lit += At(s, x, y).r > 128;
  EXPECT_GT(lit, 10);
  SDL_FreeSurface(s);
  // The paths belong to the renderer as a whole, not to this test, so a usable one is set for the
  // tests that follow.
  Renderer::SetFontPaths("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "");
}

TEST_F(RenderTest, RadialFillAndTrail) {
  // A quarter filled clockwise from the top (Radial360, origin Top): the top-right quadrant only.
  auto* dial = Box("Dial", {540, 1400}, {400, 400}, Color::white());
  dial->setType(Image::Type::Filled);
  dial->setFillMethod(Image::FillMethod::Radial360);
  dial->setFillOrigin(2);
  dial->setFillAmount(0.25f);
  // A trail dragged from left to right over a second.
  auto* head = GameObject::Create("Head", true);
  head->transform()->SetParent(canvas->transform(), false);
  auto* trail = head->AddComponent<TrailRenderer>();
  // Longer than the drag itself, so the first points have not yet expired when the picture is
  // taken.
  trail->time = 2;
  trail->startWidth = trail->endWidth = 100;
  trail->startColor = trail->endColor = {0, 1, 0, 1};
  // One step per engine tick carries the head from x 200 to 800 at y 400. At width 100 the trail
  // covers y 350 to 450, so a sample at y 600 misses it.
  for (int i = 0; i <= 60; ++i) {
    head->transform()->setPosition({200.f + i * 10.f, 400, 0});
    Engine::Get().Tick();
  }
  EXPECT_GT(trail->positionCount(), 10);

  SDL_Surface* s = Shoot("render_fill_trail");
  ASSERT_NE(s, nullptr);
  auto at = [&](float cx, float cy) { return At(s, static_cast<int>(cx / 10), static_cast<int>((1920 - cy) / 10)); };
  EXPECT_TRUE(Near(at(640, 1500), {255, 255, 255})) << "top right is filled";
  EXPECT_TRUE(Near(at(440, 1500), {0, 0, 0})) << "top left is not";
  EXPECT_TRUE(Near(at(640, 1300), {0, 0, 0})) << "bottom right is not";
  EXPECT_TRUE(Near(at(500, 400), {0, 255, 0}, 40)) << "along the trail";
  EXPECT_TRUE(Near(at(500, 600), {0, 0, 0})) << "beside the trail";
  SDL_FreeSurface(s);
}

// Uses no fixture, so it resets the engine and shuts the renderer down itself.
TEST(WindowTest, EventsBecomePointerInjectionsAndCloseQuits) {
  qf::Engine::Reset();
  // The dummy video driver and the software renderer: the offscreen driver's EGL probing keeps
  // allocations past exit, which the leak checker reports.
  SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
  // Driver choices are read when SDL sets up video and the renderer, so both must come before
  // Init.
  SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
  ASSERT_TRUE(Renderer::Init(true, 540, 960)) << SDL_GetError();
  auto* canvas = GameObject::Create("Canvas", true);
  canvas->rectTransform()->setSizeDelta({1080, 1920});
  canvas->rectTransform()->setAnchoredPosition({540, 960});
  canvas->AddComponent<Canvas>();
  // The click is expected to reach the button through this hit test, not by a direct call.
  canvas->AddComponent<GraphicRaycaster>();
  auto* btn = GameObject::Create("Btn", true);
  btn->transform()->SetParent(canvas->transform(), false);
  btn->rectTransform()->setSizeDelta({200, 200});
  btn->transform()->setPosition({800, 400, 0});
  btn->AddComponent<Image>();
  auto* button = btn->AddComponent<Button>();
  int clicks = 0;
  button->onClick.AddUnbound([&] { ++clicks; });
  Engine::Get().Tick();  // the Draw phase keeps the pixel mapping current

  ASSERT_EQ(EventSystem::screen().windowWidth, 540);
  // The window is half the canvas size, so (800, 400) lands near (400, 760) counted from the top.
  // The button is 100 pixels wide there, so cutting the position to whole pixels cannot miss it.
  Vector2 px = EventSystem::screen().CanvasToPixel({800, 400});
  for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
    SDL_Event e{};
    e.type = type;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = static_cast<int>(px.x);
    e.button.y = static_cast<int>(px.y);
    // SDL copies the event into its queue, so the local may go out of scope. Press and release are
    // both waiting when PumpEvents runs, and together make one click.
    SDL_PushEvent(&e);
  }
  // Clears any earlier request, so that the flag checked below can only come from the SDL_QUIT
  // event.
  platform::ResetQuit();
  Renderer::PumpEvents();
  EXPECT_EQ(clicks, 1);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  Renderer::PumpEvents();
  EXPECT_TRUE(platform::QuitRequested());
  // The flag is process-wide and must not stay set for later tests.
  platform::ResetQuit();
  EXPECT_GT(Renderer::framesDrawn(), 0);
  Renderer::Shutdown();
  qf::Engine::Reset();
}
