/*
 * Exercises the factory side of Config on a fixture board: drawing the waiting ball, showing the
 * stage target, and saving, restoring and freezing the balls in play. A number is drawn one ball
 * ahead, so NextNumber and the following CreateDefute must agree even when the stage changes in
 * between. DataManager holds the stage, the score and the saved balls, and Save and RestoreBoard
 * move the board to and from it. Cases that need a fresh ball empty the slot first, because a ball
 * already waiting there is kept.
 */
#include "BoardFixture.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <set>

#include "engine/core/Random.h"
#include "game/ui/LogUtil.h"

namespace {

using Type = ClassSphere::Type;
using ConfigBoard = BoardTest;
using Constraints = qf::RigidbodyConstraints2D;

TEST_F(ConfigBoard, TheStageTargetAndCandidatesFollowTheRecord) {
  EXPECT_EQ(config->getLevelScore(), 256);
  // The target is 256 doubled once per stage passed, so stage 6 gives 256 * 64 = 16384. The
  // candidates move separately and start at 16 there.
  EXPECT_EQ(config->m_GetStartIndex(), (std::array<int, 4>{2, 4, 8, 16}));
  DataManager::setLevelScore(6);
  EXPECT_EQ(config->getLevelScore(), 16384);
  EXPECT_EQ(config->m_GetStartIndex(), (std::array<int, 4>{16, 32, 64, 128}));
}

TEST_F(ConfigBoard, TheNextBallWaitsInTheSlotReadyToAim) {
  // A fixed seed makes the 200 draws repeatable, so the set of numbers seen cannot change from run
  // to run.
  qf::Random::InitState(7);
  std::set<float> seen;
  for (int i = 0; i < 200; ++i) {
    config->CreateDefute();
    ClassSphere* b = Waiting();
    ASSERT_NE(b, nullptr);
    seen.insert(b->sphereNum);
    EXPECT_EQ(b->sphereType, Type::nomal);
    EXPECT_FALSE(b->m_Circle->enabled()) << "a waiting ball touches nothing";
    EXPECT_TRUE(b->m_trailRenderer->enabled());
    EXPECT_EQ(b->rectTransform()->anchoredPosition(), qf::Vector2(0, -100));
    EXPECT_EQ(b->m_Rigidbody->constraints(), Constraints::FreezePositionY | Constraints::FreezeRotation);
    EXPECT_EQ(b->gameObject()->name(), "Sphere_" + ToText(b->sphereNum));
    // Ids count up from 1 with each ball made. Merging relies on them to tell the later ball from
    // the older one.
    EXPECT_EQ(b->id, i + 1);
    // DestroyImmediate empties the slot within this pass. With a ball still in it, the next
    // CreateDefute would keep that ball and the id would not advance.
    qf::GameObject::DestroyImmediate(b->gameObject());
  }
  EXPECT_EQ(seen, (std::set<float>{2, 4, 8, 16})) << "never 32 in a fresh game";
}

TEST_F(ConfigBoard, ThePreviewIsTheNextBallForFiveHundredDropsThroughStageChanges) {
  qf::Random::InitState(11);
  config->CreateDefute();
  std::set<int> previews;
  for (int i = 0; i < 500; ++i) {
    // The stage moves on now and then between the preview and the drop: the preview still holds.
    if (i % 97 == 50) DataManager::addLevelScore(1);
    const int next = config->NextNumber();
    EXPECT_EQ(config->NextNumber(), next) << "asking again draws nothing";
    previews.insert(next);
    qf::GameObject::DestroyImmediate(Waiting()->gameObject());  // dropped
    config->CreateDefute();
    ASSERT_NE(Waiting(), nullptr);
    ASSERT_EQ(Waiting()->sphereNum, next) << "drop " << i;
  }
  EXPECT_GE(previews.size(), 4u) << "the preview follows the draw, not one number";
  // A ball still waiting keeps the preview as it is.
  const int next = config->NextNumber();
  config->CreateDefute();
  EXPECT_EQ(config->NextNumber(), next);
}

TEST_F(ConfigBoard, FixedModePicksItsCandidateAndBigBallsHangLower) {
  // With the range draw off, m_Result is the index into the stage's candidates. Stage 6 has {16,
  // 32, 64, 128}, so index 3 gives 128.
  config->isRangeResult = false;
  struct Case {
    int levelScore, result;
    float num, y;
  } cases[] = {{0, 0, 2, -100}, {6, 3, 128, -100}, {7, 3, 256, -110}, {8, 3, 512, -120}};
  for (auto c : cases) {
    DataManager::setLevelScore(c.levelScore);
    config->m_Result = c.result;
    // The ball that comes first is the one already shown in the preview, drawn before.
    config->CreateDefute();
    // Throws away the ball whose number was settled under the previous case. The second
    // CreateDefute is the first to use the stage and index set above.
    qf::GameObject::DestroyImmediate(Waiting()->gameObject());
    config->CreateDefute();
    ClassSphere* b = Waiting();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->sphereNum, c.num);
    EXPECT_EQ(b->rectTransform()->anchoredPosition().y, c.y);
    qf::GameObject::DestroyImmediate(b->gameObject());
  }
}

