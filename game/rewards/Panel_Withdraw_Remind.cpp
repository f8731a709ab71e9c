#include "game/rewards/Panel_Withdraw_Remind.h"

QF_REGISTER_COMPONENT(Panel_Withdraw_Remind)

void Panel_Withdraw_Remind::OnInitFront() {
  PanelBase::OnInitFront();
  _type = PanelName::Panel_Withdraw_Remind;
  _showStyle = PanelMgr::PanelShowStyle::Nomal;
  _maskStyle = PanelMgr::PanelMaskSytle::None;
  _openDuration = 0.5f;
  _cache = false;
}

void Panel_Withdraw_Remind::OnInitSkinFront() {
  PanelBase::OnInitSkinFront();
  SetMainSkinPath("Panel/Panel_Withdraw_Remind");
}

void Panel_Withdraw_Remind::OnInit(const std::vector<std::any>& panelArgs) {
  _panelArgs = panelArgs;
  Init();
  if (auto* r = skin() ? skin()->rectTransform() : nullptr)
    if (M_Canvas()) r->SetSize(M_Canvas()->rect().size());
}

void Panel_Withdraw_Remind::OnClick(qf::Transform* target) {
  if (!target) return;
  if (target->name() == "Btn_close" || target->name() == "Btn_More") Close();
}
