// Contact callbacks: both sides, the other's tag, enter/stay/exit order, triggers, switching off and
// destroying from inside a callback.
#include "PhysicsFixture.h"

using namespace qf;
using namespace physics_test;

namespace {
class GrabRelative : public Component {
  QF_COMPONENT_TYPE(GrabRelative)
 public:
  Vector2* out = nullptr;
  void OnCollisionEnter2D(const Collision2D& c) override { *out = c.relativeVelocity(); }
};
}  // namespace

TEST_F(PhysicsTest, ContactBeginStayEndReachBothObjectsWithTheOtherTag) {
  Wall("Floor", {540, 50}, {1080, 100});
  auto* floor = GameObject::Find("Floor");
  auto* ball = Ball("Ball", {540, 300}, 120, 40);
  auto* ballLog = ball->AddComponent<ContactLog>();
  auto* floorLog = floor->AddComponent<ContactLog>();

  Seconds(1.5);
  ASSERT_EQ(ballLog->Count("enter"), 1);
  ASSERT_EQ(floorLog->Count("enter"), 1);
  const auto* be = ballLog->First("enter");
  EXPECT_EQ(be->otherTag, "Border");
  EXPECT_EQ(be->otherName, "Floor");
  EXPECT_EQ(be->collider, floor->GetComponent<Collider2D>());
  EXPECT_EQ(be->otherCollider, ball->GetComponent<Collider2D>());
  EXPECT_EQ(be->rigidbody, nullptr);  // the floor is static
  EXPECT_GE(be->points, 1);
  EXPECT_NEAR(be->normal.x, 0, 1e-4);
  EXPECT_NEAR(be->normal.y, 1, 1e-4);  // from the floor towards the ball
  EXPECT_NEAR(be->point.y, 100, 2);
  const auto* fe = floorLog->First("enter");
  EXPECT_EQ(fe->otherTag, "m_Sphere");
  EXPECT_EQ(fe->rigidbody, Body(ball));
  EXPECT_NEAR(fe->normal.y, -1, 1e-4);
  EXPECT_EQ(be->frame, fe->frame);

  // Touching: one stay per step on each side from the step after the enter, until the ball sleeps.
  EXPECT_GT(ballLog->Count("stay"), 10);
  EXPECT_EQ(ballLog->Count("stay"), floorLog->Count("stay"));
  const auto* firstStay = ballLog->First("stay");
  EXPECT_EQ(firstStay->frame, be->frame + 1);
  EXPECT_EQ(firstStay->otherTag, "Border");
  ASSERT_TRUE(Body(ball)->IsSleeping());
  int before = ballLog->Count("stay");
  Frames(10);
  EXPECT_EQ(ballLog->Count("stay"), before) << "a pair at rest reports nothing";
  EXPECT_EQ(floorLog->Count("stay"), before);
  Body(ball)->WakeUp();
  Frames(10);
  EXPECT_EQ(ballLog->Count("stay"), before + 10) << "awake again, it reports every step";
  EXPECT_EQ(floorLog->Count("stay"), before + 10);
  EXPECT_NEAR(Pos(ball).y, 160, 2);  // resting on the floor's top

  // Lifted away by code: both sides hear the end, then nothing more.
  ball->transform()->setPosition(Vector3{540, 900, 0});
  Frames(2);
  ASSERT_EQ(ballLog->Count("exit"), 1);
  ASSERT_EQ(floorLog->Count("exit"), 1);
  EXPECT_EQ(ballLog->First("exit")->otherTag, "Border");
  EXPECT_EQ(floorLog->First("exit")->otherTag, "m_Sphere");
  int stays = ballLog->Count("stay");
  Frames(5);
  EXPECT_EQ(ballLog->Count("stay"), stays);
}

