/*
 * Pins down how a ball looks for its number, its type and the current level score, using real
 * balls spawned on the fixture's board. A table drives the ordinary looks: the level score is set
 * first, then a ball is made and its size, mass, face, colour and label are compared. Further
 * tests cover a ball without a number, the special types, and numbered balls drawn outside the
 * board, which must agree with the colours LookOf gives.
 */
#include "BoardFixture.h"

#include <cmath>

#include "engine/resources/Resources.h"
#include "sdk/ads/AdScreens.h"

namespace {

using Type = ClassSphere::Type;
using SphereLook = BoardTest;

// One expected look. On a ladder of eleven stages the diameter is 120 plus 10 for each step above
// the first, and the mass is 40 times the stage counted from one. With level score 0, number 16 is
// the fourth stage: 120 + 3 * 10 = 150 wide, mass 4 * 40 = 160. Colours repeat every ten
// doublings, so 4096 wears the colour of 4, except that 2048, 2^21 and 2^31 take the crown face in
// white.
struct Row {
  int levelScore;
  double num;
  int diameter;
  float mass;
  const char* face;
  const char* color;
  const char* label;
};

TEST_F(SphereLook, SizeMassFaceAndColourFollowTheLadderAndTheNumber) {
  const Row rows[] = {
      // The first stages: ladder 2 .. 2048.
      {0, 2, 120, 40, "qiu", "#ffdc17", "2"},
      {0, 4, 130, 80, "qiu", "#5eff12", "4"},
      {0, 8, 140, 120, "qiu", "#11a7ff", "8"},
      {0, 16, 150, 160, "qiu", "#fb2b48", "16"},
      {0, 32, 160, 200, "qiu", "#3669fa", "32"},
      {0, 64, 170, 240, "qiu", "#a019fe", "64"},
      {0, 128, 180, 280, "qiu", "#fe5c21", "128"},
      {0, 256, 190, 320, "qiu", "#12ffa9", "256"},
      {0, 512, 200, 360, "qiu", "#e0ff00", "512"},
      {3, 1024, 210, 400, "qiu", "#db00ec", "1024"},
      {3, 2048, 220, 440, "2048", "#ffffff", "2048"},
      // Size moves with the stage, colour stays with the number.
      {4, 4, 120, 40, "qiu", "#5eff12", "4"},
      {4, 4096, 220, 440, "qiu", "#5eff12", "4096"},
      // Off the ladder: the smallest size.
      {5, 2, 120, 40, "qiu", "#ffdc17", "2"},
      {5, 4, 120, 40, "qiu", "#5eff12", "4"},
      {5, 8192, 220, 440, "qiu", "#11a7ff", "8192"},
      {5, 16384, 120, 40, "qiu", "#fb2b48", "16K"},
      // The crown numbers.
      {0, std::ldexp(1.0, 21), 120, 40, "2048", "#ffffff", "2M"},
      {0, std::ldexp(1.0, 31), 120, 40, "2048", "#ffffff", "2B"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "levelScore " << r.levelScore << ", number " << r.num);
    // Must come before the ball is made, because the score picks the ladder its number is measured
    // on: 4 is 130 wide with score 0 but 120 with score 4.
    DataManager::setLevelScore(r.levelScore);
    ClassSphere* b = Ball(static_cast<float>(r.num), {0, 0});
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->rectTransform()->sizeDelta(), qf::Vector2(r.diameter, r.diameter));
    // The integer division is exact, as each diameter in the table is even.
    EXPECT_EQ(b->m_Circle->radius(), r.diameter / 2);
    EXPECT_EQ(b->m_CircleRadius, r.diameter / 2);
    EXPECT_EQ(b->m_Rigidbody->mass(), r.mass);
    EXPECT_EQ(b->m_Image->spriteName(), r.face);
    EXPECT_EQ(Hex(b->m_Image->color()), r.color);
    EXPECT_EQ(b->m_Image->color().a, 1.f);
    EXPECT_EQ(Hex(b->m_trailRenderer->startColor), r.color);
    EXPECT_EQ(Hex(b->m_Aperture->main().startColor), r.color);
    EXPECT_EQ(Hex(b->m_Halo->main().startColor), r.color);
    EXPECT_EQ(Hex(b->transform()->Find("Line")->gameObject()->GetComponent<qf::Image>()->color()), r.color);
    EXPECT_EQ(b->m_trailRenderer->material().mainTexture->name, "tuowei");
    EXPECT_TRUE(b->m_InfoNum->gameObject()->activeSelf());
    EXPECT_EQ(b->m_InfoNum->text(), r.label);
    // Every row puts its ball at the origin, so the old one has to go at once or the next would
    // spawn on top of it.
    qf::GameObject::DestroyImmediate(b->gameObject());
  }
}

TEST_F(SphereLook, AFreshBallIsFoundAndPlacedWhenEnabled) {
  // Spawned straight from the pool, not through Ball, so the checks see what a ball has before a
  // number or type is given to it.
  ClassSphere* b = pool->Spawn<ClassSphere>("m_Sphere", board->transform());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(CountLog(qf::LogType::Warning, ""), 0) << "every part of the template is understood";
  EXPECT_EQ(b->gameObject()->name(), "m_Sphere");
  EXPECT_EQ(b->tag(), "m_Sphere");
  EXPECT_EQ(b->rectTransform()->anchoredPosition(), qf::Vector2(0, -100));
  EXPECT_TRUE(b->m_Circle->enabled());
  for (auto* part : {static_cast<qf::Component*>(b->m_Aperture.get()), static_cast<qf::Component*>(b->m_Halo.get()),
                     static_cast<qf::Component*>(b->m_Cloud.get()), static_cast<qf::Component*>(b->m_Gravity.get()),
                     static_cast<qf::Component*>(b->m_Universal.get()), static_cast<qf::Component*>(b->m_Image.get()),
                     static_cast<qf::Component*>(b->m_InfoNum.get()), static_cast<qf::Component*>(b->m_trailRenderer.get())})
    EXPECT_NE(part, nullptr);
  ASSERT_TRUE(b->m_RedPacket);
  EXPECT_FALSE(b->m_RedPacket->gameObject()->activeSelf()) << "the red packet marker starts hidden";
  EXPECT_NE(b->GetComponent<qf::Canvas>(), nullptr);
  ASSERT_NE(b->transform()->Find("Line"), nullptr);
  EXPECT_FALSE(b->transform()->Find("Line")->gameObject()->activeSelf());
}

