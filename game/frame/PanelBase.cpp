#include "game/frame/PanelBase.h"

#include <chrono>

#include "game/ui/AudioMgr.h"

QF_REGISTER_COMPONENT(PanelBase)

void PanelBase::OnInit(const std::vector<std::any>& panelArgs) {
  _panelArgs = panelArgs;
  Init();
}

void PanelBase::OnShowing() {
  boardHold(true);
  AudioMgr::Instance()->PlayBGAudios(false, 1);
}

void PanelBase::OnHideDone() {
  boardHold(false);
  AudioMgr::Instance()->PlayBGAudios(true, 1);
}

void PanelBase::Close() { PanelMgr::GetInstance()->HidePanel(_type); }

void PanelBase::Close(PanelName panel) { PanelMgr::GetInstance()->HidePanel(panel); }

void PanelBase::CloseImmediate() { PanelMgr::GetInstance()->DestroyPanel(_type); }

PanelMgr::PanelShowStyle PanelBase::GetShowStyle() {
  PanelStyles = {PanelMgr::PanelShowStyle::Nomal,       PanelMgr::PanelShowStyle::CenterScaleBigNomal,
                 PanelMgr::PanelShowStyle::UpToSlide,   PanelMgr::PanelShowStyle::DownToSlide,
                 PanelMgr::PanelShowStyle::LeftToSlide, PanelMgr::PanelShowStyle::RightToSlide,
                 PanelMgr::PanelShowStyle::SomeplaceToSlide};
  random.seed(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<size_t> pick(0, PanelStyles.size() - 1);
  return PanelStyles[pick(random)];
}