TEST_F(PhysicsTest, EveryComponentOnBothObjectsIsCalled) {
  Wall("Floor", {540, 50}, {1080, 100});
  auto* a = Ball("A", {540, 200}, 120);
  auto logs = std::vector<ContactLog*>{a->AddComponent<ContactLog>(), a->AddComponent<ContactLog>()};
  auto* floorLog = GameObject::Find("Floor")->AddComponent<ContactLog>();
  auto* off = a->AddComponent<ContactLog>();
  off->setEnabled(false);
  Seconds(1);
  for (auto* l : logs) EXPECT_EQ(l->Count("enter"), 1);
  EXPECT_EQ(floorLog->Count("enter"), 1);
  EXPECT_EQ(off->Count("enter"), 0);  // disabled behaviours hear nothing

  // Switched on, or added, while the pair touches: the stays reach it too.
  Body(a)->WakeUp();  // awake for half a second at least
  Frames(2);
  off->setEnabled(true);
  auto* late = a->AddComponent<ContactLog>();
  int before = logs[0]->Count("stay");
  Frames(5);
  EXPECT_EQ(logs[0]->Count("stay"), before + 5);
  EXPECT_EQ(off->Count("stay"), 5);
  EXPECT_EQ(late->Count("stay"), 5);
}

TEST_F(PhysicsTest, TwoBallsSeeEachOther) {
  auto* a = Ball("A", {400, 500}, 120);
  auto* b = Ball("B", {600, 500}, 120);
  b->setTag("Other");
  Body(a)->setGravityScale(0);
  Body(b)->setGravityScale(0);
  Body(a)->setVelocity({3, 0});
  Body(b)->setVelocity({-3, 0});
  auto* la = a->AddComponent<ContactLog>();
  auto* lb = b->AddComponent<ContactLog>();
  Seconds(0.5);
  ASSERT_EQ(la->Count("enter"), 1);
  ASSERT_EQ(lb->Count("enter"), 1);
  EXPECT_EQ(la->First("enter")->otherTag, "Other");
  EXPECT_EQ(lb->First("enter")->otherTag, "m_Sphere");
  EXPECT_EQ(la->First("enter")->rigidbody, Body(b));
  EXPECT_EQ(lb->First("enter")->rigidbody, Body(a));
  EXPECT_NEAR(la->First("enter")->normal.x, -1, 1e-3);  // pushes A back to the left
  EXPECT_NEAR(lb->First("enter")->normal.x, 1, 1e-3);
}

TEST_F(PhysicsTest, RelativeVelocityIsTheOthersAtImpact) {
  Wall("Floor", {540, 50}, {1080, 100});
  auto* ball = Ball("Ball", {540, 160.5f}, 120);
  Body(ball)->setGravityScale(0);
  Body(ball)->setVelocity({0, -4});
  Vector2 rel{};
  ball->AddComponent<GrabRelative>()->out = &rel;
  Frames(3);
  EXPECT_NEAR(rel.y, 4, 0.05);  // the floor, seen from the falling ball, comes up at 4 m/s
}

TEST_F(PhysicsTest, TriggersReportOverlapAndDoNotStopBodies) {
  auto* zone = Wall("Zone", {540, 500}, {600, 100}, "Death");
  zone->GetComponent<Collider2D>()->setIsTrigger(true);
  auto* zoneLog = zone->AddComponent<ContactLog>();
  auto* ball = Ball("Ball", {540, 800}, 100);
  auto* ballLog = ball->AddComponent<ContactLog>();
  Seconds(1.5);
  EXPECT_LT(Pos(ball).y, 300);  // fell straight through
  ASSERT_EQ(ballLog->Count("trigger-enter"), 1);
  EXPECT_EQ(ballLog->First("trigger-enter")->otherTag, "Death");
  EXPECT_EQ(ballLog->First("trigger-enter")->collider, zone->GetComponent<Collider2D>());
  EXPECT_EQ(zoneLog->Count("trigger-enter"), 1);
  EXPECT_EQ(zoneLog->First("trigger-enter")->otherTag, "m_Sphere");
  EXPECT_GT(ballLog->Count("trigger-stay"), 0);
  EXPECT_EQ(ballLog->Count("trigger-exit"), 1);
  EXPECT_EQ(zoneLog->Count("trigger-exit"), 1);
  EXPECT_EQ(ballLog->Count("enter") + ballLog->Count("stay") + ballLog->Count("exit"), 0);
}

