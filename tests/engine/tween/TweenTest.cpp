/*
 * Checks the easing curves and the tweens built on them by running frames and comparing values,
 * callback order and counts. A typical test creates tweens, advances the engine by a known number
 * of frames, then reads the transform or the log that the callbacks wrote. Sixty frames make one
 * second, so frame counts turn directly into progress: 30 frames are halfway through a one-second
 * tween. Values in mid-flight are compared with a tolerance, while many end values are compared
 * exactly, because a finished tween has to land on its target and not merely near it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/tween/Ease.h"
#include "engine/tween/Tween.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Graphic.h"
#include "support/EngineFixture.h"

using namespace qf;

namespace {

struct EaseCase {
  Ease ease;
  float mid;  // value at t = 0.5
};

// In and Out rows of one family mirror each other, so their midpoints add up to 1, as with InQuint
// 0.03125 and OutQuint 0.96875. The InOut rows pass through 0.5 in the middle.
TEST(EaseTest, EndpointsAndMidpoints) {
  // Used by the Back rows. InBack is (c1 + 1) * t^3 - c1 * t^2, which at t = 0.5 gives 0.3377 -
  // 0.4254 = -0.0877. The curve dips below its start, so eased values may leave the range 0 to 1
  // even though progress may not.
  const float c1 = 1.70158f;
  const EaseCase cases[] = {
      {Ease::Linear, 0.5f},
      {Ease::Unset, 0.75f},  // the default is quadratic ease-out
      {Ease::InSine, 1 - std::cos(kPi / 4)},
      {Ease::OutSine, std::sin(kPi / 4)},
      {Ease::InOutSine, 0.5f},
      {Ease::InQuad, 0.25f},
      {Ease::OutQuad, 0.75f},
      {Ease::InOutQuad, 0.5f},
      {Ease::InCubic, 0.125f},
      {Ease::OutCubic, 0.875f},
      {Ease::InOutCubic, 0.5f},
      {Ease::InQuart, 0.0625f},
      {Ease::OutQuart, 0.9375f},
      {Ease::InOutQuart, 0.5f},
      {Ease::InQuint, 0.03125f},
      {Ease::OutQuint, 0.96875f},
      {Ease::InOutQuint, 0.5f},
      {Ease::InExpo, 0.03125f},
      {Ease::OutExpo, 0.96875f},
      {Ease::InOutExpo, 0.5f},
      {Ease::InCirc, 1 - std::sqrt(0.75f)},
      {Ease::OutCirc, std::sqrt(0.75f)},
      {Ease::InOutCirc, 0.5f},
      {Ease::InBack, (c1 + 1) * 0.125f - c1 * 0.25f},
      {Ease::OutBack, 1 - ((c1 + 1) * 0.125f - c1 * 0.25f)},
      {Ease::InOutBack, 0.5f},
      {Ease::InElastic, -0.015625f},
      {Ease::OutElastic, 1.015625f},
      {Ease::InOutElastic, 0.5f},
      {Ease::InBounce, 0.234375f},
      {Ease::OutBounce, 0.765625f},
      {Ease::InOutBounce, 0.5f},
  };
  for (const auto& c : cases) {
    // Names the curve in a failure message, since all rows share the checks below.
    SCOPED_TRACE(EaseName(c.ease));
    EXPECT_NEAR(EaseValue(c.ease, 0), 0, 1e-6);
    EXPECT_NEAR(EaseValue(c.ease, 1), 1, 1e-6);
    EXPECT_NEAR(EaseValue(c.ease, 0.5f), c.mid, 1e-5);
    // The lookup returns an optional, and an empty one never equals a curve, so an unknown name
    // fails here too.
    EXPECT_EQ(EaseFromName(EaseName(c.ease)), c.ease);
  }
  // Out of range progress is clamped; names are read loosely.
  EXPECT_EQ(EaseValue(Ease::InQuad, 2), 1);
  // Squaring -1 would give 1, so the 0 shows that progress is clamped before the curve is applied.
  EXPECT_EQ(EaseValue(Ease::InQuad, -1), 0);
  EXPECT_EQ(EaseFromName("easeInOutSine"), Ease::InOutSine);
  EXPECT_EQ(EaseFromName("Ease.outquad"), Ease::OutQuad);
  EXPECT_FALSE(EaseFromName("Wobble").has_value());
}

// Gives each test a fresh object with its transform and an empty log, since gtest builds a new
// fixture for every test.
class TweenTest : public EngineTest {
 protected:
  // Callbacks append here in the order they fire, so one comparison checks both which ones ran and
  // their order.
  std::vector<std::string> log;
  GameObject* go = nullptr;
  Transform* t = nullptr;
  void SetUp() override {
    // The base fixture is set up before the object is created.
    EngineTest::SetUp();
    go = GameObject::Create("obj");
    t = go->transform();
  }
  // The text is copied into the callback, but the log is reached through this, so the callback
  // must not run after the fixture is gone.
  std::function<void()> Note(std::string what) {
    return [this, what] { log.push_back(what); };
  }
  void Frames(int n) { Engine::Get().RunFrames(n); }
};

TEST_F(TweenTest, MovesOnGameTimeWithEasingAndLandsExactly) {
  t->setLocalPosition({0, 0, 0});
  int completes = 0;
  tween::LocalMove(t, {100, 50, 0}, 1).SetEase(Ease::Linear).OnComplete([&] { ++completes; });
  Frames(1);
  EXPECT_FLOAT_EQ(t->localPosition().x, 100.f / 60);  // counting starts in the next frame
  // Frame 30 of 60 is half of the linear move: x is 50 of 100 and y is 25 of 50.
  Frames(29);
  EXPECT_NEAR(t->localPosition().x, 50, 1e-3);
  EXPECT_NEAR(t->localPosition().y, 25, 1e-3);
  Frames(30);
  // Exact on purpose: adding up 60 frame steps in floating point could miss the target slightly.
  EXPECT_EQ(t->localPosition(), Vector3(100, 50, 0));
  EXPECT_EQ(completes, 1);
  EXPECT_EQ(tween::ActiveCount(), 0);

  // The default curve is quadratic ease-out.
  tween::Scale(t, 3, 1);
  Frames(30);
  // Scale goes from 1 to 3, and ease-out has covered 0.75 of that at half time, so 2.5 is
  // expected.
  EXPECT_NEAR(t->localScale().x, 1 + 2 * 0.75f, 1e-3);
}

// Delay and move take 30 frames each. Frame 30 starts the tween at progress 0, frame 45 is halfway
// and frame 60 ends it.
TEST_F(TweenTest, DelayThenStartUpdateCompleteInOrderAndStartValueTakenAfterDelay) {
  t->setLocalPosition({0, 0, 0});
  int updates = 0;
  Tween tw = tween::LocalMoveX(t, 10, 0.5f).SetDelay(0.5f).SetEase(Ease::Linear);
  tw.OnStart(Note("start")).OnUpdate([&] { ++updates; }).OnComplete(Note("complete")).OnKill(Note("kill"));
  Frames(15);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(updates, 0);
  t->setLocalPosition({4, 7, 0});  // moved during the delay: the tween starts from here
  Frames(15);
  // The start callback fires on the frame that ends the delay, and x is still at its starting
  // value then.
  ASSERT_EQ(log, std::vector<std::string>{"start"});
  EXPECT_NEAR(t->localPosition().x, 4, 1e-4);
  Frames(15);
  EXPECT_NEAR(t->localPosition().x, 7, 1e-3);  // halfway from 4 to 10
  EXPECT_FLOAT_EQ(t->localPosition().y, 7);    // the other axes are left alone
  Frames(15);
  // A tween that finishes on its own is also killed, so the kill callback follows the complete
  // callback.
  EXPECT_EQ(log, (std::vector<std::string>{"start", "complete", "kill"}));
  // Frames 30 to 60 inclusive make 31 updates; the delay adds none.
  EXPECT_EQ(updates, 31);  // from the start frame to the end frame
  EXPECT_FALSE(tw.IsActive());
}

// Ids keep their type: the number 7 and the text "7" name different tweens. Kill returns how many
// tweens it ended.
TEST_F(TweenTest, KillByIdWithAndWithoutCompleting) {
  t->setLocalPosition({0, 0, 0});
  auto* other = GameObject::Create("other")->transform();
  tween::LocalMoveX(t, 100, 1).SetId("Finger").OnComplete(Note("finger done")).OnKill(Note("finger killed"));
  tween::LocalMoveX(other, 100, 1).SetId(7).OnComplete(Note("seven done"));
  tween::Scale(t, 2, 1).SetId("7").OnComplete(Note("text seven done"));
  Frames(10);
  float x = t->localPosition().x;

  EXPECT_EQ(tween::Kill("Finger"), 1);
  // A plain kill skips the complete callback but still runs the kill callback.
  EXPECT_EQ(log, std::vector<std::string>{"finger killed"});
  Frames(10);
  EXPECT_EQ(t->localPosition().x, x);  // stopped where it was

  EXPECT_TRUE(tween::IsTweening(7));
  // With true the tween first jumps to its end value and reports completion, hence x at 100 after
  // only 10 frames.
  EXPECT_EQ(tween::Kill(7, true), 1);  // the number, not the text "7"
  EXPECT_EQ(other->localPosition().x, 100);
  EXPECT_EQ(log, (std::vector<std::string>{"finger killed", "seven done"}));
  EXPECT_TRUE(tween::IsTweening("7"));
  EXPECT_EQ(tween::Kill("nothing"), 0);
  EXPECT_EQ(tween::ActiveCount(), 1);
}

TEST_F(TweenTest, KillByTarget) {
  auto* other = GameObject::Create("other")->transform();
  tween::LocalMoveX(t, 100, 1);
  tween::Scale(t, 2, 1).OnComplete(Note("scale done"));
  tween::LocalMoveX(other, 100, 1);
  // No frame has run yet, so completing has to work on tweens that were never updated.
  EXPECT_EQ(tween::KillTarget(t, true), 2);
  EXPECT_EQ(t->localPosition().x, 100);
  EXPECT_EQ(t->localScale(), Vector3(2, 2, 2));
  EXPECT_EQ(log, std::vector<std::string>{"scale done"});
  EXPECT_FALSE(tween::IsTweeningTarget(t));
  EXPECT_TRUE(tween::IsTweeningTarget(other));
}

// CompleteAll handles the tweens that exist when it is called and have an end. It returns 2 here,
// for a and b.
TEST_F(TweenTest, CompleteAllRunsCompletionsInOrderAndLeavesNewAndEndlessTweens) {
  auto* a = GameObject::Create("a")->transform();
  auto* b = GameObject::Create("b")->transform();
  auto* c = GameObject::Create("c")->transform();
  tween::LocalMoveX(a, 10, 1).OnComplete([&] {
    log.push_back("a");
    tween::LocalMoveX(a, 20, 1).OnComplete(Note("a2"));  // made by a callback: keeps running
  });
  // Completing during the delay still runs the start callback before the complete callback, so a
  // listener sees the usual pairing.
  tween::Scale(b, 5, 1).SetDelay(3).OnStart(Note("b start")).OnComplete(Note("b"));
  tween::LocalRotate(c, {0, 0, 90}, 1).SetLoops(-1, LoopType::Yoyo).OnComplete(Note("endless"));
  Frames(5);
  EXPECT_EQ(tween::CompleteAll(), 2);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b start", "b"}));
  EXPECT_EQ(a->localPosition().x, 10);
  EXPECT_EQ(b->localScale(), Vector3(5, 5, 5));  // even while still in its delay
  EXPECT_EQ(tween::ActiveCount(), 2);            // a's second tween and the endless one
  // One second is the full length of the tween that a's callback created.
  Frames(60);
  EXPECT_EQ(a->localPosition().x, 20);
  EXPECT_EQ(log.back(), "a2");
}

// Callbacks may change the set of tweens while it is being updated. The move of a ends after about
// six frames and calls CompleteAll from inside its own completion, yet "a" is logged once.
TEST_F(TweenTest, CallbacksMayCompleteAllAndKillOthers) {
  auto* a = GameObject::Create("a")->transform();
  auto* b = GameObject::Create("b")->transform();
  // Declared ahead of the lambda that captures it by reference and assigned before any frame runs,
  // so the lambda sees the real handle.
  Tween tb;
  tween::LocalMoveX(a, 10, 0.1f).OnComplete([&] {
    log.push_back("a");
    tween::CompleteAll();
  });
  tb = tween::LocalMoveX(b, 10, 1).OnComplete(Note("b"));
  // The kill is repeated on each update, so killing a tween that has already ended must do
  // nothing.
  tween::Scale(a, 2, 1).OnUpdate([&] { tb.Kill(); }).OnComplete(Note("never twice"));
  Frames(10);
  // a's end completed everything else; the scale tween killed b in its first update before that.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "never twice"}));
  EXPECT_EQ(tween::ActiveCount(), 0);
}

// Timeline: size 0 to 0.5 with the move joined at 0, pause to 0.75, callback at 0.75, size back
// from 0.75 to 1.0.
TEST_F(TweenTest, SequenceTimingOnTheVirtualClock) {
  auto* rt = GameObject::Create("r", true)->rectTransform();
  rt->setSizeDelta({100, 100});
  double startedAt = Time::time();
  std::vector<double> at;
  auto stamp = [&](const char* what) {
    // The label is copied because it is a parameter of the outer lambda and is gone once that
    // returns; the locals of the test outlive the run.
    return [&, what] {
      log.push_back(what);
      at.push_back(Time::time() - startedAt);
    };
  };
  Sequence s = tween::NewSequence();
  s.Append(tween::Size(rt, {130, 80}, 0.5f).SetEase(Ease::Linear).OnComplete(stamp("squash")))
      .Join(tween::LocalMoveY(rt, 50, 0.25f).SetEase(Ease::Linear))
      .AppendInterval(0.25f)
      .AppendCallback(stamp("mid"))
      .Append(tween::Size(rt, {100, 100}, 0.25f).SetEase(Ease::Linear));
  s.OnComplete(stamp("done"));
  EXPECT_FLOAT_EQ(s.Duration(), 1.0f);
  Engine::Get().RunSeconds(0.25);
  // Halfway through the first size tween: 100 + 30 * 0.5 = 115.
  EXPECT_NEAR(rt->sizeDelta().x, 115, 1e-3);
  EXPECT_FLOAT_EQ(rt->localPosition().y, 50);  // the joined tween ran beside it and ended
  Engine::Get().RunSeconds(1.0);
  EXPECT_EQ(log, (std::vector<std::string>{"squash", "mid", "done"}));
  // An assert, so that the indexing below cannot run past the end.
  ASSERT_EQ(at.size(), 3u);
  // A callback fires on a frame, so it may be off by up to one frame; the tiny extra absorbs
  // rounding.
  EXPECT_NEAR(at[0], 0.5, 1.0 / 60 + 1e-6);
  EXPECT_NEAR(at[1], 0.75, 1.0 / 60 + 1e-6);
  EXPECT_NEAR(at[2], 1.0, 1.0 / 60 + 1e-6);
  EXPECT_EQ(rt->sizeDelta(), Vector2(100, 100));
}

TEST_F(TweenTest, ChainOfCompletionsKeepsTime) {
  // The squash of a merge: four 0.08 s size tweens, each started by the previous one's completion.
  auto* rt = GameObject::Create("r", true)->rectTransform();
  rt->setSizeDelta({100, 100});
  Vector2 steps[] = {{130, 80}, {100, 100}, {70, 120}, {100, 100}};
  int next = 0;
  double doneAt = -1;
  // A named std::function, because the lambda has to pass itself on as the next completion
  // callback.
  std::function<void()> step = [&] {
    if (next == 4) {
      doneAt = Time::time();
      return;
    }
    // The index advances as the tween is created, so the completion that follows sees the next
    // step, and the fourth one finds 4 and stops.
    tween::Size(rt, steps[next++], 0.08f).OnComplete(step);
  };
  double t0 = Time::time();
  step();
  Engine::Get().RunSeconds(0.5);
  EXPECT_EQ(rt->sizeDelta(), Vector2(100, 100));
  ASSERT_GT(doneAt, 0);
  // 0.08 s is 4.8 frames, so links rounded up to 5 frames give 20 / 60 = 0.333 s.
  EXPECT_NEAR(doneAt - t0, 0.32, 4.0 / 60);  // each link may round up to a whole frame
}

// Unlike a kill by id, losing the target runs neither the complete nor the kill callback. The
// second tween covers a target lost during the delay.
TEST_F(TweenTest, DestroyedTargetEndsItsTweensSilently) {
  auto* victim = GameObject::Create("victim");
  tween::LocalMoveX(victim->transform(), 10, 1).OnComplete(Note("complete")).OnKill(Note("kill"));
  tween::Scale(victim->transform(), 2, 1).SetDelay(2).OnStart(Note("start"));
  Frames(5);
  GameObject::Destroy(victim);
  Frames(1);
  EXPECT_EQ(tween::ActiveCount(), 0);
  EXPECT_EQ(tween::CompleteAll(), 0);
  // Longer than the 2 s delay plus 1 s of scaling, so a surviving tween would have logged
  // something by now.
  Frames(200);
  EXPECT_TRUE(log.empty());

  // Destroyed before its first frame, and inside a sequence.
  auto* v2 = GameObject::Create("v2");
  Sequence s = tween::NewSequence();
  s.Append(tween::LocalMoveX(v2->transform(), 10, 0.1f).OnComplete(Note("nested")))
      .Append(tween::LocalMoveX(t, 10, 0.1f))
      .OnComplete(Note("sequence done"));
  GameObject::DestroyImmediate(v2);
  Frames(30);
  EXPECT_EQ(log, std::vector<std::string>{"sequence done"});  // the sequence goes on without it
  EXPECT_EQ(t->localPosition().x, 10);
}

// After 0.75 s each second loop is half done: Yoyo is at 10 - 5, Restart at 0 + 5, and Incremental
// at 10 + 5 because it builds on the previous loop's end.
TEST_F(TweenTest, LoopsRestartYoyoIncrementalAndEndless) {
  auto* a = GameObject::Create("a")->transform();
  auto* b = GameObject::Create("b")->transform();
  auto* c = GameObject::Create("c")->transform();
  auto* d = GameObject::Create("d")->transform();
  int steps = 0;
  tween::LocalMoveX(a, 10, 0.5f).SetEase(Ease::Linear).SetLoops(2, LoopType::Yoyo).OnStepComplete([&] { ++steps; });
  tween::LocalMoveX(b, 10, 0.5f).SetEase(Ease::Linear).SetLoops(3, LoopType::Restart);
  tween::LocalMoveX(c, 10, 0.5f).SetEase(Ease::Linear).SetLoops(3, LoopType::Incremental);
  Tween endless = tween::LocalMoveX(d, 10, 0.5f).SetEase(Ease::Linear).SetLoops(-1);
  Frames(45);  // 0.75 s: a is on its way back, b and c in their second loop
  EXPECT_NEAR(a->localPosition().x, 5, 1e-3);
  EXPECT_NEAR(b->localPosition().x, 5, 1e-3);
  EXPECT_NEAR(c->localPosition().x, 15, 1e-3);
  Frames(60);
  EXPECT_EQ(a->localPosition().x, 0);
  // The step callback fires once per loop, the last one included.
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(b->localPosition().x, 10);
  EXPECT_EQ(c->localPosition().x, 30);
  Frames(600);
  EXPECT_TRUE(endless.IsActive());
  // 705 frames are 11.75 s, which is 23 full loops of 0.5 s.
  EXPECT_GT(endless.CompletedLoops(), 10);
  endless.Complete();  // no end to jump to
  EXPECT_TRUE(endless.IsActive());
}

// By default the turn from 0 to 350 goes through -10, so halfway is -5. FastBeyond360 takes the
// angle literally, so 720 is two whole turns and halfway is 360.
TEST_F(TweenTest, RotationShortestWayOrWholeTurn) {
  auto* a = GameObject::Create("a")->transform();
  auto* b = GameObject::Create("b")->transform();
  tween::LocalRotate(a, {0, 0, 350}, 1).SetEase(Ease::Linear);
  tween::LocalRotate(b, {0, 0, 720}, 1, RotateMode::FastBeyond360).SetEase(Ease::Linear);
  Frames(30);
  EXPECT_NEAR(a->localEulerAngles().z, -5, 1e-3);
  EXPECT_NEAR(b->localEulerAngles().z, 360, 1e-2);
  Frames(30);
  EXPECT_NEAR(a->localEulerAngles().z, -10, 1e-3);  // same angle as 350, reached the short way
  EXPECT_FLOAT_EQ(b->localEulerAngles().z, 720);
}

TEST_F(TweenTest, UnscaledTweensIgnoreTheTimeScale) {
  auto* a = GameObject::Create("a")->transform();
  auto* b = GameObject::Create("b")->transform();
  Time::setTimeScale(0);
  tween::LocalMoveX(a, 10, 0.5f);
  // True makes the tween follow unscaled time, which runs on while the time scale is 0.
  tween::LocalMoveX(b, 10, 0.5f).SetUpdate(true);
  Frames(31);
  EXPECT_EQ(a->localPosition().x, 0);
  EXPECT_EQ(b->localPosition().x, 10);
}

TEST_F(TweenTest, PauseHoldsAndPlayGoesOn) {
  Tween tw = tween::LocalMoveX(t, 10, 0.5f).SetEase(Ease::Linear);
  Frames(15);
  tw.Pause();
  // Far longer than the 0.25 s left, so a tween that kept counting would have finished.
  Frames(100);
  EXPECT_NEAR(t->localPosition().x, 5, 1e-3);
  EXPECT_FALSE(tw.IsPlaying());
  tw.Play();
  Frames(15);
  EXPECT_EQ(t->localPosition().x, 10);
}

TEST_F(TweenTest, FadesGroupsAndGraphicsAndTweensPlainValues) {
  auto* group = go->AddComponent<CanvasGroup>();
  auto* graphic = GameObject::Create("img", true)->AddComponent<Image>();
  graphic->transform()->SetParent(t);
  tween::Fade(group, 0, 0.5f).SetEase(Ease::Linear);
  tween::Fade(graphic, 0.2f, 0.5f);
  // Outside the range 1.2 to 1.55, so a setter that never ran is noticed.
  float seen = -1;
  tween::Value(1.2f, 1.55f, 1, [&](float v) { seen = v; }).SetEase(Ease::Linear);
  Frames(30);
  EXPECT_EQ(group->alpha(), 0);
  EXPECT_FLOAT_EQ(graphic->color().a, 0.2f);
  EXPECT_FLOAT_EQ(graphic->color().r, 1);
  EXPECT_NEAR(seen, 1.375f, 1e-4);
  tween::Fade(graphic, 1, 1).OnComplete([&] { seen = -2; });
  GameObject::Destroy(go);  // the image goes with its parent, and its fade with it
  Frames(1);
  EXPECT_EQ(tween::ActiveCount(), 1);  // the plain value has no target
  Frames(30);
  EXPECT_FLOAT_EQ(seen, 1.55f);
}

// A delayed call of 0.5 s fires on frame 30 and not before.
TEST_F(TweenTest, DelayedCallAndResetClearsEverything) {
  tween::DelayedCall(0.5f, Note("called"));
  Frames(29);
  EXPECT_TRUE(log.empty());
  Frames(1);
  EXPECT_EQ(log, std::vector<std::string>{"called"});

  tween::DelayedCall(0.1f, Note("after reset"));
  tween::LocalMoveX(t, 10, 1).OnKill(Note("killed by reset"));
  // The reset drops pending tweens without running their kill callbacks, so the log stays as it
  // was.
  Engine::Reset();
  EXPECT_EQ(tween::ActiveCount(), 0);
  Engine::Get().RunFrames(30);
  EXPECT_EQ(log, std::vector<std::string>{"called"});
}

// One pass lasts 0.5 s. The way back replays it in reverse, undoing the y move first and then the
// x move.
TEST_F(TweenTest, SequenceLoopsAndYoyo) {
  auto* a = GameObject::Create("a")->transform();
  int marks = 0;
  Sequence s = tween::NewSequence();
  s.Append(tween::LocalMoveX(a, 10, 0.25f).SetEase(Ease::Linear))
      .AppendCallback([&] { ++marks; })
      .Append(tween::LocalMoveY(a, 10, 0.25f).SetEase(Ease::Linear));
  s.SetLoops(2, LoopType::Yoyo).OnComplete(Note("done"));
  Frames(45);  // 0.75 s: on the way back, the y move undone
  EXPECT_NEAR(a->localPosition().x, 10, 1e-3);
  EXPECT_NEAR(a->localPosition().y, 0, 1e-3);
  Frames(16);
  EXPECT_EQ(a->localPosition(), Vector3(0, 0, 0));
  EXPECT_EQ(marks, 1);  // callbacks run forward only
  EXPECT_EQ(log, std::vector<std::string>{"done"});

  Sequence r = tween::NewSequence();
  r.Append(tween::LocalMoveX(a, 10, 0.25f)).AppendCallback([&] { ++marks; });
  r.SetLoops(3);
  Frames(60);
  // One mark from the first sequence plus one for each of the three forward loops.
  EXPECT_EQ(marks, 4);
  EXPECT_EQ(a->localPosition().x, 10);
}

// A sequence is fixed once it has started: the late append changes neither its length nor the
// tween passed in.
TEST_F(TweenTest, SequenceRefusesChangesAfterStart) {
  Sequence s = tween::NewSequence();
  s.Append(tween::LocalMoveX(t, 10, 0.5f));
  Frames(2);
  Tween late = tween::Scale(t, 2, 0.1f);
  s.Append(late);
  EXPECT_FLOAT_EQ(s.Duration(), 0.5f);
  EXPECT_TRUE(late.IsActive());  // left running on its own
  Frames(10);
  EXPECT_EQ(t->localScale(), Vector3(2, 2, 2));
}

}  // namespace