TEST_F(ConfigBoard, AWaitingBallStaysAsItIsAndSpecialBallsKeepTheirNumber) {
  config->isRangeResult = false;
  config->m_Result = 2;
  config->CreateDefute();
  ClassSphere* b = Waiting();
  ASSERT_EQ(b->sphereNum, 8);
  // Scale and place are disturbed here so that the checks after the type change can show both
  // being put back.
  b->transform()->setLocalScale({2, 2, 2});
  b->rectTransform()->setAnchoredPosition({300, 40});

  config->CreateTypeSphere(Type::gravity);
  EXPECT_EQ(Waiting(), b);
  EXPECT_EQ(b->sphereType, Type::gravity);
  EXPECT_EQ(b->sphereNum, 8) << "the gravity ball still carries 8";
  EXPECT_EQ(b->m_Rigidbody->mass(), 100000);
  EXPECT_EQ(b->rectTransform()->anchoredPosition(), qf::Vector2(0, -100));
  EXPECT_EQ(b->transform()->localScale(), qf::Vector3(1, 1, 1));
  EXPECT_FALSE(b->m_Circle->enabled());

  // The next ball (after a restart, say) is the same one, type and number kept.
  config->m_Result = 0;
  config->CreateDefute();
  // The same pointer and a single child show that the waiting ball was reused. The number alone
  // could not, since a newly made ball might carry 8 too.
  EXPECT_EQ(Waiting(), b);
  EXPECT_EQ(slot->transform()->childCount(), 1);
  EXPECT_EQ(b->sphereType, Type::gravity);
  EXPECT_EQ(b->sphereNum, 8);

  // With the slot empty the special ball is made anew, without a number.
  qf::GameObject::DestroyImmediate(b->gameObject());
  config->CreateTypeSphere(Type::universal);
  ClassSphere* u = Waiting();
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->sphereType, Type::universal);
  // There was no waiting ball to take a number from, so it stays 0, and a 0 hangs at the ordinary
  // height of -100.
  EXPECT_EQ(u->sphereNum, 0);
  EXPECT_EQ(u->rectTransform()->anchoredPosition(), qf::Vector2(0, -100));
  EXPECT_FALSE(u->m_Circle->enabled());
  EXPECT_EQ(u->gameObject()->name(), "Sphere_0");
}