TEST_F(PhysicsTest, DisablingAColliderEndsItsContactsAndLetsBodiesThrough) {
  auto* floor = Wall("Floor", {540, 50}, {1080, 100});
  auto* ball = Ball("Ball", {540, 300}, 120);
  auto* ballLog = ball->AddComponent<ContactLog>();
  auto* floorLog = floor->AddComponent<ContactLog>();
  Seconds(1);
  ASSERT_EQ(ballLog->Count("enter"), 1);

  floor->GetComponent<Collider2D>()->setEnabled(false);
  Frames(1);
  EXPECT_EQ(ballLog->Count("exit"), 1);
  EXPECT_EQ(floorLog->Count("exit"), 1);  // its object is still there to hear it
  int stays = ballLog->Count("stay");
  Seconds(1);
  EXPECT_EQ(ballLog->Count("stay"), stays);
  EXPECT_LT(Pos(ball).y, 0);  // nothing holds it any more

  // A falling body whose own collider is off passes a live floor without a contact.
  floor->GetComponent<Collider2D>()->setEnabled(true);
  auto* ghost = Ball("Ghost", {300, 600}, 120);
  ghost->GetComponent<Collider2D>()->setEnabled(false);
  auto* ghostLog = ghost->AddComponent<ContactLog>();
  Seconds(1.5);
  EXPECT_LT(Pos(ghost).y, 0);
  EXPECT_TRUE(ghostLog->entries.empty());

  // Switched back on, it collides again.
  ghost->transform()->setPosition(Vector3{300, 400, 0});
  Body(ghost)->setVelocity({0, 0});
  ghost->GetComponent<Collider2D>()->setEnabled(true);
  Seconds(1.5);
  EXPECT_NEAR(Pos(ghost).y, 160, 2);
  EXPECT_EQ(ghostLog->Count("enter"), 1);
}

TEST_F(PhysicsTest, ACallbackMayDestroyObjectsWhileContactsAreDelivered) {
  Wall("Floor", {540, 50}, {1080, 100});
  // Three balls land at once; the first to hear of the floor destroys the floor at once, another
  // destroys its own partner the usual (deferred) way.
  auto* a = Ball("A", {300, 160.5f}, 120);
  auto* b = Ball("B", {540, 160.5f}, 120);
  auto* c = Ball("C", {660, 160.5f}, 120);  // touches B
  auto* la = a->AddComponent<ContactLog>();
  auto* lb = b->AddComponent<ContactLog>();
  auto* lc = c->AddComponent<ContactLog>();
  la->onEvent = [](const std::string& kind, GameObject* other) {
    if (kind == "enter" && other && other->name() == "Floor") GameObject::DestroyImmediate(other);
  };
  lb->onEvent = [](const std::string& kind, GameObject* other) {
    if (kind == "enter" && other && other->name() == "C") GameObject::Destroy(other);
  };
  auto* after = a->AddComponent<ContactLog>();  // a later component on A: the floor is gone by its turn
  Frames(3);
  EXPECT_EQ(GameObject::Find("Floor"), nullptr);
  EXPECT_EQ(GameObject::Find("C"), nullptr);
  EXPECT_EQ(la->Count("enter"), 1);
  EXPECT_EQ(after->Count("enter"), 0);
  EXPECT_EQ(lb->Count("exit"), 0);  // C is gone: nothing is reported against it
  (void)lc;
  Seconds(1);
  EXPECT_LT(Pos(a).y, 0);  // no floor any more
  EXPECT_EQ(Physics2D::bodyCount(), 2);
}

