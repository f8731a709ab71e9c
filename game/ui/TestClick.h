#pragma once
#include "engine/core/Engine.h"

// Test controls that a template may carry for checking ads and the text table by hand.
class TestClick : public qf::Component {
  QF_COMPONENT_TYPE(TestClick)
 public:
  void Click();
};
