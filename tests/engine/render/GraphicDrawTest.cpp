// What the graphics draw, through a recording backend instead of SDL: the seam a phone or GPU
// backend plugs into.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/render/GraphicDraw.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Graphic.h"
#include "engine/ui/Mask.h"
#include "engine/ui/UITree.h"
#include "support/EngineFixture.h"

using namespace qf;

namespace {

// Keeps every call; one pixel is ten canvas units (a 108 x 192 target).
class RecordingPainter final : public render::Painter {
 public:
  struct Quad {
    Vertex v[4];
    bool upright;
    Tex tex;
  };
  std::vector<Quad> quads;
  std::vector<std::vector<Vertex>> triangles;
  std::vector<std::string> calls;
  ScreenMapping map;
  RecordingPainter() {
    map.windowWidth = 108;
    map.windowHeight = 192;
  }

  // Handles are plain texture addresses, so a test can compare them with the texture it expects;
  // the cast is needed because Tex is not const.
  Tex Texture(const Texture2D& t) override { return const_cast<Texture2D*>(&t); }
  Tex White() override { return const_cast<Texture2D*>(&render::WhiteTexture()); }
  Tex TextTexture(const render::TextPiece&, int& w, int& h) override {
    w = h = 4;
    return &textTex_;
  }
  // Sets the texture that following quads are recorded with. The blend mode is not kept.
  void Use(Tex tex, Blend) override { current_ = tex; }
  void Quad(const Vertex (&q)[4], bool upright) override {
    quads.push_back({{q[0], q[1], q[2], q[3]}, upright, current_});
    calls.push_back("quad");
  }
  // Copies the vertices, as the caller's array need not outlive the call. Three indices make one
  // triangle, so six are logged as "triangles:2".
  void Triangles(const Vertex* v, int nv, const int*, int ni) override {
    triangles.emplace_back(v, v + nv);
    calls.push_back("triangles:" + std::to_string(ni / 3));
  }
  // A null rectangle lifts the clip. Otherwise x, y and width are logged as whole numbers; the
  // height is left out.
  void Clip(const Rect* r) override {
    calls.push_back(r ? "clip:" + std::to_string(static_cast<int>(r->x)) + "," + std::to_string(static_cast<int>(r->y)) +
                            "," + std::to_string(static_cast<int>(r->width))
                      : "unclip");
  }
  const ScreenMapping& mapping() const override { return map; }
  Vector2 shake() const override { return {}; }
  uint64_t millis() const override { return 0; }

 private:
  Tex current_ = nullptr;
  int textTex_ = 0;
};

class GraphicDrawTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    canvas = GameObject::Create("Canvas", true);
    canvas->rectTransform()->setSizeDelta({1080, 1920});
    // Centred on half its own size, the canvas spans 0 to 1080 and 0 to 1920, so positions in the
    // tests count from its bottom left corner.
    canvas->rectTransform()->setAnchoredPosition({540, 960});
    canvas->AddComponent<Canvas>();
  }
  // The position is set in world space after parenting, so a box inside another one is placed in
  // the same coordinates as the rest.
  Image* Box(const char* name, Vector2 at, Vector2 size, GameObject* parent = nullptr) {
    auto* go = GameObject::Create(name, true);
    go->transform()->SetParent((parent ? parent : canvas)->transform(), false);
    go->rectTransform()->setSizeDelta(size);
    go->transform()->setPosition({at.x, at.y, 0});
    return go->AddComponent<Image>();
  }
  // The painter only ever appends, so a second call in one test would add to the earlier records.
  void Draw() {
    tree.Build();
    render::DrawTree(painter, tree, nullptr);
  }
  GameObject* canvas = nullptr;
  UITree tree;
  RecordingPainter painter;
};

TEST_F(GraphicDrawTest, AnUprightImageIsOneQuadInTargetPixelsAndATurnedOneIsNot) {
  // Spans x 200 to 400 and y 1450 to 1550, which at ten units a pixel is x 20 to 40 and, counted
  // from the top, y 47 down to 37.
  Image* img = Box("Box", {300, 1500}, {200, 100});
  img->setColor({1, 0, 0, 0.5f});
  Box("Turned", {800, 800}, {400, 40})->transform()->setLocalEulerAngles({0, 0, 30});
  Draw();
  ASSERT_EQ(painter.quads.size(), 2u);
  const auto& q = painter.quads[0];
  EXPECT_TRUE(q.upright);
  EXPECT_EQ(q.tex, &render::WhiteTexture()) << "no sprite: the white texture";
  // Bottom left then counter-clockwise; y grows downwards in the target.
  EXPECT_FLOAT_EQ(q.v[0].pos.x, 20);
  EXPECT_FLOAT_EQ(q.v[0].pos.y, 192 - 145);
  EXPECT_FLOAT_EQ(q.v[2].pos.x, 40);
  EXPECT_FLOAT_EQ(q.v[2].pos.y, 192 - 155);
  EXPECT_EQ(q.v[0].color.r, 255);
  // Half of 255 is 127.5, rounded up.
  EXPECT_EQ(q.v[0].color.a, 128);
  EXPECT_FALSE(painter.quads[1].upright);
}

TEST_F(GraphicDrawTest, SlicedFilledAndMaskedImagesUseTheirOwnGeometry) {
  Image* sliced = Box("Sliced", {300, 1100}, {300, 100});
  sliced->SetSpritePath("Sprites/rounded/24");
  sliced->setType(Image::Type::Sliced);
  Image* radial = Box("Radial", {800, 1100}, {200, 200});
  radial->setType(Image::Type::Filled);
  radial->setFillMethod(Image::FillMethod::Radial360);
  // 30 % is 108 degrees. The bottom-left corner lies 45 degrees from the start and the top-left
  // one 135, so the fan bends at one corner only.
  radial->setFillAmount(0.3f);
  Image* clip = Box("Clip", {800, 300}, {200, 200});
  clip->gameObject()->AddComponent<RectMask2D>();
  // Much wider than its parent, yet still sent as one whole quad: the clip of x 700, y 200 and
  // width 200 does the cutting.
  Box("Inside", {800, 300}, {1000, 100}, clip->gameObject());
  Draw();
  // The clip is set before the first item; a fan of 30 % from the bottom, clockwise, turns the
  // bottom-left corner: two triangles.
  EXPECT_EQ(painter.calls, (std::vector<std::string>{"unclip", "quad", "quad", "quad", "quad", "quad", "quad", "quad",
                                                     "quad", "quad", "triangles:2", "quad", "clip:700,200,200",
                                                     "quad"}))
      << "nine slices, the fan, the mask, then its clipped child";
}

}  // namespace