TEST_F(PhysicsTest, CallbacksMayChangeBodiesSafely) {
  Wall("Floor", {540, 50}, {1080, 100});
  auto* ball = Ball("Ball", {540, 400}, 120, 2);
  auto* log = ball->AddComponent<ContactLog>();
  auto* second = ball->AddComponent<ContactLog>();  // hears of each contact after the first acted on it
  GameObject* self = ball;
  int bounces = 0;
  log->onEvent = [&](const std::string& kind, GameObject*) {
    if (kind != "enter") return;
    ++bounces;
    auto* rb = self->GetComponent<Rigidbody2D>();
    if (bounces < 3) {
      rb->AddForce({0, 8}, ForceMode2D::Impulse);  // kicked back up
      rb->setConstraints(RigidbodyConstraints2D::FreezeRotation);
      self->GetComponent<CircleCollider2D>()->setRadius(70);
    } else {
      self->GetComponent<Collider2D>()->setEnabled(false);  // and through the floor
    }
  };
  Seconds(4);
  EXPECT_EQ(bounces, 3);
  // A contact that began is told to everyone, then ends with an exit; no stay comes after it.
  EXPECT_EQ(second->Count("enter"), 3);
  EXPECT_EQ(second->Count("exit"), 3);
  EXPECT_EQ(log->Count("exit"), 3);
  EXPECT_LT(log->entries.back().frame, Time::frameCount() - 30);
  EXPECT_LT(Pos(ball).y, 0);
  EXPECT_EQ(Body(ball)->constraints(), RigidbodyConstraints2D::FreezeRotation);
}

TEST_F(PhysicsTest, AnInactiveObjectLeavesTheWorldAndComesBackWhereItsTransformIs) {
  Wall("Floor", {540, 50}, {1080, 100});
  auto* block = Ball("Block", {540, 160}, 120);
  Body(block)->setConstraints(RigidbodyConstraints2D::FreezeAll);
  auto* log = block->AddComponent<ContactLog>();
  auto* faller = Ball("Faller", {540, 600}, 120);
  Seconds(1.5);
  EXPECT_NEAR(Pos(faller).y, 280, 3);  // resting on the block

  block->SetActive(false);
  Seconds(1.5);
  EXPECT_NEAR(Pos(faller).y, 160, 3);  // the block is out of the world
  block->transform()->setPosition(Vector3{200, 700, 0});
  block->SetActive(true);
  Frames(1);
  EXPECT_EQ(Body(block)->position(), Vector2(200, 700));
  EXPECT_EQ(Pos(block), Vector3(200, 700, 0));
  (void)log;
}

TEST_F(PhysicsTest, DestroyedObjectsLeaveTheWorldAndResetEmptiesIt) {
  auto* a = Ball("A", {100, 100}, 100);
  Wall("W", {500, 0}, {100, 100});
  EXPECT_EQ(Physics2D::bodyCount(), 2);
  GameObject::Destroy(a);
  Frames(1);
  EXPECT_EQ(Physics2D::bodyCount(), 1);
  // A body component removed alone leaves its collider behind as a static one.
  auto* b = Ball("B", {300, 300}, 100);
  GameObject::Destroy(Body(b));
  Frames(1);
  EXPECT_EQ(Physics2D::bodyCount(), 2);
  EXPECT_EQ(b->GetComponent<Collider2D>()->attachedRigidbody(), nullptr);
  EXPECT_EQ(b->GetComponent<Collider2D>()->shapeCount(), 1);
  Vector3 at = Pos(b);
  Seconds(0.5);
  EXPECT_EQ(Pos(b), at);  // static now
  Physics2D::setGravity({0, 5});
  Engine::Reset();
  EXPECT_EQ(Physics2D::bodyCount(), 0);
  EXPECT_EQ(Physics2D::touchingContactCount(), 0);
  EXPECT_EQ(Physics2D::gravity(), Vector2(0, -9.81f));
}

TEST_F(PhysicsTest, ABodyAddedAfterItsColliderTakesItOver) {
  Wall("Floor", {540, 50}, {1080, 100});
  auto* go = GameObject::Create("Late");
  go->transform()->setPosition(Vector3{540, 500, 0});
  auto* circle = go->AddComponent<CircleCollider2D>();
  circle->setRadius(50);
  EXPECT_EQ(circle->attachedRigidbody(), nullptr);
  Frames(10);
  EXPECT_EQ(Pos(go).y, 500);  // static so far
  auto* rb = go->AddComponent<Rigidbody2D>();
  EXPECT_EQ(circle->attachedRigidbody(), rb);
  EXPECT_EQ(Physics2D::bodyCount(), 2);  // the collider's own static body went away
  Seconds(1.5);
  EXPECT_NEAR(Pos(go).y, 150, 2);
}
