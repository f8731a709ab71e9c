/*
 * Checks that a PolygonImage takes touches by the outline of its PolygonCollider2D and not by its
 * rectangle. Triangle builds an image with known points, and the table of cases asks its Raycast
 * directly. Further tests cover where the collider comes from and what an empty outline does, and
 * the last one goes through a canvas and EventSystem, as a real touch would.
 */
#include <gtest/gtest.h>

#include "engine/physics/Collider2D.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/EventSystem.h"
#include "game/ui/PolygonImage.h"
#include "support/EngineFixture.h"
#include "support/CaseName.h"

using namespace qf;

namespace {
// The point is in world coordinates, so the object's offset of (10, 10) has to be taken off to
// compare it with the triangle.
struct HitCase {
  Vector2 point;
  bool inside;
};
}  // namespace

class PolygonImageTest : public EngineTest, public ::testing::WithParamInterface<HitCase> {
 protected:
  // A triangle (0, 0), (100, 0), (0, 100) on an object at world position (10, 10).
  PolygonImage* Triangle() {
    auto* go = GameObject::Create("Poly", true);
    go->transform()->setPosition({10, 10, 0});
    auto* image = go->AddComponent<PolygonImage>();
    image->mCollider->setPoints({{0, 0}, {100, 0}, {0, 100}});
    return image;
  }
};

TEST_P(PolygonImageTest, TriangleTakesOnlyPointsInsideItsOutline) {
  PolygonImage* image = Triangle();
  // (60, 65) is (50, 55) on the triangle; the sum 105 is over 100, so it lies past the slanted
  // edge. (108, 11) is (98, 1) with the sum 99 and lies inside. (5, 5) would be inside if the
  // offset were forgotten.
  EXPECT_EQ(image->Raycast(GetParam().point), GetParam().inside);
}

INSTANTIATE_TEST_SUITE_P(Points, PolygonImageTest,
                         ::testing::Values(HitCase{{20, 20}, true}, HitCase{{100, 100}, false}, HitCase{{5, 5}, false},
                                           HitCase{{60, 65}, false},   // past the slanted edge
                                           HitCase{{40, 10.5f}, true},  // just above the bottom edge
                                           HitCase{{108, 11}, true}),
                         [](const ::testing::TestParamInfo<HitCase>& i) {
                           // GoogleTest wants unique names of letters, digits and underscores, so
                           // a coordinate such as 10.5 cannot be used as it is.
                           return qf::test::CaseName(i.index, qf::test::Num(i.param.point.x) + "_" +
                                                                  qf::test::Num(i.param.point.y) +
                                                                  (i.param.inside ? "_inside" : "_outside"));
                         });

// Shares the fixture with the table of cases but runs without a parameter, so GetParam must not be
// called here.
TEST_F(PolygonImageTest, TheColliderComesWithTheImageAndWithoutPointsNoTouchIsTaken) {
  auto* go = GameObject::Create("Poly", true);
  auto* image = go->AddComponent<PolygonImage>();
  ASSERT_TRUE(image->mCollider);
  EXPECT_EQ(image->mCollider->gameObject(), go);
  image->mCollider->setPoints({});
  EXPECT_FALSE(image->Raycast({0, 0}));
  EXPECT_FALSE(image->ContainsPoint({}, {0, 0}));
}

TEST_F(PolygonImageTest, ATemplatesOwnColliderIsTaken) {
  auto* go = GameObject::Create("Poly", true);
  // Inactive while it is put together, like a template, so the collider is in place before the
  // image becomes active.
  go->SetActive(false);
  auto* collider = go->AddComponent<PolygonCollider2D>();
  auto* image = go->AddComponent<PolygonImage>();
  go->SetActive(true);
  EXPECT_EQ(image->mCollider, collider);
  EXPECT_EQ(go->GetComponents<PolygonCollider2D>().size(), 1u);
}

TEST_F(PolygonImageTest, PointerEventsPassOutsideTheOutline) {
  auto* canvas = GameObject::Create("Canvas", true);
  canvas->rectTransform()->setSizeDelta({1080, 1920});
  canvas->rectTransform()->setLocalPosition({540, 960, 0});
  canvas->AddComponent<Canvas>();
  canvas->AddComponent<GraphicRaycaster>();
  PolygonImage* image = Triangle();
  // Keeps the world position, so the same points fall inside and outside as without a canvas.
  image->transform()->SetParent(canvas->transform(), true);
  image->rectTransform()->setSizeDelta({400, 400});  // the rect covers far more than the triangle
  EventSystem::Reset();
  EXPECT_EQ(EventSystem::RaycastTop({20, 20}), image->gameObject());
  EXPECT_EQ(EventSystem::RaycastTop({100, 100}), nullptr);
}
