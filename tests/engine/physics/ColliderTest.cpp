// Collider shapes: polygons split into convex pieces, edges, boxes, and the point queries.
#include "PhysicsFixture.h"
#include "engine/physics/PhysicsWorld.h"
#include "engine/physics/PolygonDecompose.h"

using namespace qf;
using namespace physics_test;

namespace {
// Sums signed areas, so a piece wound clockwise would lower the total, and a gap or a doubled
// piece would shift it from the outline's own area.
float PiecesArea(const std::vector<std::vector<Vector2>>& pieces) {
  float a = 0;
  for (auto& p : pieces) a += polygon::SignedArea(p);
  return a;
}
}  // namespace

TEST(PolygonDecompose, SplitsIntoConvexPiecesOfAtMostEightCoveringTheOutline) {
  std::vector<Vector2> circle24;
  // Points every 15 degrees, counter-clockwise on the unit circle.
  for (int i = 0; i < 24; ++i) circle24.push_back({std::cos(i * kPi / 12), std::sin(i * kPi / 12)});
  std::vector<Vector2> star;
  // Steps of 36 degrees with the radius going 1, 0.4, 1, ..., so the five odd points are the
  // inward corners a convex piece cannot contain.
  for (int i = 0; i < 10; ++i) {
    float r = i % 2 ? 0.4f : 1.f;
    star.push_back({r * std::cos(i * kPi / 5), r * std::sin(i * kPi / 5)});
  }
  struct Case {
    const char* name;
    std::vector<Vector2> pts;
    // A lower bound, as the splitter may cut more finely. For the 24-gon, 22 triangles cover it
    // and an eight-cornered piece holds 6 of them, so 22 / 6 rounds up to 4.
    size_t minPieces;
  };
  std::vector<Case> cases{
      {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 1},
      {"clockwise L", {{0, 0}, {0, 2}, {1, 2}, {1, 1}, {2, 1}, {2, 0}}, 2},
      {"24-gon", circle24, 4},
      {"star", star, 3},
      {"comb", {{0, 0}, {5, 0}, {5, 2}, {4, 2}, {4, 1}, {3, 1}, {3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 3},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<Vector2>> out;
    EXPECT_TRUE(polygon::Decompose(c.pts, 8, 1e-3f, out));
    EXPECT_GE(out.size(), c.minPieces);
    for (auto& p : out) {
      EXPECT_LE(p.size(), 8u);
      EXPECT_GE(p.size(), 3u);
      EXPECT_TRUE(polygon::IsConvex(p));
      EXPECT_GT(polygon::SignedArea(p), 0);  // counter-clockwise
    }
    // The clockwise L has a signed area of -3 while its counter-clockwise pieces add up to +3,
    // hence the absolute value.
    EXPECT_NEAR(PiecesArea(out), std::fabs(polygon::SignedArea(c.pts)), 1e-4);
  }
}

TEST(PolygonDecompose, DegenerateOutlinesGiveNothingAndCrossingOnesTheirHull) {
  std::vector<std::vector<Vector2>> out;
  // True with no pieces: an outline without area counts as handled, unlike the crossing ones
  // below, which return false.
  EXPECT_TRUE(polygon::Decompose({}, 8, 1e-3f, out));
  EXPECT_TRUE(polygon::Decompose({{0, 0}, {1, 1}}, 8, 1e-3f, out));
  EXPECT_TRUE(polygon::Decompose({{0, 0}, {1, 1}, {2, 2}}, 8, 1e-3f, out));           // a line
  EXPECT_TRUE(polygon::Decompose({{0, 0}, {1e-4f, 0}, {0, 1e-4f}}, 8, 1e-3f, out));  // too small
  EXPECT_TRUE(out.empty());
  // The bow tie's two halves cancel to a signed area of 0, yet its hull is the unit square. The
  // second outline's point (2, -1) dips through the base, and its hull has area 12 + 2 = 14.
  for (auto crossing : {std::vector<Vector2>{{0, 0}, {1, 1}, {1, 0}, {0, 1}},                   // a bow tie
                        std::vector<Vector2>{{0, 0}, {4, 0}, {4, 3}, {2, -1}, {0, 3}}}) {      // a folded edge
    out.clear();
    EXPECT_FALSE(polygon::Decompose(crossing, 8, 1e-3f, out));
    // Must be an ASSERT, since out[0] is read next.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(polygon::SignedArea(out[0]), std::fabs(polygon::SignedArea(polygon::ConvexHull(crossing))), 1e-5);
  }
}

TEST_F(PhysicsTest, PolygonColliderTakesConcaveOutlinesAndPointQueries) {
  auto* go = GameObject::Create("Shape");
  // Points are local and queries are in world units, so this offset makes a query that forgets the
  // transform give wrong answers.
  go->transform()->setPosition(Vector3{100, 100, 0});
  auto* poly = go->AddComponent<PolygonCollider2D>();
  EXPECT_EQ(poly->shapeCount(), 0);  // no points: no shape, takes nothing
  EXPECT_EQ(Physics2D::OverlapPoint({100, 100}), nullptr);
  // An L: the notch at the top right is outside.
  poly->setPoints({{0, 0}, {200, 0}, {200, 100}, {100, 100}, {100, 200}, {0, 200}});
  EXPECT_GE(poly->shapeCount(), 2);
  EXPECT_EQ(poly->points().size(), 6u);
  EXPECT_TRUE(poly->OverlapPoint({150, 150}));   // local (50, 50)
  EXPECT_TRUE(poly->OverlapPoint({250, 150}));   // local (150, 50)
  EXPECT_FALSE(poly->OverlapPoint({250, 250}));  // local (150, 150): the notch
  EXPECT_EQ(Physics2D::OverlapPoint({150, 250}), poly);
  EXPECT_EQ(Physics2D::OverlapPoint({250, 250}), nullptr);
  // The centre is local (160, 160), 60 from both arms of the L: a radius of 30 falls short and 70
  // reaches.
  EXPECT_EQ(Physics2D::OverlapCircle({260, 260}, 30), nullptr);
  EXPECT_EQ(Physics2D::OverlapCircle({260, 260}, 70), poly);

  // A ball dropped into the notch lands on the lower arm's top (y = 200 world).
  auto* ball = Ball("Ball", {260, 500}, 60);
  Seconds(1.5);
  // The arm's top at 200 plus the ball's radius of 30.
  EXPECT_NEAR(Pos(ball).y, 230, 2);
  EXPECT_NEAR(Pos(ball).x, 260, 1);
}

TEST_F(PhysicsTest, EdgeAndBoxCollidersHoldBalls) {
  auto* floor = GameObject::Create("Floor");
  // Three points make two segments: flat at y = 100 up to x = 500, then a slope rising 400 over
  // 500.
  floor->AddComponent<EdgeCollider2D>()->setPoints({{-400, 100}, {500, 100}, {1000, 500}});
  auto* a = Ball("A", {250, 400}, 100);
  auto* b = Ball("B", {800, 500}, 100);
  // Without rotation the ball can only slide down the slope, not roll.
  Body(b)->setFreezeRotation(true);
  Seconds(2);
  EXPECT_NEAR(Pos(a).y, 150, 2);
  EXPECT_LT(Pos(b).x, 650);  // slid down the slope
  EXPECT_GT(Pos(b).y, 140);

  auto* boxed = GameObject::Create("Crate");
  boxed->transform()->setPosition(Vector3{-200, 600, 0});
  boxed->AddComponent<Rigidbody2D>();
  auto* box = boxed->AddComponent<BoxCollider2D>();
  box->setSize({80, 40});
  Seconds(2);
  EXPECT_NEAR(Pos(boxed).y, 100 + 20, 2);
  // The centre rests at 120, so a half height of 40 puts the bottom at 80, 20 below the floor, and
  // the solver has to lift the crate to 140.
  box->setSize({80, 80});  // grows in place, pushing itself up out of the floor
  Seconds(1);
  EXPECT_NEAR(Pos(boxed).y, 100 + 40, 2);
}