TEST_F(ConfigBoard, TheTargetDisplayShowsTheStageTargetWithoutPhysics) {
  config->CreateLevel();
  ClassSphere* shown = Shown();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->sphereNum, 256);
  EXPECT_EQ(shown->m_InfoNum->text(), "256");
  EXPECT_EQ(shown->rectTransform()->sizeDelta(), qf::Vector2(150, 150));
  // A frame passes before the physics components are looked for; their absence is required from
  // then on, not straight after CreateLevel.
  qf::Engine::Get().Tick();
  EXPECT_EQ(shown->GetComponent<qf::Rigidbody2D>(), nullptr);
  EXPECT_EQ(shown->GetComponent<qf::CircleCollider2D>(), nullptr);
  qf::Vector2 at = shown->rectTransform()->anchoredPosition();
  qf::Engine::Get().RunSeconds(0.5);
  EXPECT_EQ(shown->rectTransform()->anchoredPosition(), at) << "it does not fall";

  DataManager::setLevelScore(2);
  config->CreateLevel();
  // A second CreateLevel rewrites the ball already on display: 256 * 4 = 1024 at stage 2, with the
  // size held at 150 whatever the number.
  EXPECT_EQ(Shown(), shown);
  EXPECT_EQ(display->transform()->childCount(), 1);
  EXPECT_EQ(shown->sphereNum, 1024);
  EXPECT_EQ(shown->m_InfoNum->text(), "1024");
  EXPECT_EQ(shown->rectTransform()->sizeDelta(), qf::Vector2(150, 150));
}

TEST_F(ConfigBoard, FreezingHoldsEveryActiveBallInPlace) {
  ClassSphere* a = Ball(4, {-200, 300});
  ClassSphere* b = Ball(8, {200, 300});
  ClassSphere* hidden = Ball(2, {0, 300});
  // A constraint unlike both the frozen and the unfrozen state, so any change made to the inactive
  // ball would show.
  hidden->m_Rigidbody->setConstraints(Constraints::FreezePositionY);
  hidden->gameObject()->SetActive(false);
  config->SetFreeZeAll(true);
  EXPECT_EQ(a->m_Rigidbody->constraints(), Constraints::FreezeAll);
  EXPECT_EQ(b->m_Rigidbody->constraints(), Constraints::FreezeAll);
  EXPECT_EQ(hidden->m_Rigidbody->constraints(), Constraints::FreezePositionY);
  qf::Engine::Get().RunSeconds(0.5);
  EXPECT_NEAR(a->rectTransform()->anchoredPosition().y, 300, 0.01);
  config->SetFreeZeAll(false);
  // Unfreezing still leaves rotation locked; only the position is released.
  EXPECT_EQ(a->m_Rigidbody->constraints(), Constraints::FreezeRotation);
  qf::Engine::Get().RunSeconds(0.5);
  EXPECT_LT(a->rectTransform()->anchoredPosition().y, 200) << "unfrozen, it falls again";
}

// Counts the times the record file is replaced while `fn` runs.
template <class F>
int RecordWrites(const std::filesystem::path& dir, F fn) {
  // Non-blocking, so that read fails once the queue is empty and ends the loop below. A blocking
  // descriptor would hang there after the last event.
  int fd = inotify_init1(IN_NONBLOCK);
  EXPECT_GE(fd, 0);
  // The directory is watched, not the file, because a rename puts a new file under the old name
  // and a watch on the old one would miss it. The mask covers both a rename into place and a
  // direct write, and it must be set before fn runs.
  inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  fn();
  int writes = 0;
  // The bytes are read as inotify_event structs, so the buffer needs their alignment.
  alignas(inotify_event) char buf[8192];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    for (char* p = buf; p < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      // Events for other names, such as a temporary file written before a rename, are not counted.
      // A len of 0 means that no name follows the header.
      if (e->len && std::string(e->name) == "Config.txt") ++writes;
      // Events vary in size: a fixed header, then len bytes of name including its padding.
      // Stepping by the header alone would land inside the name.
      p += sizeof(inotify_event) + e->len;
    }
  close(fd);
  return writes;
}

