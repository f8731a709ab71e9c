#pragma once
#include "engine/core/Engine.h"

// A logic object: a component living on the shared "_LogicMgr" host, found by class.
class LogicBase : public qf::Component {
  QF_COMPONENT_TYPE(LogicBase)
 public:
  void Awake() override {}
  void OnDestroy() override {}
};
