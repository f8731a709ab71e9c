#include "game/ui/TestClick.h"

#include "engine/core/Log.h"

QF_REGISTER_COMPONENT(TestClick)

void TestClick::Click() {
  qf::Log::Info("Button Clicked. TestClick.");
  qf::Log::Info("Button Clicked. TestClick.");
}