TEST_F(ConfigBoard, SavingWritesTheRestingBoardInOneWrite) {
  DataManager::setScore(70);
  ClassSphere* a = Ball(4, {-200, -100}, 5);
  ClassSphere* b = Ball(16, {0, -200}, 9);
  ClassSphere* c = Ball(2, {250, 50}, 1);
  // A negative id, as a restored ball can have, must be saved with its sign.
  c->id = -2;
  ClassSphere* hidden = Ball(8, {100, 100});
  hidden->gameObject()->SetActive(false);
  config->CreateDefute();  // the waiting ball and the display are not saved
  config->CreateLevel();

  config->Save();
  // With isCanSave still false, Save leaves the record alone even though the board has balls.
  EXPECT_TRUE(DataManager::getSphereInfo().empty()) << "nothing is saved before the scene allows it";

  config->isCanSave = true;
  int writes = RecordWrites(dir.path(), [&] { config->Save(); });
  EXPECT_EQ(writes, 1) << "the whole board goes in one write";
  auto list = DataManager::getSphereInfo();
  ASSERT_EQ(list.size(), 3u);
  const ClassSphere* balls[] = {a, b, c};
  // No frame has run since the balls were placed, so their positions can be compared exactly. The
  // inactive 8 is missing from the list.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list[i].id, balls[i]->id);
    EXPECT_EQ(list[i].num, balls[i]->sphereNum);
    EXPECT_EQ(list[i].pos[0], balls[i]->rectTransform()->anchoredPosition().x);
    EXPECT_EQ(list[i].pos[1], balls[i]->rectTransform()->anchoredPosition().y);
  }
  EXPECT_EQ(list[0].id, 5);
  EXPECT_EQ(list[1].id, 9);
  EXPECT_EQ(list[2].id, -2);
  EXPECT_EQ(DataManager::getScore(), 70) << "the rest of the record is kept";
}

TEST_F(ConfigBoard, RestoredBallsComeBackOlderWithTheirSignFlipped) {
  DataManager::setSphereInfo({{5, {-200, -100}, 4}, {9, {0, -200}, 16}, {-2, {250, 50}, 2}, {0, {100, 100}, 8}});
  config->RestoreBoard();
  auto balls = BoardBalls();
  ASSERT_EQ(balls.size(), 4u);
  // Equal balls merge into the one with the larger id, so a saved 5 restored as -5 loses to a new
  // ball, whose id counts up from 1.
  EXPECT_EQ(balls[0]->id, -5);
  EXPECT_EQ(balls[1]->id, -9);
  EXPECT_EQ(balls[2]->id, 2);
  // The entry is at index 3, counted from 0, hence -3.
  EXPECT_EQ(balls[3]->id, -3) << "a saved id 0 takes minus its place in the list";
  EXPECT_EQ(balls[1]->sphereNum, 16);
  EXPECT_EQ(balls[1]->gameObject()->name(), "Sphere_16");
  EXPECT_EQ(balls[2]->rectTransform()->anchoredPosition(), qf::Vector2(250, 50));
  for (auto* b : balls) EXPECT_EQ(b->m_Rigidbody->constraints(), Constraints::FreezeRotation) << "they settle under physics";

  qf::Engine::Get().RunSeconds(0.2);
  EXPECT_LT(balls[2]->rectTransform()->anchoredPosition().y, 50);

  // Saved id 0 first in the list stays 0.
  for (auto* b : balls) qf::GameObject::DestroyImmediate(b->gameObject());
  config->RestoreBalls({{0, {0, 0}, 2}});
  ASSERT_EQ(BoardBalls().size(), 1u);
  EXPECT_EQ(BoardBalls()[0]->id, 0);
}