TEST_F(SphereLook, TypeChangesGiveTheSpecialLooksAndKeepTheNumber) {
  ClassSphere* b = Ball(8, {0, 0});
  // The type overrides what the number would give: on the first ladder 8 is 140 wide with mass
  // 120, and here it becomes 160 wide with mass 100000. The number itself must survive the change.
  b->SetSphereType(Type::gravity);
  EXPECT_EQ(b->sphereNum, 8);
  EXPECT_FALSE(b->m_InfoNum->gameObject()->activeSelf());
  EXPECT_EQ(b->m_Rigidbody->mass(), 100000);
  EXPECT_EQ(b->m_Circle->radius(), 80);
  EXPECT_EQ(b->rectTransform()->sizeDelta(), qf::Vector2(160, 160));
  EXPECT_EQ(b->m_Image->spriteName(), "gravity");
  EXPECT_EQ(b->m_Image->color(), qf::Color::white());
  EXPECT_TRUE(b->m_Gravity->isPlaying());

  // Back to ordinary through the property: nothing visible changes.
  b->SetSphereType(Type::nomal);
  EXPECT_FALSE(b->m_InfoNum->gameObject()->activeSelf());
  EXPECT_EQ(b->m_Image->spriteName(), "gravity");
  EXPECT_EQ(b->rectTransform()->sizeDelta(), qf::Vector2(160, 160));
  // The weight stays as well, so setting the type back does not by itself make a ball light again.
  EXPECT_EQ(b->m_Rigidbody->mass(), 100000);

  // Centres 200 apart keep the balls clear of each other: the special radii 80 and 74 add up to
  // only 154.
  ClassSphere* u = Ball(4, {200, 0});
  u->SetSphereType(Type::universal);
  EXPECT_EQ(u->sphereNum, 4);
  EXPECT_EQ(u->m_Image->spriteName(), "universal");
  EXPECT_EQ(u->rectTransform()->sizeDelta(), qf::Vector2(148, 148));
  EXPECT_EQ(u->m_Circle->radius(), 74);
  EXPECT_EQ(u->m_trailRenderer->material().mainTexture->name, "tuowei_ch");
  EXPECT_FALSE(u->m_InfoNum->gameObject()->activeSelf());
  EXPECT_TRUE(u->m_Universal->isPlaying());
  u->SetThisValue(16);
  EXPECT_EQ(u->m_Image->spriteName(), "universal") << "a special ball ignores ordinary numbers";

  ClassSphere* r = Ball(2, {-200, 0});
  r->SetSphereType(Type::redPacket);
  EXPECT_TRUE(r->m_RedPacket->gameObject()->activeSelf());
}

}  // namespace

namespace {
// Every numbered ball the player sees outside the board (the loading scene, the stand-in ad art)
// wears the board's colour for its number.
TEST_F(SphereLook, TheLoadingSceneAndTheAdArtUseTheBoardsPalette) {
  ClassSphere* model = Ball(2, {0, 0}, 1);
  auto boardColour = [&](const std::string& num) {
    qf::Color c;
    // The colour comes back through the second argument. std::stof reads just the leading number,
    // so the labels compared here have to be plain digits: 16K would be looked up as 16. A label
    // with no leading number throws.
    model->LookOf(std::stof(num), c);
    return c;
  };
  auto check = [&](qf::GameObject* root, const std::string& where) {
    int seen = 0;
    root->VisitDepthFirst(true, [&](const qf::GameObject* g) {
      auto* img = g->GetComponent<qf::Image>();
      const qf::Transform* numT = g->transform()->Find("Num");
      auto* num = numT ? numT->gameObject()->GetComponent<qf::Text>() : nullptr;
      // A numbered ball is recognised by its build, not its name: an object with an Image whose
      // child Num holds a non-empty Text. Anything else is passed over, and the walk goes on.
      if (!img || !num || num->text().empty()) return true;
      ++seen;
      const qf::Color want = boardColour(num->text()), got = img->color();
      // One step of an 8-bit channel is about 0.004, so the tolerance forgives rounding by two
      // steps but not a different palette entry.
      EXPECT_NEAR(got.r, want.r, 0.01) << where << " " << num->text();
      EXPECT_NEAR(got.g, want.g, 0.01) << where << " " << num->text();
      EXPECT_NEAR(got.b, want.b, 0.01) << where << " " << num->text();
      return true;
    });
    // Without a minimum count the check would pass on a scene where no ball was recognised at all.
    EXPECT_GE(seen, 3) << where;
  };
  qf::GameObject* load = qf::Resources::Instantiate("Scene/Scene_Load", canvas->transform());
  ASSERT_NE(load, nullptr);
  check(load, "loading scene");
  qf::sdk::ads_screens::OpenFullScreen(true, "unit", 15);
  // The overlay is looked up by name and exists only while the ad is open, so the check has to sit
  // between opening and closing.
  check(qf::GameObject::Find("AdOverlay"), "full-screen ad");
  qf::sdk::ads_screens::CloseFullScreen();
}
}  // namespace
