/*
 * Runs physics frames and follows a merge from contact to its end. A contact queues a pair in
 * pool->MergeEvents and its key in config->mList; the queue handles one pair per frame and holds
 * pool->Cando false while a burst plays. An ordinary merge doubles one ball and destroys the
 * other, while the first merge into the stage target sends the ball flying to the display instead.
 * Refs turn false when their ball is destroyed, which is how the loops notice a merge.
 */
#include "BoardFixture.h"

#include <algorithm>
#include <cmath>

#include "engine/core/Time.h"

namespace {

using Type = ClassSphere::Type;

// A board with the merge events counted.
class MergeTest : public BoardTest {
 protected:
  void SetUp() override {
    // The base SetUp comes first, since the listeners below are added to the config it provides.
    BoardTest::SetUp();
    config->QQMergaFront.Add([this] { ++fronts; });
    config->QQMergaDone.Add([this] { ++dones; });
    // Names are stored instead of pointers because the absorbed ball is destroyed soon after.
    config->CreatBattels.Add([this](qf::GameObject* go) { absorbed.push_back(go ? go->name() : "?"); });
  }
  std::vector<float> Numbers() const {
    std::vector<float> out;
    for (auto* b : BoardBalls()) out.push_back(b->sphereNum);
    // Sorted, so that comparisons do not depend on the order in which the board lists its balls.
    std::sort(out.begin(), out.end());
    return out;
  }
  static constexpr float kFloor = -590;  // top of the floor in board units
  int fronts = 0, dones = 0;
  std::vector<std::string> absorbed;
};

TEST_F(MergeTest, TheLaterBallSurvivesDoubledWhereItLies) {
  // An 8 is 140 wide, so its centre lies 70 above the floor. Centres at -69 and 69 are 138 apart,
  // an overlap of 2, and contact begins without any fall.
  ClassSphere* older = Ball(8, {-69, kFloor + 70}, 4);
  ClassSphere* later = Ball(8, {69, kFloor + 70}, 9);
  qf::Ref<ClassSphere> olderRef(older), laterRef(later);
  // Stops in the frame that destroys the older ball, so the checks below see the merge while its
  // burst still runs. The limit of 30 frames keeps a missing merge from looping forever.
  for (int i = 0; i < 30 && olderRef; ++i) qf::Engine::Get().Tick();
  ASSERT_TRUE(laterRef);
  EXPECT_FALSE(olderRef) << "the ball with the smaller id is absorbed";
  EXPECT_EQ(later->sphereNum, 16);
  EXPECT_EQ(later->gameObject()->name(), "Sphere_16");
  EXPECT_EQ(later->m_InfoNum->text(), "16");
  // A 16 is 150 wide, so the collider has grown along with the number.
  EXPECT_EQ(later->m_Circle->radius(), 75);
  EXPECT_NEAR(later->rectTransform()->anchoredPosition().x, 69, 12) << "it stays where it lay";
  EXPECT_EQ(fronts, 1);
  EXPECT_EQ(absorbed, std::vector<std::string>{"Sphere_8"});
  EXPECT_EQ(later->m_Rigidbody->velocity(), qf::Vector2(0, 0));
  EXPECT_GT(later->m_Cloud->particleCount() + later->m_Aperture->particleCount(), 0) << "the burst plays";
  EXPECT_EQ(DataManager::getCompositeBall(), 1);
  // The lock is held for the length of the burst, so no other pair can start.
  EXPECT_FALSE(pool->Cando);
  EXPECT_EQ(dones, 0);
  qf::Engine::Get().RunSeconds(0.3);
  EXPECT_EQ(dones, 1) << "the burst ends 0.3 s after it began";
  EXPECT_TRUE(pool->Cando);
  EXPECT_TRUE(config->mList.empty());
}

TEST_F(MergeTest, AGravityBallStillCarriesItsNumberForALaterEqualBall) {
  ClassSphere* g = Ball(8, {-79, kFloor + 80}, 1);
  g->SetSphereType(Type::gravity);
  g->m_Rigidbody->setConstraints(qf::RigidbodyConstraints2D::FreezeAll);  // held in place
  qf::Ref<ClassSphere> gRef(g);
  ClassSphere* b = Ball(8, {69, kFloor + 70}, 2);
  // Twenty frames are a third of a second, less than the half second after which a gravity ball
  // leaves by itself. Its disappearance here is therefore the merge.
  for (int i = 0; i < 20 && gRef; ++i) qf::Engine::Get().Tick();
  EXPECT_FALSE(gRef);
  EXPECT_EQ(b->sphereNum, 16);
  EXPECT_EQ(b->sphereType, Type::nomal);
}

TEST_F(MergeTest, ThreeEqualBallsMergeOnceAndTheStaleEventIsDropped) {
  Ball(8, {-138, kFloor + 70}, 1);
  // The middle ball overlaps both neighbours, so it can be in two queued pairs. Once one pair has
  // merged, the other has lost a ball or holds a 16 and an 8, and must not merge.
  Ball(8, {0, kFloor + 70}, 2);
  Ball(8, {138, kFloor + 70}, 3);
  qf::Engine::Get().RunSeconds(1.5);
  EXPECT_EQ(fronts, 1);
  EXPECT_EQ(Numbers(), (std::vector<float>{8, 16}));
  EXPECT_TRUE(pool->MergeEvents.empty());
  // Dropping the stale event must also release the lock and remove its key, or later merges would
  // be held up.
  EXPECT_TRUE(pool->Cando);
  EXPECT_TRUE(config->mList.empty());
}

TEST_F(MergeTest, ABallThatGrowsToEqualARestingNeighbourMergesWithIt) {
  // A 16 and an 8 side by side at rest (asleep), then an older-numbered 8 dropped onto the 8: the
  // 8 that lay there survives as a 16 touching the resting 16, with no new contact to begin.
  ClassSphere* sixteen = Ball(16, {-76, kFloor + 75}, 1);
  ClassSphere* eight = Ball(8, {70, kFloor + 70}, 5);
  qf::Engine::Get().RunSeconds(2);
  ASSERT_TRUE(sixteen->m_Rigidbody->IsSleeping());
  ASSERT_TRUE(eight->m_Rigidbody->IsSleeping());
  ASSERT_EQ(Numbers(), (std::vector<float>{8, 16}));
  // Id 3 is below 5, so the resting 8 survives as a 16. It then absorbs the 16 with id 1 and
  // becomes 32, which makes two merges.
  Ball(8, {70, kFloor + 230}, 3);
  qf::Engine::Get().RunSeconds(3);
  EXPECT_EQ(Numbers(), (std::vector<float>{32}));
  EXPECT_EQ(fronts, 2);
}

TEST_F(MergeTest, AUniversalBallTakesOnTheNumberItLandsOn) {
  ClassSphere* base = Ball(32, {0, kFloor + 80}, 1);
  qf::Ref<ClassSphere> baseRef(base);
  ClassSphere* u = Ball(0, {0, kFloor + 400}, 2, Type::universal);
  // Set by hand because the ball is placed straight on the board. The first contact has to clear
  // it.
  config->hasUniversal = true;
  float baseTop = kFloor + 160;
  // Watch it fall; at the first contact the mark goes.
  bool touched = false;
  float yAtMerge = 0;
  for (int i = 0; i < 120 && baseRef; ++i) {
    qf::Engine::Get().Tick();
    if (!touched && !config->hasUniversal) touched = true;
    // Keeps the last height seen while the 32 still exists, that is, from the frame before the
    // merge completes.
    if (baseRef) yAtMerge = u->rectTransform()->anchoredPosition().y;
  }
  EXPECT_TRUE(touched);
  ASSERT_FALSE(baseRef) << "the 32 vanished";
  EXPECT_EQ(u->sphereType, Type::nomal);
  // The universal ball takes on 32 from its neighbour and then doubles as in an ordinary merge.
  // Its look and its number label become those of a normal ball too.
  EXPECT_EQ(u->sphereNum, 64);
  EXPECT_EQ(u->m_Image->spriteName(), "qiu");
  EXPECT_EQ(u->m_trailRenderer->material().mainTexture->name, "tuowei");
  EXPECT_TRUE(u->m_InfoNum->gameObject()->activeSelf());
  EXPECT_EQ(u->m_InfoNum->text(), "64");
  EXPECT_GT(yAtMerge, baseTop) << "it merged at its own place, on top of the 32";
  EXPECT_EQ(fronts, 1);
}

TEST_F(MergeTest, NothingMergesWhenNoRuleAllowsIt) {
  // Two universal balls, two equal balls with merging switched off, and two unequal balls.
  Ball(0, {-300, kFloor + 74}, 0, Type::universal);
  Ball(0, {-153, kFloor + 74}, 0, Type::universal);
  // A 4 is 130 wide and an 8 is 140, so with centres 133 apart the two do touch; it is the unequal
  // numbers that prevent a merge.
  Ball(4, {100, kFloor + 65}, 0);
  Ball(8, {233, kFloor + 70}, 0);
  qf::Engine::Get().RunSeconds(0.5);
  EXPECT_TRUE(pool->MergeEvents.empty());
  EXPECT_EQ(BoardBalls().size(), 4u);

  config->isMerga = false;
  Ball(2, {-60, kFloor + 300}, 0);
  Ball(2, {-60, kFloor + 500}, 0);
  qf::Engine::Get().RunSeconds(1.5);
  EXPECT_EQ(BoardBalls().size(), 6u);
  EXPECT_EQ(fronts, 0);
  // With merging off, contacts leave neither an event nor a key, so nothing is waiting to run if
  // it is switched on again.
  EXPECT_TRUE(pool->MergeEvents.empty());
  EXPECT_TRUE(config->mList.empty());
}

TEST_F(MergeTest, AGravityBallLeavesHalfASecondAfterItHitsABorder) {
  ClassSphere* g = Ball(0, {0, kFloor + 78}, 0, Type::gravity);
  qf::Ref<ClassSphere> ref(g);
  qf::ParticleSystem* fx = g->m_Gravity.get();
  EXPECT_TRUE(fx->isPlaying());
  // Contact comes almost at once, so the ball must still be there at 0.45 s and be gone by 0.55 s.
  qf::Engine::Get().RunSeconds(0.45);
  EXPECT_TRUE(ref);
  qf::Engine::Get().RunSeconds(0.1);
  EXPECT_FALSE(ref);
  // Ordinary balls stay on the floor.
  ClassSphere* b = Ball(4, {0, kFloor + 64}, 0);
  qf::Ref<ClassSphere> bref(b);
  qf::Engine::Get().RunSeconds(1);
  EXPECT_TRUE(bref);
}

TEST_F(MergeTest, TouchingTheDeathLineAsksForTheLostDialogEachTime) {
  ClassSphere* b = Ball(4, {0, 520}, 0);
  b->m_Rigidbody->setGravityScale(-1);  // pushed up against the line
  qf::Engine::Get().RunSeconds(0.3);
  ASSERT_FALSE(ResultProbe::opened.empty());
  ASSERT_EQ(ResultProbe::opened[0].size(), 1u);
  // False is the argument for a loss; a passed stage opens the same dialog with true.
  EXPECT_FALSE(std::any_cast<bool>(ResultProbe::opened[0][0]));
  EXPECT_EQ(CountLog(qf::LogType::Log, "死亡>>>>Death"), 1);
  EXPECT_EQ(CountLog(qf::LogType::Error, "死亡"), 0) << "a loss is no error";
  EXPECT_TRUE(PanelMgr::GetInstance()->IsRegistered(PanelName::Panel_PassCheckpoint));
}

TEST_F(MergeTest, TheQueueRunsOneMergePerFrameAndWaitsForTheBurstInRealTime) {
  // Balls held in place; the events are queued by hand.
  auto held = [&](float num, float x, float y = 0) {
    ClassSphere* b = Ball(num, {x, y}, 0);
    b->m_Rigidbody->setConstraints(qf::RigidbodyConstraints2D::FreezeAll);
    return b;
  };
  // Neighbours are placed too far apart to touch, so the queue holds just the events added by
  // hand.
  ClassSphere *a = held(4, -300), *b = held(8, -100), *c = held(16, 100), *d = held(16, 300), *e = held(2, -200, 300),
              *f = held(2, 200, 300);
  qf::Ref<ClassSphere> dRef(d), fRef(f);
  // In each pair the first ball is the one that grows and the second the one absorbed.
  pool->MergeEvents.emplace_back(a, b);  // numbers differ: no merge, the lock comes back at once
  pool->MergeEvents.emplace_back(c, d);
  pool->MergeEvents.emplace_back(e, f);
  // 99_98 belongs to no queued pair and must outlive the merge, which shows that one key is
  // removed and not the whole list.
  config->mList = {"99_98", std::to_string(c->id) + "_" + std::to_string(d->id)};
  // At half speed a wait in game time would last 0.6 s of real time, so the 0.3 s measured below
  // tells the two clocks apart.
  qf::Time::setTimeScale(0.5f);  // the burst waits in real time

  qf::Engine::Get().Tick();
  EXPECT_EQ(pool->MergeEvents.size(), 2u);
  EXPECT_TRUE(pool->Cando);
  EXPECT_EQ(a->sphereNum, 4);
  qf::Engine::Get().Tick();
  EXPECT_EQ(pool->MergeEvents.size(), 1u);
  EXPECT_EQ(c->sphereNum, 32);
  EXPECT_FALSE(pool->Cando);
  EXPECT_EQ(config->mList, std::vector<std::string>{"99_98"}) << "the pair's key goes with its event";
  double start = qf::Time::realtimeSinceStartup();
  // The limit of one second ends the loop if the lock is never released.
  while (!pool->Cando && qf::Time::realtimeSinceStartup() - start < 1) {
    EXPECT_EQ(pool->MergeEvents.size(), 1u) << "nothing starts while the burst runs";
    qf::Engine::Get().Tick();
  }
  // The wait can end only on a frame, hence a tolerance of one and a half frames.
  EXPECT_NEAR(qf::Time::realtimeSinceStartup() - start, 0.3, 1.5 / 60);
  EXPECT_TRUE(fRef);
  qf::Engine::Get().Tick();
  EXPECT_TRUE(pool->MergeEvents.empty());
  EXPECT_EQ(e->sphereNum, 4);
  // One more frame runs before the absorbed balls are checked, so that their destruction has been
  // carried out.
  qf::Engine::Get().Tick();
  EXPECT_FALSE(dRef);
  EXPECT_FALSE(fRef);
  // The time scale is global and would slow the tests that follow.
  qf::Time::setTimeScale(1);
}

TEST_F(MergeTest, TheSquashRunsFourSizeStepsOfAnEightiethOfASecondEach) {
  ClassSphere* b = Ball(8, {0, 0}, 0);
  b->m_Rigidbody->setConstraints(qf::RigidbodyConstraints2D::FreezeAll);
  b->Jelly();
  float maxW = 0, minW = 1e9f, maxH = 0, minH = 1e9f;
  double tMaxW = 0, tMinW = 0, start = qf::Time::time();
  for (int i = 0; i < 30; ++i) {
    qf::Engine::Get().Tick();
    qf::Vector2 s = b->rectTransform()->sizeDelta();
    double t = qf::Time::time() - start;
    if (s.x > maxW) maxW = s.x, tMaxW = t;
    if (s.x < minW) minW = s.x, tMinW = t;
    maxH = std::max(maxH, s.y);
    minH = std::min(minH, s.y);
  }
  // From 140 the width swings out to 182 and in to 98, while the height goes down to 112 and up to
  // 168.
  EXPECT_NEAR(maxW, 1.3f * 140, 4);
  EXPECT_NEAR(minH, 0.8f * 140, 3);
  EXPECT_NEAR(minW, 0.7f * 140, 4);
  EXPECT_NEAR(maxH, 1.2f * 140, 3);
  EXPECT_NEAR(tMaxW, 0.08, 1 / 60.0);
  EXPECT_NEAR(tMinW, 0.24, 1 / 60.0);
  // The size must return exactly, or repeated squashes would leave the ball a little off each
  // time.
  EXPECT_EQ(b->rectTransform()->sizeDelta(), qf::Vector2(140, 140));
}

TEST_F(MergeTest, ReachingTheStageTargetFliesTheBallIntoTheDisplay) {
  config->CreateLevel();
  ASSERT_NE(Shown(), nullptr);
  EXPECT_EQ(Shown()->sphereNum, 256);
  ClassSphere* a = Ball(128, {-89, kFloor + 90}, 1);
  ClassSphere* b = Ball(128, {89, kFloor + 90}, 2);
  qf::Ref<ClassSphere> aRef(a), bRef(b);
  for (int i = 0; i < 30 && aRef; ++i) qf::Engine::Get().Tick();
  ASSERT_FALSE(aRef);
  // The times below count from here: the lock ends near 1 s, the ball is at the middle by 2.1 s,
  // largest near 2.5 s, at the display's scale by 3.1 s and arrives at 4 s.
  double merged = qf::Time::time();
  EXPECT_EQ(b->sphereNum, 256);
  EXPECT_TRUE(config->isDown);
  EXPECT_FALSE(pool->Cando);
  EXPECT_EQ(fronts, 0) << "no burst for the target merge";
  EXPECT_TRUE(absorbed.empty());

  auto runTo = [&](double t) {
    while (qf::Time::time() - merged < t - 1e-6) qf::Engine::Get().Tick();
  };
  runTo(0.95);
  EXPECT_FALSE(pool->Cando);
  runTo(1.02);
  EXPECT_TRUE(pool->Cando) << "merges go on while the ball flies";
  // Without a body and a collider the ball can neither fall nor touch others on its way. Its own
  // sorting order is set from here on too.
  EXPECT_FALSE(b->m_Rigidbody);
  EXPECT_FALSE(b->m_Circle);
  EXPECT_TRUE(b->GetComponent<qf::Canvas>()->overrideSorting());
  EXPECT_EQ(b->GetComponent<qf::Canvas>()->sortingOrder(), 1);
  runTo(2.1);
  EXPECT_NEAR(b->transform()->localPosition().x, 0, 0.5);
  EXPECT_NEAR(b->transform()->localPosition().y, 100, 0.5) << "first up to the middle of the board";
  // Then it grows to three times its size, shrinks to the display's scale and flies there.
  float maxScale = 0;
  double tMax = 0;
  while (qf::Time::time() - merged < 3.1) {
    qf::Engine::Get().Tick();
    if (b->transform()->localScale().x > maxScale) maxScale = b->transform()->localScale().x, tMax = qf::Time::time() - merged;
  }
  EXPECT_NEAR(maxScale, 3, 0.05);
  EXPECT_NEAR(tMax, 2.5, 0.04);
  EXPECT_NEAR(b->transform()->localScale().x, Shown()->transform()->localScale().x, 0.02);
  EXPECT_TRUE(config->isDown);
  EXPECT_TRUE(ResultProbe::opened.empty());
  EXPECT_EQ(DataManager::getLevelScore(), 1) << "the pass is kept from the merge on";
  EXPECT_EQ(Shown()->sphereNum, 256) << "the display changes when the ball arrives";
  qf::Vector3 target = Shown()->transform()->position();
  qf::Vector3 last;
  while (bRef && qf::Time::time() - merged < 4.5) {
    // The position is copied before each frame because the ball is destroyed on arrival and cannot
    // be asked afterwards.
    last = b->transform()->position();
    qf::Engine::Get().Tick();
  }
  EXPECT_FALSE(bRef);
  EXPECT_NEAR(qf::Time::time() - merged, 4.0, 0.04);
  EXPECT_NEAR(last.x, target.x, 0.5);
  EXPECT_NEAR(last.y, target.y, 0.5);
  EXPECT_EQ(DataManager::getLevelScore(), 1);
  // The display moves on to the target of stage 1, which is 256 * 2 = 512.
  EXPECT_EQ(Shown()->sphereNum, 512);
  EXPECT_EQ(Shown()->rectTransform()->sizeDelta(), qf::Vector2(150, 150));
  EXPECT_FALSE(config->isDown);
  ASSERT_EQ(ResultProbe::opened.size(), 1u);
  EXPECT_TRUE(std::any_cast<bool>(ResultProbe::opened[0][0]));
}

TEST_F(MergeTest, ARestartDuringTheStageAnimationLeavesTheBoardUnlocked) {
  ClassSphere* a = Ball(128, {-89, kFloor + 90}, 1);
  ClassSphere* b = Ball(128, {89, kFloor + 90}, 2);
  qf::Ref<ClassSphere> aRef(a);
  for (int i = 0; i < 30 && aRef; ++i) qf::Engine::Get().Tick();
  ASSERT_TRUE(config->isDown);
  // The ball is destroyed in mid-animation, so nothing reaches the display. isDown and the lock
  // must be released all the same, or the next game would start blocked.
  qf::GameObject::Destroy(b->gameObject());
  qf::Engine::Get().RunSeconds(2);
  EXPECT_FALSE(config->isDown);
  EXPECT_TRUE(pool->Cando);
  EXPECT_EQ(DataManager::getLevelScore(), 1) << "the stage was passed; only a restart takes it back";
  EXPECT_TRUE(ResultProbe::opened.empty());
}

TEST_F(MergeTest, ASecondMergeIntoTheTargetDuringTheFlightPassesNothing) {
  config->CreateLevel();
  // Two pairs of 128s, each pair touching, the pairs apart.
  std::vector<qf::Ref<ClassSphere>> balls;
  int id = 1;
  // Centres within a pair are 178 apart and a 128 is 180 wide, so they touch; the inner two are
  // 188 apart and do not.
  for (float x : {-272.f, -94.f, 94.f, 272.f}) balls.emplace_back(Ball(128, {x, kFloor + 90}, id++));
  auto alive = [&] { return std::count_if(balls.begin(), balls.end(), [](auto& r) { return bool(r); }); };
  for (int i = 0; i < 30 && alive() == 4; ++i) qf::Engine::Get().Tick();
  ASSERT_EQ(alive(), 3);
  // The second pair has to wait about a second for the lock, then merges while the first ball is
  // in flight.
  qf::Engine::Get().RunSeconds(1.5);  // the flight has begun and the second pair has merged
  ASSERT_EQ(alive(), 2);
  ClassSphere* flying = nullptr;
  ClassSphere* onBoard = nullptr;
  for (auto& r : balls)
    if (r) (r->inStageFlight() ? flying : onBoard) = r.get();
  ASSERT_NE(flying, nullptr);
  ASSERT_NE(onBoard, nullptr) << "the second 256 is an ordinary merge, on the board";
  qf::Ref<ClassSphere> kept(onBoard);
  EXPECT_EQ(onBoard->sphereNum, 256);
  // Two merges but one burst, since the merge into the target plays none.
  EXPECT_EQ(fronts, 1) << "with its burst and points";
  // Runs past the arrival at 4 s, so a second pass or a second dialog would have had time to
  // appear.
  qf::Engine::Get().RunSeconds(4);
  EXPECT_TRUE(kept);
  EXPECT_EQ(DataManager::getLevelScore(), 1);
  EXPECT_EQ(Shown()->sphereNum, 512);
  EXPECT_EQ(ResultProbe::opened.size(), 1u) << "one pass dialog";
  EXPECT_FALSE(config->isDown);
}

}  // namespace
