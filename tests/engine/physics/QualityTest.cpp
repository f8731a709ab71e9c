// A board full of balls: nothing escapes the walls, the pile comes to rest.
#include "PhysicsFixture.h"
#include "engine/core/Random.h"

using namespace qf;
using namespace physics_test;

namespace {
struct PileStats {
  int escaped = 0;
  double kinetic = 0;  // J
  float lowest = 1e9f;
};

PileStats Measure(const std::vector<GameObject*>& balls, float width, float top) {
  PileStats s;
  for (GameObject* b : balls) {
    auto* rb = b->GetComponent<Rigidbody2D>();
    float r = b->GetComponent<CircleCollider2D>()->radius();
    Vector3 p = b->transform()->position();
    // Inside the walls and above the floor (a hair of solver slop allowed).
    if (p.x < r - 2 || p.x > width - r + 2 || p.y < 100 + r - 2 || p.y > top) ++s.escaped;
    s.lowest = std::min(s.lowest, p.y - r);
    Vector2 v = rb->velocity();
    s.kinetic += 0.5 * rb->mass() * v.sqrMagnitude();
  }
  return s;
}
}  // namespace

TEST_F(PhysicsTest, TwoHundredBallsDroppedIntoABoxStayInsideAndSettle) {
  const float width = 1080, height = 6000;
  Box(width, height);
  Random::InitState(7);
  std::vector<GameObject*> balls;
  for (int i = 0; i < 200; ++i) {
    float d = static_cast<float>(Random::Range(60, 201));
    float x = 120 + static_cast<float>(i % 8) * 120 + Random::Range(-10.f, 10.f);
    float y = 400 + static_cast<float>(i / 8) * 200;
    auto* b = Ball("Ball" + std::to_string(i), {x, y}, d, 40 + 40 * (d - 60) / 14);
    Body(b)->setFreezeRotation(true);  // as the board's balls run
    balls.push_back(b);
  }
  // Some come in fast, straight down at the floor and sideways at the walls.
  Body(balls[199])->setVelocity({0, -60});
  Body(balls[198])->setVelocity({50, -20});
  Body(balls[197])->setVelocity({-50, -20});

  double peak = 0;
  for (int s = 0; s < 12; ++s) {
    Seconds(1);
    PileStats st = Measure(balls, width, height);
    ASSERT_EQ(st.escaped, 0) << "after " << s + 1 << " s";
    peak = std::max(peak, st.kinetic);
  }
  PileStats end = Measure(balls, width, height);
  EXPECT_GE(end.lowest, 100 - 2);
  EXPECT_GT(peak, 1000);
  EXPECT_LT(end.kinetic, 1.0) << "peak " << peak;  // at rest, or as good as
  float vmax = 0;
  for (GameObject* b : balls) vmax = std::max(vmax, Body(b)->velocity().magnitude());
  EXPECT_LT(vmax, 0.05f);  // m/s: a creep of a few world units a second at most, deep in a 25-high pile
}

TEST_F(PhysicsTest, ABoardPileSleepsAndAHeavyBallOnItPushesNothingThroughTheFloor) {
  const float width = 1080, height = 3000;
  Box(width, height);
  std::vector<GameObject*> balls;
  for (int i = 0; i < 40; ++i) {
    auto* b = Ball("Ball" + std::to_string(i), {100 + static_cast<float>(i % 7) * 140, 300 + static_cast<float>(i / 7) * 150},
                   120, 40);
    Body(b)->setFreezeRotation(true);
    balls.push_back(b);
  }
  Seconds(6);
  int sleeping = 0;
  for (GameObject* b : balls) sleeping += Body(b)->IsSleeping();
  EXPECT_EQ(sleeping, 40);  // a board-sized pile comes to rest and sleeps
  auto* heavy = Ball("Heavy", {540, 2500}, 160, 100000);
  Body(heavy)->setFreezeRotation(true);
  Body(heavy)->setVelocity({0, -30});
  balls.push_back(heavy);
  for (int s = 0; s < 6; ++s) {
    Seconds(1);
    ASSERT_EQ(Measure(balls, width, height).escaped, 0) << "after " << s + 1 << " s";
  }
}

TEST_F(PhysicsTest, FastBallsDoNotTunnelThroughThinWallsOrSmallBalls) {
  Physics2D::setGravity({0, 0});
  auto* wall = GameObject::Create("Wall");
  wall->AddComponent<EdgeCollider2D>()->setPoints({{1000, -5000}, {1000, 5000}});  // no thickness at all
  std::vector<GameObject*> shots;
  std::vector<GameObject*> targets;
  for (int i = 0; i < 4; ++i) {
    float y = 300.f * static_cast<float>(i);
    auto* shot = Ball("Shot" + std::to_string(i), {200, y}, 60);
    Body(shot)->setVelocity({30.f + 30.f * static_cast<float>(i), 0});  // up to 1.5 m per step
    shots.push_back(shot);
    // A small free ball in the way of a faster one, further up the line.
    auto* target = Ball("Target" + std::to_string(i), {200, y + 150}, 60);
    auto* bullet = Ball("Bullet" + std::to_string(i), {-400, y + 150}, 60);
    Body(bullet)->setVelocity({30.f + 30.f * static_cast<float>(i), 0});
    targets.push_back(target);
    targets.push_back(bullet);
  }
  for (int f = 0; f < 120; ++f) {
    Frames(1);
    for (auto* s : shots) ASSERT_LT(Pos(s).x, 1000) << s->name() << " frame " << f;
    for (size_t k = 0; k + 1 < targets.size(); k += 2)
      ASSERT_LT(Pos(targets[k + 1]).x, Pos(targets[k]).x) << targets[k + 1]->name() << " passed through, frame " << f;
  }
}
