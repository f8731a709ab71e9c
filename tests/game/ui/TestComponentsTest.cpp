/*
 * Checks that one click on TestClick logs its line twice, and that TestShow asks for the language
 * loader without the table being filled.
 */
#include <gtest/gtest.h>

#include "game/ui/LanguageUtil.h"
#include "game/ads/TestClick.h"
#include "support/EngineFixture.h"

using namespace qf;

using TestComponents = EngineTest;

TEST_F(TestComponents, ClickLogsTwice) {
  auto* c = GameObject::Create("t")->AddComponent<TestClick>();
  // Only lines logged after this number are read, so earlier output does not count.
  uint64_t before = Log::LastSeq();
  c->Click();
  auto lines = Log::Since(before);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "Button Clicked. TestClick.");
  EXPECT_EQ(lines[1].text, "Button Clicked. TestClick.");
}

TEST_F(TestComponents, ShowAsksForTheLoaderWithoutRunningIt) {
  // The table is shared, so entries from an earlier load have to go first.
  LanguageUtil::GetLanguageDic().clear();
  auto* host = GameObject::Create("t");
  host->AddComponent<TestShow>();
  Engine::Get().RunFrames(3);
  EXPECT_TRUE(LanguageUtil::GetLanguageDic().empty());
  // The same routine, started, does load the table: the check above is not vacuous.
  host->AddComponent<TestClick>()->StartCoroutine(LanguageUtil::InitData());
  Engine::Get().RunFrames(3);
  EXPECT_FALSE(LanguageUtil::GetLanguageDic().empty());
}
