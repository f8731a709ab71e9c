// Rigid bodies: mass, velocity and forces, constraints, poses shared with the transform, templates.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "PhysicsFixture.h"
#include "engine/physics/PhysicsWorld.h"

using namespace qf;
using namespace physics_test;

// The mass must come from setMass alone. Taken from density and area, it would grow about
// elevenfold between diameters 60 and 200.
TEST_F(PhysicsTest, MassIsExactWhateverTheColliderSizeAndImpulsesGiveJOverM) {
  for (float diameter : {60.f, 120.f, 200.f}) {
    SCOPED_TRACE(diameter);
    auto* ball = Ball("Ball", {540, 1000}, diameter, 40);
    Rigidbody2D* rb = Body(ball);
    EXPECT_FLOAT_EQ(rb->body()->GetMass(), 40);
    rb->setMass(80);
    EXPECT_FLOAT_EQ(rb->body()->GetMass(), 80);
    // The diameter passed as a radius doubles the circle and gives it four times the area.
    ball->GetComponent<CircleCollider2D>()->setRadius(diameter);  // the shape changes, the mass does not
    EXPECT_FLOAT_EQ(rb->body()->GetMass(), 80);

    rb->AddForce({40, 0}, ForceMode2D::Impulse);
    // 40 / 80 = 0.5 m/s, read before a step has run: an impulse does not wait for the simulation.
    EXPECT_FLOAT_EQ(rb->velocity().x, 0.5f);  // dv = J / m at once
    Frames(1);
    EXPECT_NEAR(rb->velocity().x, 0.5f, 1e-5);
    EXPECT_NEAR(rb->velocity().y, -9.81f / 60, 1e-4);  // one step of gravity
    // The balls share one starting point, so each has to go before the next is made or the two
    // would collide.
    GameObject::DestroyImmediate(ball);
  }
}

TEST_F(PhysicsTest, AForceActsForOneStepAndMovesTheTransform) {
  auto* ball = Ball("Ball", {540, 1000}, 120, 10);
  Rigidbody2D* rb = Body(ball);
  rb->setGravityScale(0);
  rb->AddForce({600, 0});  // N, for the next step only
  Frames(1);
  EXPECT_NEAR(rb->velocity().x, 1.0f, 1e-4);  // 600 N / 10 kg * 1/60 s
  // The rest of the second. A force kept after its step would add 1 m/s in each of these and end
  // near 60.
  Frames(59);
  EXPECT_NEAR(rb->velocity().x, 1.0f, 1e-4);
  EXPECT_NEAR(Pos(ball).x, 540 + 100, 2);  // 1 m/s for a second is 100 world units
  rb->setVelocity({0, 2});
  Frames(30);
  // 2 m/s for half a second is 1 m, or 100 world units.
  EXPECT_NEAR(Pos(ball).y, 1100, 1);
  EXPECT_NEAR(rb->position().y, Pos(ball).y, 1e-3);
}

TEST_F(PhysicsTest, GravityAndItsScaleAndDrag) {
  auto* a = Ball("A", {200, 1500}, 100);
  auto* b = Ball("B", {400, 1500}, 100);
  auto* c = Ball("C", {600, 1500}, 100);
  Body(b)->setGravityScale(0);
  Body(c)->setDrag(5);
  Seconds(1);
  EXPECT_NEAR(Body(a)->velocity().y, -9.81, 0.02);
  // Half a second squared times g is 4.905 m, or 490 units. Adding gravity before moving, in 60
  // steps, gives 9.81 * 61 / 120 = 4.99 m, some 8 units further, which the tolerance of 10 takes
  // in.
  EXPECT_NEAR(Pos(a).y, 1500 - 100 * 9.81 / 2, 10);
  EXPECT_EQ(Pos(b).y, 1500);
  // Drag balances gravity near 9.81 / 5 = 1.96 m/s, so the speed levels off below 2.5.
  EXPECT_GT(Body(c)->velocity().y, -2.5);  // drag holds it back
  Physics2D::setGravity({0, 0});
  // With gravity off the ball keeps the speed it has; only the acceleration ends.
  Vector2 v = Body(a)->velocity();
  Frames(10);
  EXPECT_NEAR(Body(a)->velocity().y, v.y, 1e-4);
}