TEST_F(ConfigBoard, BadSavedBallsAreSkippedAndTheRestRestored) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A ball is accepted if its number is a power of two within the limits and its place is finite
  // and on the board. 1 and 4294967296 (2 to the 32nd) are powers of two, so it is the limits that
  // reject them.
  config->RestoreBalls({
      {1, {0, -300}, 8},       // good
      {2, {0, 0}, 6},          // not a power of two
      {3, {0, 0}, 1},          // below the smallest ball
      {4, {0, 0}, 0},
      {5, {0, 0}, -4},
      {6, {0, 0}, nan},
      {12, {0, 0}, 4294967296.0},  // beyond the largest ball
      {7, {nan, 0}, 4},        // no place
      {8, {0, inf}, 4},
      {9, {5000, 0}, 4},       // off the board
      {10, {0, -2000}, 4},
      {11, {200, 100}, 1024},  // good
  });
  auto balls = BoardBalls();
  ASSERT_EQ(balls.size(), 2u);
  // Ids come from the saved entries and not from the position among the accepted ones: the last
  // entry becomes -11, not -2.
  EXPECT_EQ(balls[0]->id, -1);
  EXPECT_EQ(balls[1]->id, -11);
  EXPECT_EQ(balls[1]->sphereNum, 1024);
  // One error for each of the ten rejected entries.
  EXPECT_EQ(CountLog(qf::LogType::Error, "skipped"), 10);
  EXPECT_EQ(CountLog(qf::LogType::Error, "saved ball 9 skipped: place (5000, 0) is off the board"), 1);
}

}  // namespace

namespace {

TEST_F(ConfigBoard, ADialogFreezesTheBoardUntilItHasGone) {
  ClassSphere* b = Ball(4, {0, 300});
  PanelMgr::GetInstance()->ShowPanel(PanelName::Panel_PassCheckpoint, {false});
  ASSERT_TRUE(PanelMgr::GetInstance()->IsRegistered(PanelName::Panel_PassCheckpoint));
  // The freeze is in force as soon as ShowPanel returns, before any frame has run, so the ball
  // cannot slip in between.
  EXPECT_EQ(b->m_Rigidbody->constraints(), qf::RigidbodyConstraints2D::FreezeAll);
  qf::Engine::Get().RunSeconds(0.5);
  EXPECT_NEAR(b->rectTransform()->anchoredPosition().y, 300, 0.01);
  PanelMgr::GetInstance()->HidePanel(PanelName::Panel_PassCheckpoint);
  // Hiding releases the board within the same call.
  EXPECT_EQ(b->m_Rigidbody->constraints(), qf::RigidbodyConstraints2D::FreezeRotation);
  qf::Engine::Get().RunSeconds(0.5);
  EXPECT_LT(b->rectTransform()->anchoredPosition().y, 250);
}

}  // namespace

namespace {

TEST_F(ConfigBoard, WithoutItsContainersTheFactoryMakesNothingAndSaysSo) {
  DataManager::setSphereInfo({{3, {10, 20}, 8}});
  config->SphereParent.reset();
  config->SphereCreateParent.reset();
  // All three containers are gone, so each of the five calls below has to stop at its own check.
  config->SphereResultParent.reset();
  config->CreateDefute();
  config->CreateTypeSphere(ClassSphere::Type::gravity);
  config->CreateLevel();
  config->RestoreBalls({{1, {0, 0}, 2}});
  config->isCanSave = true;
  config->Save();
  qf::Engine::Get().Tick();
  EXPECT_TRUE(qf::GameObject::FindGameObjectsWithTag("m_Sphere").empty());
  // One error each from CreateDefute, CreateTypeSphere, CreateLevel, RestoreBalls and Save.
  EXPECT_EQ(CountLog(qf::LogType::Error, "Config>>>>no "), 5);
  // Save must tell a missing container from an empty board; writing an empty list here would lose
  // the ball stored at the start.
  ASSERT_EQ(DataManager::getSphereInfo().size(), 1u) << "the saved board is not wiped";
  EXPECT_EQ(DataManager::getSphereInfo()[0].id, 3);
}

}  // namespace
