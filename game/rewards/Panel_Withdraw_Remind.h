#pragma once
#include "game/frame/PanelBase.h"

// The reminder the main scene shows at start when the server lists recent cash-outs.
class Panel_Withdraw_Remind : public PanelBase {
  QF_COMPONENT_TYPE(Panel_Withdraw_Remind)
 public:
  Panel_Withdraw_Remind();
  void OnClick(qf::Transform* target) override;
};