TEST_F(PhysicsTest, FrozenXDoesNotMoveWhenHitAndWhatHitsItBouncesOff) {
  Physics2D::setGravity({0, 0});
  auto* target = Ball("Target", {540, 800}, 120, 40);
  Body(target)->setConstraints(RigidbodyConstraints2D::FreezePositionX | RigidbodyConstraints2D::FreezeRotation);
  // The 10 units of offset tilt the contact normal, which gives the blow a part along y.
  auto* shot = Ball("Shot", {200, 790}, 120, 400);  // ten times heavier, slightly off centre
  Body(shot)->setVelocity({8, 0});
  target->GetComponent<Collider2D>()->setBounciness(1);
  shot->GetComponent<Collider2D>()->setBounciness(1);
  float minShotX = 1e9, maxShotX = -1e9;
  for (int i = 0; i < 120; ++i) {
    Frames(1);
    // Compared exactly: a lock that merely pushed the body back would let it drift by a fraction
    // under such a hit.
    ASSERT_EQ(Pos(target).x, 540) << "frame " << i;
    ASSERT_EQ(Body(target)->velocity().x, 0);
    maxShotX = std::max(maxShotX, Pos(shot).x);
    minShotX = std::min(minShotX, Pos(shot).x);
  }
  // The centres are 120 apart when the balls touch, so 110 leaves room for 10 units of overlap
  // during the impact.
  EXPECT_LT(maxShotX, 540 - 110);                // never got through
  // Against a free 40 kg ball the shot would carry on forwards at about (400 - 40) / 440 * 8 = 6.5
  // m/s. Coming back shows that x acts as if the target's mass had no limit.
  EXPECT_LT(Body(shot)->velocity().x, -4);       // and came back as from a wall
  EXPECT_NE(Pos(target).y, 800);                 // y stays free: the glancing hit moved it
  (void)minShotX;
}

TEST_F(PhysicsTest, FreezeAllHoldsABodyInPlaceUnderGravityAndLoad) {
  Wall("Floor", {540, 50}, {1080, 100});
  auto* held = Ball("Held", {540, 700}, 120, 1);
  Body(held)->setConstraints(RigidbodyConstraints2D::FreezeAll);
  auto* load = Ball("Load", {540, 1200}, 160, 500);  // lands on it, heavy
  Body(load)->setFreezeRotation(true);
  Seconds(3);
  EXPECT_EQ(Pos(held), Vector3(540, 700, 0));
  EXPECT_EQ(Body(held)->velocity(), Vector2(0, 0));
  EXPECT_NEAR(Pos(load).y, 700 + 60 + 80, 2);  // resting on top
  // Constraints changed at run time: rotation only, and it falls.
  Body(held)->setConstraints(RigidbodyConstraints2D::FreezeRotation);
  Seconds(2);
  // The floor's top is at 100 and the radius is 60.
  EXPECT_NEAR(Pos(held).y, 160, 3);
}

TEST_F(PhysicsTest, ConstraintsChangedWhileMovingHoldFromThatPoint) {
  struct Case {
    RigidbodyConstraints2D c;
    bool holdsX, holdsY;
  };
  // None is the control case: it shows that the ball does move on both axes when nothing holds it.
  for (Case k : {Case{RigidbodyConstraints2D::FreezePositionX, true, false},
                 Case{RigidbodyConstraints2D::FreezePositionY, false, true},
                 Case{RigidbodyConstraints2D::FreezePosition, true, true},
                 Case{RigidbodyConstraints2D::None, false, false}}) {
    SCOPED_TRACE(static_cast<int>(k.c));
    auto* ball = Ball("Ball", {540, 1500}, 100);
    // Sideways speed and gravity together give each freeze a motion to stop.
    Body(ball)->setVelocity({3, 0});
    Frames(20);
    Body(ball)->setConstraints(k.c);
    Vector3 at = Pos(ball);
    Frames(30);
    // Equality is compared with the flag, so an axis that should stay free fails the test if it
    // stands still.
    EXPECT_EQ(Pos(ball).x == at.x, k.holdsX);
    EXPECT_EQ(Pos(ball).y == at.y, k.holdsY);
    GameObject::DestroyImmediate(ball);
  }
}

TEST_F(PhysicsTest, FreezeRotationKeepsTheAngleAndFreeBodiesTurn) {
  Wall("Ramp", {540, 300}, {1200, 40})->transform()->setLocalEulerAngles({0, 0, -20});
  auto* fixed = Ball("Fixed", {400, 600}, 100);
  auto* free = Ball("Free", {700, 500}, 100);
  Body(fixed)->setFreezeRotation(true);
  Seconds(1.5);
  // Exactly 0, although this ball meets the same tilted ramp that turns the free one.
  EXPECT_EQ(fixed->transform()->eulerAngles().z, 0);
  EXPECT_NE(free->transform()->eulerAngles().z, 0);  // rolled down the ramp
  EXPECT_NEAR(free->transform()->eulerAngles().z, Body(free)->rotation(), 1e-3);
}

