#pragma once
#include "engine/core/Engine.h"

// Test controls that a template may carry for checking ads and the text table by hand.
class TestClick : public qf::Component {
  QF_COMPONENT_TYPE(TestClick)
 public:
  void Click();
};

class TestShow : public qf::Component {
  QF_COMPONENT_TYPE(TestShow)
 public:
  // Asks for the text table's loading routine without starting it, so nothing is loaded.
  void Start() override;
};
