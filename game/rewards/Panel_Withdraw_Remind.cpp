/*
 * A reminder dialog with no logic beyond closing: either of its two buttons closes it, and a tap
 * on anything else does nothing.
 */
#include "game/rewards/Panel_Withdraw_Remind.h"

QF_REGISTER_COMPONENT(Panel_Withdraw_Remind)

Panel_Withdraw_Remind::Panel_Withdraw_Remind()
    : PanelBase({.type = PanelName::Panel_Withdraw_Remind,
                 .show = PanelMgr::PanelShowStyle::Nomal,
                 .mask = PanelMgr::PanelMaskSytle::None}) {}

void Panel_Withdraw_Remind::OnClick(qf::Transform* target) {
  if (!target) return;
  if (target->name() == "Btn_close" || target->name() == "Btn_More") Close();
}