TEST_F(PhysicsTest, TransformMovedByCodeTeleportsTheBodyKeepingItsVelocity) {
  auto* parent = GameObject::Create("Board");
  parent->transform()->setPosition(Vector3{100, 0, 0});
  auto* ball = Ball("Ball", {0, 0}, 100);
  ball->transform()->SetParent(parent->transform(), false);
  ball->transform()->setLocalPosition({50, 1000, 0});
  Body(ball)->setGravityScale(0);
  Body(ball)->setVelocity({0, -1});
  Frames(1);
  EXPECT_NEAR(Body(ball)->position().x, 150, 1e-3);
  // 1 m/s for one step of 1/60 s is 100 / 60 = 1.67 units.
  EXPECT_NEAR(Body(ball)->position().y, 1000 - 100.f / 60, 1e-2);
  EXPECT_NEAR(ball->transform()->localPosition().y, 1000 - 100.f / 60, 1e-2);  // written back below its parent

  ball->transform()->setPosition(Vector3{700, 300, 0});
  Frames(1);
  EXPECT_NEAR(Body(ball)->position().x, 700, 1e-3);
  // One step of the kept velocity is already in this place: the teleport is taken over before the
  // step, not after it.
  EXPECT_NEAR(Body(ball)->position().y, 300 - 100.f / 60, 1e-2);
  EXPECT_NEAR(Body(ball)->velocity().y, -1, 1e-5);

  parent->transform()->setPosition(Vector3{0, 0, 0});  // moving the parent moves the child's body
  Frames(1);
  // The ball stood at 700 under a parent at 100, so its local x is 600 and stays so when the
  // parent goes to 0.
  EXPECT_NEAR(Body(ball)->position().x, 600, 1e-3);

  ball->transform()->setLocalEulerAngles({0, 0, 30});
  Frames(1);
  EXPECT_NEAR(Body(ball)->rotation(), 30, 1e-3);
}

TEST_F(PhysicsTest, MovedBodyCollidesFromItsNewPlace) {
  Wall("Floor", {540, 50}, {1080, 100});
  Wall("Shelf", {800, 1000}, {300, 40});
  auto* ball = Ball("Ball", {540, 160}, 120);
  // Time to settle on the floor, so that the move has to end a contact that exists.
  Seconds(0.5);
  ball->transform()->setPosition(Vector3{800, 1200, 0});
  Seconds(1.5);
  // The shelf is 40 high around 1000, so its top is 1020, plus the radius of 60.
  EXPECT_NEAR(Pos(ball).y, 1080, 2);  // landed on the shelf
}

TEST_F(PhysicsTest, CollidersFollowTheLossyScale) {
  Wall("Floor", {540, 50}, {1080, 100});
  auto* parent = GameObject::Create("Scaled");
  parent->transform()->setLocalScale({2, 2, 1});
  auto* ball = Ball("Ball", {0, 0}, 100);
  ball->transform()->SetParent(parent->transform(), false);
  ball->transform()->setLocalPosition({270, 300, 0});  // world (540, 600)
  Seconds(2);
  EXPECT_NEAR(Pos(ball).y, 100 + 100, 2);  // radius 50 scaled to 100
  // From world (540, 200) the centre drops to (270, 100), level with the floor's top. The ball of
  // radius 50 starts half sunk in and has to be pushed out to 150.
  parent->transform()->setLocalScale({1, 1, 1});  // the ball jumps to half its place and shrinks
  Seconds(1);
  EXPECT_NEAR(Pos(ball).y, 150, 2);
  EXPECT_NEAR(Pos(ball).x, 270, 1);
}

TEST_F(PhysicsTest, KinematicMovePositionPushesDynamicBodies) {
  Physics2D::setGravity({0, 0});
  auto* pusher = Ball("Pusher", {200, 500}, 100);
  Body(pusher)->setBodyType(RigidbodyType2D::Kinematic);
  auto* ball = Ball("Ball", {400, 500}, 100);
  for (int i = 1; i <= 30; ++i) {
    Body(pusher)->MovePosition({200.f + 10 * i, 500});
    Frames(1);
    ASSERT_NEAR(Pos(pusher).x, 200.f + 10 * i, 1e-2);
  }
  // Contact begins with the pusher at 300, and the pusher ends at 500, so the ball must have been
  // carried along in front of it.
  EXPECT_GT(Pos(ball).x, 500);
  // 10 units a frame amount to 6 m/s, yet no velocity is left after the step, so the pusher does
  // not coast on.
  EXPECT_EQ(Body(pusher)->velocity(), Vector2(0, 0));
}

