/*
 * Follows the short messages of LogicTips from their start through rising and fading to their
 * removal. Each test adds tips, lets the engine run and looks at LastTips, the newest one, whose
 * position depends on whether an earlier tip is still there.
 */
#include <gtest/gtest.h>

#include "engine/ui/Graphic.h"
#include "game/frame/LogicMgr.h"
#include "game/frame/ViewFixture.h"
#include "game/ui/LogicTips.h"

using namespace qf;

class TipsTest : public ViewTest {
 protected:
  LogicTips* tips() { return LogicMgr::GetInstance()->GetLogic<LogicTips>(); }
  static float Height(GameObject* tip) { return tip->transform()->Find("TipsSprite")->gameObject()->rectTransform()->rect().height; }
};

TEST_F(TipsTest, FirstTipStartsAtTheOriginOfTheTipsLayerAndRemovesItselfAfterItsFade) {
  tips()->AddTips("网络连接失败，请检查网络设置");
  // The reference tests false once the object is destroyed, which is how the removal is seen
  // below.
  Ref<GameObject> tip = tips()->LastTips;
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->transform()->parent()->gameObject()->name(), "Tips");
  EXPECT_EQ(tip->transform()->localPosition(), (Vector3{0, 0, 0}));
  auto* label = tip->transform()->Find("TipsSprite/Label")->gameObject()->GetComponent<Text>();
  EXPECT_EQ(label->text(), "网络连接失败，请检查网络设置");
  Engine::Get().RunSeconds(0.5);
  EXPECT_GT(tip->transform()->localPosition().y, 0);  // rising
  Engine::Get().RunSeconds(5);
  EXPECT_FALSE(tip);
  EXPECT_TRUE(Warnings().empty());
}

TEST_F(TipsTest, SecondTipWhileTheFirstIsLowStartsBelowItAndOnlyTheNewestStays) {
  tips()->AddTips("one");
  Ref<GameObject> first = tips()->LastTips;
  Engine::Get().RunFrames(5);
  Vector3 at = first->transform()->localPosition();
  float h = Height(first.get());
  // The first tip must have risen by less than its own height, or this would not be the
  // overlapping case.
  ASSERT_GT(at.y, 0);
  ASSERT_LT(at.y, h);
  tips()->AddTips("two");
  Ref<GameObject> second = tips()->LastTips;
  // The new tip starts 1.2 heights below the old one: with the first at 10 and a height of 50, at
  // 10 - 60 = -50.
  EXPECT_NEAR(second->transform()->localPosition().y, at.y - 1.2f * h, 1e-3f);
  Engine::Get().RunFrames(1);
  EXPECT_FALSE(first);  // its fade was completed by the new tip's start
  EXPECT_TRUE(second);
}

TEST_F(TipsTest, TipAfterThePreviousHasGoneStartsAtTheOriginAgain) {
  tips()->AddTips("one");
  Engine::Get().RunSeconds(5);
  ASSERT_FALSE(tips()->LastTips);
  tips()->AddTips("two");
  EXPECT_EQ(tips()->LastTips->transform()->localPosition(), (Vector3{0, 0, 0}));
}
