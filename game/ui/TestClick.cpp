/*
 * A click handler that writes its log line twice, and a start hook that creates the language
 * loading routine.
 */
#include "game/ui/TestClick.h"

#include "engine/core/Log.h"
#include "game/ui/LanguageUtil.h"

QF_REGISTER_COMPONENT(TestClick)

void TestClick::Click() {
  qf::Log::Info("Button Clicked. TestClick.");
  qf::Log::Info("Button Clicked. TestClick.");
}

QF_REGISTER_COMPONENT(TestShow)

void TestShow::Start() {
  qf::Routine unstarted = LanguageUtil::InitData();
  (void)unstarted;
}
