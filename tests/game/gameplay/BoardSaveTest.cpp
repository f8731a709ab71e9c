// What the board writes into the saved record and takes back from it, at the edges: balls on their
// way out, the ball flying to the target display, places outside the board, numbers at the limits.
#include "BoardFixture.h"

#include <climits>
#include <algorithm>
#include <cmath>

namespace {

using Type = ClassSphere::Type;
constexpr float kFloor = -590;  // top of the floor in board units

using BoardSaveTest = BoardTest;

std::vector<int> SavedIds() {
  std::vector<int> ids;
  for (const auto& s : DataManager::getSphereInfo()) ids.push_back(s.id);
  return ids;
}

TEST_F(BoardSaveTest, BallsBeingDestroyedOrOffTheBoardAreNotSaved) {
  config->isCanSave = true;
  Ball(8, {-200, kFloor + 70}, 1);
  ClassSphere* leaving = Ball(4, {0, kFloor + 70}, 2);
  Ball(16, {200, kFloor + 70}, 3);
  ClassSphere* off = Ball(2, {0, 0}, 4);
  off->rectTransform()->setAnchoredPosition({1e30f, 0});
  // Destroyed this frame (a restart, a merge), saved before the frame ends (a pause or a quit).
  pool->Unspawn(leaving->gameObject());
  config->Save();
  EXPECT_EQ(SavedIds(), (std::vector<int>{1, 3}));
  EXPECT_EQ(CountLog(qf::LogType::Error, "outside the board"), 1);
}

TEST_F(BoardSaveTest, OnlyPlacesInsideTheWallsAndBelowTheLidAreRestored) {
  struct Case {
    double x, y;
    bool restored;
  } cases[] = {
      {0, -300, true},   {-450, 0, true},  {450, 0, true},   {0, -590, true}, {0, 569, true},
      {0, 570, false},   {0, 700, false},  {-451, 0, false}, {451, 0, false}, {0, -591, false},
      {1e300, 0, false}, {0, -1e300, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "(" << c.x << ", " << c.y << ")");
    for (auto* b : BoardBalls()) qf::GameObject::DestroyImmediate(b->gameObject());
    config->RestoreBalls({{1, {c.x, c.y}, 8}});
    EXPECT_EQ(BoardBalls().size(), c.restored ? 1u : 0u);
  }
}

TEST_F(BoardSaveTest, SavingDuringTheStageFlightKeepsThePassedStageOnce) {
  config->isCanSave = true;
  config->CreateLevel();
  ClassSphere* a = Ball(128, {-89, kFloor + 90}, 1);
  ClassSphere* b = Ball(128, {89, kFloor + 90}, 2);
  Ball(4, {-350, kFloor + 60}, 3);
  qf::Ref<ClassSphere> aRef(a), bRef(b);
  for (int i = 0; i < 30 && aRef; ++i) qf::Engine::Get().Tick();
  ASSERT_TRUE(b->inStageFlight());
  qf::Engine::Get().RunSeconds(1.5);  // in the air
  ASSERT_TRUE(bRef);

  config->Save();  // the app is paused or quits mid-flight
  EXPECT_EQ(SavedIds(), std::vector<int>{3}) << "the flying 256 is not a board ball";
  EXPECT_EQ(DataManager::getLevelScore(), 1) << "the passed stage is kept";

  qf::Engine::Get().RunSeconds(3);  // the flight ends after all
  EXPECT_FALSE(bRef);
  EXPECT_EQ(DataManager::getLevelScore(), 1) << "counted once";
  EXPECT_EQ(Shown()->sphereNum, 512);
  EXPECT_FALSE(config->isDown);
}

TEST_F(BoardSaveTest, TheUniversalButtonIsFreedWhenItsBallIsGone) {
  ClassSphere* u = Ball(0, {0, kFloor + 60}, 1, Type::universal);
  config->hasUniversal = true;
  qf::GameObject::Destroy(u->gameObject());
  qf::Engine::Get().RunFrames(1);
  EXPECT_FALSE(config->hasUniversal);

  // A universal ball still waiting in the slot keeps it locked.
  ClassSphere* board = Ball(0, {0, kFloor + 60}, 2, Type::universal);
  config->CreateTypeSphere(Type::universal);
  config->hasUniversal = true;
  qf::GameObject::Destroy(board->gameObject());
  qf::Engine::Get().RunFrames(1);
  EXPECT_TRUE(config->hasUniversal);
}

TEST_F(BoardSaveTest, StageArithmeticSaturatesAtTheIntLimits) {
  for (int ls : {INT_MAX, INT_MAX - 2, INT_MIN, INT_MIN + 1}) {
    SCOPED_TRACE(ls);
    auto c = Config::StartIndexFor(ls);
    for (int v : c) EXPECT_GT(v, 0);
    EXPECT_TRUE(std::is_sorted(c.begin(), c.end()));
    auto ladder = ClassSphere::SizeLadder(ls);
    for (float v : ladder) EXPECT_TRUE(std::isfinite(v) && v > 0);
    DataManager::setLevelScore(ls);
    EXPECT_GE(config->getLevelScore(), 0);
  }
}

}  // namespace
