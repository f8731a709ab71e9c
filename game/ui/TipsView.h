#pragma once
#include <string>

#include "engine/core/Engine.h"

// The component on the root of a floating tip: fills in the text, starts the rise and the fade, and
// removes the tip when the fade has ended.
class TipsView : public qf::Component {
  QF_COMPONENT_TYPE(TipsView)
 public:
  void StartTips(const std::string& content);
};