TEST_F(PhysicsTest, SleepWakeAndSimulated) {
  Wall("Floor", {540, 50}, {1080, 100});
  // One unit above its resting height of 160, so it settles quickly and has time to fall asleep.
  auto* ball = Ball("Ball", {540, 161}, 120);
  Body(ball)->setFreezeRotation(true);
  Seconds(2);
  EXPECT_TRUE(Body(ball)->IsSleeping());
  Body(ball)->WakeUp();
  EXPECT_FALSE(Body(ball)->IsSleeping());
  Body(ball)->setSimulated(false);
  Body(ball)->setVelocity({0, 0});
  Seconds(1);
  EXPECT_NEAR(Pos(ball).y, 160, 2);  // out of the simulation: not falling
  // Moved while outside the simulation: on its return the body must start from 500 and fall from
  // there. The 340 units take about 0.83 s, well within the 1.5 s.
  ball->transform()->setPosition(Vector3{540, 500, 0});
  Body(ball)->setSimulated(true);
  Seconds(1.5);
  EXPECT_NEAR(Pos(ball).y, 160, 2);
}

TEST_F(PhysicsTest, APileAsleepHoldsThePosesItFellAsleepIn) {
  // The step a body falls asleep in still moves it (the solver's last correction): each transform
  // holds that pose, not the one of the step before.
  Wall("Floor", {540, 50}, {1080, 100});
  Wall("Left", {250, 500}, {100, 1000});
  std::vector<GameObject*> balls;
  for (int i = 0; i < 6; ++i) {
    // Neighbours are 130 apart in height, more than the diameter of 120, so no two balls start
    // overlapping. The shifting x makes them land on each other off centre.
    balls.push_back(Ball("Ball" + std::to_string(i), {340.f + 70.f * static_cast<float>(i % 3), 200.f + 130.f * static_cast<float>(i)}, 120));
    Body(balls.back())->setFreezeRotation(true);  // as on the board
  }
  Seconds(8);
  for (GameObject* b : balls) {
    ASSERT_TRUE(Body(b)->IsSleeping()) << b->name();
    // Asks the simulation's own body and converts to world units, so a transform left one step
    // behind would show.
    Vector2 rest = ToWorld(Body(b)->body()->GetPosition());
    EXPECT_FLOAT_EQ(Pos(b).x, rest.x) << b->name();
    EXPECT_FLOAT_EQ(Pos(b).y, rest.y) << b->name();
  }
}

TEST_F(PhysicsTest, TemplateFieldsAndDescription) {
  auto* go = GameObject::Create("Ball");
  // Kept inactive until both components have their fields, so that the body is first used with the
  // template's values.
  go->SetActive(false);
  auto* rb = static_cast<Rigidbody2D*>(go->AddComponent("Rigidbody2D"));
  auto* cc = static_cast<CircleCollider2D*>(go->AddComponent("CircleCollider2D"));
  ASSERT_TRUE(rb && cc);
  // These fields name no other objects, so a lookup that finds nothing is enough.
  struct NoContext : TemplateContext {
    GameObject* Object(std::string_view) const override { return nullptr; }
  } ctx;
  rb->ApplyFields(nlohmann::json::parse(R"({"mass":40,"gravityScale":0.5,"constraints":"FreezePositionY, FreezeRotation"})"), ctx);
  cc->ApplyFields(nlohmann::json::parse(R"({"radius":60,"offset":[0,5],"isTrigger":false,"bounciness":0.2})"), ctx);
  go->SetActive(true);
  EXPECT_FLOAT_EQ(rb->body()->GetMass(), 40);
  EXPECT_EQ(rb->constraints(), RigidbodyConstraints2D::FreezePositionY | RigidbodyConstraints2D::FreezeRotation);
  EXPECT_EQ(cc->radius(), 60);
  EXPECT_EQ(cc->offset(), Vector2(0, 5));
  rb->ApplyFields(nlohmann::json::parse(R"({"constraints":"Sideways"})"), ctx);  // logged, ignored
  EXPECT_EQ(rb->constraints(), RigidbodyConstraints2D::FreezePositionY | RigidbodyConstraints2D::FreezeRotation);

  // Describe gives the constraints back in the comma-separated form that ApplyFields reads.
  nlohmann::json d, c;
  rb->Describe(d);
  cc->Describe(c);
  EXPECT_EQ(d["mass"], 40);
  EXPECT_EQ(d["constraints"], "FreezePositionY, FreezeRotation");
  EXPECT_EQ(d["velocity"].size(), 2u);
  EXPECT_EQ(c["radius"], 60);
  EXPECT_EQ(c["inWorld"], true);
  Frames(30);
  EXPECT_EQ(Pos(go).y, 0);  // y frozen against gravity
}
