/*
 * Drives tween components through simulated engine time and checks where their objects stand
 * part-way and at the end, and how often onFinished ran. Make puts each component on an object of
 * its own; a test then fills in the two ends, requests a play and advances the clock. The
 * animations live in one shared tween engine, and a PlayForward request completes those already
 * running, so the order of requests within a test matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/tween/Tween.h"
#include "engine/ui/Canvas.h"
#include "game/ui/UITweener.h"
#include "support/EngineFixture.h"

using namespace qf;

namespace {

// Resolves every object reference to null, which is enough here because the template fields
// applied below are plain values.
struct NoContext : TemplateContext {
  GameObject* Object(std::string_view) const override { return nullptr; }
};

class UITweenerTest : public EngineTest {
 protected:
  std::vector<std::string> log;
  template <class T>
  T* Make(const char* name, TweenStyle style, float duration) {
    auto* c = GameObject::Create(name)->AddComponent<T>();
    c->style = style;
    c->duration = duration;
    // With linear easing progress is proportional to time, so the expected part-way values can be
    // worked out by simple division.
    c->ease = Ease::Linear;
    return c;
  }
  void Seconds(double s) { Engine::Get().RunSeconds(s); }
  static float X(Component* c) { return c->transform()->localPosition().x; }
};

TEST_F(UITweenerTest, OnceScalePlayedBackwardShrinksThenFinishes) {
  auto* s = Make<TweenScale>("panel", TweenStyle::Once, 0.2f);
  s->from = {0, 0, 0};
  s->to = {1, 1, 1};
  int finished = 0;
  s->onFinished = [&] { ++finished; };
  // Reverse play goes from `to` to `from`: 1 after the first frame, about 0.5 after 0.1 s of the
  // 0.2 s, then 0.
  s->PlayReverse();
  Engine::Get().Tick();  // the delayed step runs: set to 1, animation starts
  EXPECT_FLOAT_EQ(s->transform()->localScale().x, 1);
  Seconds(0.1);
  EXPECT_NEAR(s->transform()->localScale().x, 0.5f, 0.05f);
  EXPECT_EQ(finished, 0);
  Seconds(0.1);
  EXPECT_EQ(s->transform()->localScale(), Vector3(0, 0, 0));
  EXPECT_EQ(finished, 1);
  Seconds(1);
  EXPECT_EQ(finished, 1);
}

TEST_F(UITweenerTest, PlayRequestCompletesEveryRunningAnimationFirst) {
  auto* a = Make<TweenPosition>("A", TweenStyle::Once, 1);
  a->to = {100, 0, 0};
  auto* b = Make<TweenPosition>("B", TweenStyle::Once, 1);
  // Both ends of B have y = 50 while the object starts at y = 0, so y alone tells whether B's
  // first step has run. A's callback uses this to show that it came before B started.
  b->from = {0, 50, 0};
  b->to = {10, 50, 0};
  a->onFinished = [&] { log.push_back("A finished, B at y " + std::to_string(int(b->transform()->localPosition().y))); };
  // Another animation of the game, not a tween component, is completed too.
  auto* other = GameObject::Create("other")->transform();
  tween::Scale(other, 3, 5).OnComplete([&] { log.push_back("other"); });

  a->PlayForward();
  Seconds(0.3);
  EXPECT_GT(X(a), 0);
  EXPECT_LT(X(a), 100);
  // Completes the running animations inside the call, callbacks included, although A is only 0.3 s
  // into its 1 s and the scale 0.3 s into its 5 s. B itself waits for the next frame.
  b->PlayForward();
  EXPECT_EQ(X(a), 100);  // at once
  EXPECT_EQ(other->localScale(), Vector3(3, 3, 3));
  EXPECT_EQ(log, (std::vector<std::string>{"other", "A finished, B at y 0"}));  // in the order they were made
  Engine::Get().Tick();
  EXPECT_FLOAT_EQ(b->transform()->localPosition().y, 50);  // B starts after
}

TEST_F(UITweenerTest, DelayedStepActivatesTheObjectAfterTheDelay) {
  auto* p = Make<TweenPosition>("late", TweenStyle::Once, 0.5f);
  p->to = {10, 0, 0};
  p->delay = 0.5f;
  // The delay has to run down although the object is inactive. At 0.4 s it is still within the 0.5
  // s delay and at 0.6 s past it; the move ends at about 1.0 s, before the last check at 1.2 s.
  p->gameObject()->SetActive(false);
  p->PlayForward();
  Seconds(0.4);
  EXPECT_FALSE(p->gameObject()->activeSelf());
  Seconds(0.2);
  EXPECT_TRUE(p->gameObject()->activeSelf());
  Seconds(0.6);
  EXPECT_EQ(X(p), 10);
}

TEST_F(UITweenerTest, StylesLoopRepeatPingPongAndOnlyOnceFinishes) {
  int finished = 0;
  auto* loop = Make<TweenPosition>("loop", TweenStyle::Loop, 0.5f);
  auto* rep = Make<TweenPosition>("rep", TweenStyle::Repeatedly, 0.5f);
  auto* pp = Make<TweenPosition>("pp", TweenStyle::PingPong, 0.5f);
  for (auto* t : {loop, rep, pp}) {
    t->from = {0, 0, 0};
    t->to = {10, 0, 0};
    t->onFinished = [&] { ++finished; };
  }
  pp->transform()->setLocalPosition({4, 0, 0});  // ping-pong starts from where it is
  // One request each; each request completes the passes running so far, so start them together.
  loop->PlayForwardDelay();
  rep->PlayForwardDelay();
  pp->PlayForwardDelay();
  Engine::Get().Tick();
  // A frame of 1/60 s is a 30th of the 0.5 s pass. The loop has 10 units to cover and so stands at
  // 10/30; the ping-pong has only 6 left from its start at 4 and has moved 6/30.
  EXPECT_NEAR(X(loop), 10.f / 30, 1e-3);
  EXPECT_NEAR(X(pp), 4 + 6.f / 30, 1e-3);
  // That makes 46 frames in all, 30 for the first pass and 16 of the second: the loop is near 5.3
  // going up, the other two near 4.7 coming down. The tolerance of 0.5 covers this.
  Seconds(0.75);  // second pass, halfway
  EXPECT_NEAR(X(loop), 5, 0.5f);   // again from 0 towards 10
  EXPECT_NEAR(X(rep), 5, 0.5f);    // on the way back
  EXPECT_NEAR(X(pp), 5, 0.5f);     // from 10 back towards 0
  // Now about 1.27 s in, past the two passes of 0.5 s that Repeatedly makes.
  Seconds(0.5);
  EXPECT_EQ(X(rep), 0);  // back once, then stopped
  Seconds(2);
  EXPECT_EQ(X(rep), 0);
  EXPECT_TRUE(tween::IsTweeningTarget(loop->transform()));
  EXPECT_TRUE(tween::IsTweeningTarget(pp->transform()));
  // Counts for all three: even the Repeatedly tween, which has come to rest, does not call
  // onFinished.
  EXPECT_EQ(finished, 0);

  // A play request completes a looping pass; its completion starts the next pass.
  auto* once = Make<TweenScale>("once", TweenStyle::Once, 0.2f);
  float ppBefore = X(pp);
  once->PlayForward();
  EXPECT_EQ(X(loop), 0);  // pass ended at 10, the next one set it back to its start
  // Completion puts the ping-pong on the end it was heading for, and which one that is depends on
  // its direction at the time, so either is accepted.
  EXPECT_TRUE(X(pp) == 0 || X(pp) == 10);
  EXPECT_NE(X(pp), ppBefore);
  Seconds(0.25);
  EXPECT_TRUE(tween::IsTweeningTarget(loop->transform()));
  EXPECT_NEAR(X(loop), 5, 0.5f);
}

TEST_F(UITweenerTest, LoopingGoesBackToFromForPositionAndToTheStartForScale) {
  auto* pos = Make<TweenPosition>("pos", TweenStyle::Repeatedly, 0.2f);
  pos->from = {0, 0, 0};
  pos->to = {10, 0, 0};
  auto* scale = Make<TweenScale>("scale", TweenStyle::Repeatedly, 0.2f);
  scale->from = {1, 1, 1};
  scale->to = {2, 2, 2};
  pos->PlayReverseDelay();
  scale->PlayReverseDelay();
  // Out and back take 0.2 s each, so both are over by now. The position went from 10 to 0 and its
  // way back also aims at 0; the scale went from 2 to 1 and back to 2.
  Seconds(1);
  // Backward, a = to: the position's way back goes to its `from`, the scale's to a.
  EXPECT_EQ(X(pos), 0);
  EXPECT_EQ(scale->transform()->localScale(), Vector3(2, 2, 2));
}

TEST_F(UITweenerTest, RotationOnceTurnsBeyondAFullTurnOthersTheShortWay) {
  auto* once = Make<TweenRotation>("once", TweenStyle::Once, 1);
  once->to = {0, 0, 720};
  auto* loop = Make<TweenRotation>("loop", TweenStyle::Loop, 1);
  loop->to = {0, 0, 350};
  once->PlayForwardDelay();
  loop->PlayForwardDelay();
  // Halfway, 720 degrees gives 360, with a tolerance of 15 because one frame alone turns the
  // object by 12. For the loop, 350 is reached the short way as -10, so half of it is -5.
  Seconds(0.5);
  EXPECT_NEAR(once->transform()->localEulerAngles().z, 360, 15);
  EXPECT_NEAR(loop->transform()->localEulerAngles().z, -5, 0.5f);
}

TEST_F(UITweenerTest, AlphaAddsAGroupAndFadesIt) {
  auto* a = Make<TweenAlpha>("tip", TweenStyle::Once, 0.5f);
  // The test adds no group itself: the component has to have brought one by the time Make returns.
  CanvasGroup* g = a->gameObject()->GetComponent<CanvasGroup>();
  ASSERT_NE(g, nullptr);
  int finished = 0;
  a->onFinished = [&] { ++finished; };
  // Sets the ends, duration and style and also starts the play; no separate play request follows.
  a->SetAlpha(0, 1, 0.5f, TweenStyle::Once);
  Engine::Get().Tick();
  EXPECT_LT(g->alpha(), 0.1f);
  Seconds(0.5);
  EXPECT_EQ(g->alpha(), 1);
  EXPECT_EQ(finished, 1);
}

TEST_F(UITweenerTest, TransformWithoutReferenceLogsAndDoesNothing) {
  auto* tt = Make<TweenTransform>("Fly", TweenStyle::Once, 1);
  // Only one of the two references is set; that alone must be enough for the play to be refused.
  tt->from = GameObject::Create("start")->transform();
  auto* other = GameObject::Create("other")->transform();
  tween::LocalMoveX(other, 10, 1);
  // Taking the sequence number here limits the count below to what the request itself logs.
  uint64_t seq = Log::LastSeq();
  tt->PlayForward();
  Seconds(1.2);
  auto lines = Log::Since(seq);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].type, LogType::Error);
  EXPECT_EQ(lines[0].text, "物体Fly上，TweenTransform脚本上，From或To没有赋值");
  EXPECT_EQ(tt->transform()->localPosition(), Vector3(0, 0, 0));
  EXPECT_EQ(other->localPosition().x, 10);  // ran its own course: nothing was completed early
}

TEST_F(UITweenerTest, TransformMovesTurnsAndScalesTogetherAndCountsToThree) {
  auto* tt = Make<TweenTransform>("Fly", TweenStyle::Once, 0.5f);
  auto* a = GameObject::Create("a")->transform();
  auto* b = GameObject::Create("b")->transform();
  b->setLocalPosition({100, 200, 0});
  b->setLocalEulerAngles({0, 0, 90});
  b->setLocalScale({3, 3, 3});
  tt->from = a;
  tt->to = b;
  int finished = 0;
  tt->onFinished = [&] {
    ++finished;
    // Must already read 0 inside the callback, so that a play started from there would find the
    // flag clear.
    EXPECT_EQ(tt->finishedFlag, 0);
  };
  tt->PlayForward();
  Seconds(0.25);
  EXPECT_EQ(finished, 0);
  // Scale goes from 1 to 3, so half the time gives 2. The move, the turn and the scale share the
  // duration, yet they must lead to a single onFinished.
  EXPECT_NEAR(tt->transform()->localScale().x, 2, 0.1f);
  Seconds(0.3);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(tt->transform()->localPosition(), Vector3(100, 200, 0));
  EXPECT_EQ(tt->transform()->localEulerAngles(), Vector3(0, 0, 90));
  EXPECT_EQ(tt->transform()->localScale(), Vector3(3, 3, 3));
}

TEST_F(UITweenerTest, StartRunFromTemplateFieldsPlaysForwardByItself) {
  auto* go = GameObject::Create("tip");
  // Inactive until the fields are applied, so that Start finds IsStartRun and the two ends already
  // set.
  go->SetActive(false);
  auto* p = go->AddComponent<TweenPosition>();
  p->ApplyFields(nlohmann::json::parse(
                     R"({"style":"Once","ease":"Linear","duration":0.5,"IsStartRun":true,"from":[0,0,0],"to":[0,300,0]})"),
                 NoContext{});
  bool finished = false;
  go->SetActive(true);
  // Assigned after activation and still in time, because the play only begins in the first frame
  // that Seconds runs.
  p->onFinished = [&] { finished = true; };
  Seconds(0.25 + 1.0 / 60);  // Start plays forward; the step runs in the same frame
  EXPECT_NEAR(p->transform()->localPosition().y, 150, 15);
  Seconds(0.3);
  EXPECT_TRUE(finished);
  EXPECT_EQ(p->transform()->localPosition().y, 300);

  // The creation hook gave it a do-nothing handler; Reset takes the current value as both ends.
  auto* q = GameObject::Create("q")->AddComponent<TweenScale>();
  ASSERT_TRUE(q->onFinished);
  q->transform()->setLocalScale({2, 2, 2});
  q->Reset();
  EXPECT_EQ(q->from, Vector3(2, 2, 2));
  EXPECT_EQ(q->to, Vector3(2, 2, 2));
}

TEST_F(UITweenerTest, DestroyedObjectEndsItsAnimationsWithoutCallbacks) {
  auto* p = Make<TweenPosition>("gone", TweenStyle::Loop, 0.2f);
  p->to = {10, 0, 0};
  int finished = 0;
  p->onFinished = [&] { ++finished; };
  p->PlayForward();
  Seconds(0.1);
  // Destroyed halfway through a 0.2 s pass. The 0.5 s that follow would hold further pass ends, so
  // a surviving loop would show up in the active count.
  GameObject::Destroy(p->gameObject());
  Seconds(0.5);
  EXPECT_EQ(tween::ActiveCount(), 0);
  EXPECT_EQ(finished, 0);
}

}  // namespace
