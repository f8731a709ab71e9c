#pragma once
#include <string>

#include "game/frame/LogicBase.h"

// Floating tips over everything on the screen. A new tip while the last one is still low on the
// screen starts below it, so they do not overlap.
class LogicTips : public LogicBase {
  QF_COMPONENT_TYPE(LogicTips)
 public:
  qf::Ref<qf::GameObject> LastTips;

  void AddTips(const std::string& content);
};
