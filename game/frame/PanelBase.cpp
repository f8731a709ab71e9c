/*
 * Applies a dialog's Setup through the initialisation hooks, and pairs the board hold and music
 * changes on showing with their undoing on hiding. PanelMgr drives this: it calls OnInit, then
 * OnShowing, and OnHideDone when it destroys the dialog. The close methods only pass the request
 * back to the manager.
 */
#include "game/frame/PanelBase.h"

#include <chrono>

#include "engine/replay/Replay.h"
#include "game/ui/AudioMgr.h"

QF_REGISTER_COMPONENT(PanelBase)

void PanelBase::OnInitFront() {
  ViewBase::OnInitFront();
  if (!setup_) return;
  _type = setup_->type;
  _openDuration = setup_->openDuration;
  _showStyle = setup_->show;
  _maskStyle = setup_->mask;
  _cache = false;
}

void PanelBase::OnInitSkinFront() {
  ViewBase::OnInitSkinFront();
  if (!setup_) return;
  // Runs before the skin path is set, so whatever the skin relies on can be registered first.
  if (setup_->beforeSkin) setup_->beforeSkin();
  SetMainSkinPath(std::string("Panel/") + PanelNameText(setup_->type));
}

void PanelBase::OnInit(const std::vector<std::any>& panelArgs) {
  _panelArgs = panelArgs;
  Init();
  // Without a Setup the work ends at Init, and InitData is not called.
  if (!setup_) return;
  if (setup_->fitCanvas && skin() && skin()->rectTransform() && M_Canvas())
    skin()->rectTransform()->SetSize(M_Canvas()->rect().size());
  InitData();
}

void PanelBase::OnShowing() {
  boardHold(true);
  AudioMgr::Instance()->PlayBGAudios(false, 1);
}

void PanelBase::OnHideDone() {
  boardHold(false);
  AudioMgr::Instance()->PlayBGAudios(true, 1);
}

// Goes through the out animation, whereas CloseImmediate skips it; both find the dialog by its
// _type.
void PanelBase::Close() { PanelMgr::GetInstance()->HidePanel(_type); }

void PanelBase::Close(PanelName panel) { PanelMgr::GetInstance()->HidePanel(panel); }

void PanelBase::CloseImmediate() { PanelMgr::GetInstance()->DestroyPanel(_type); }

PanelMgr::PanelShowStyle PanelBase::GetShowStyle() {
  PanelStyles = {PanelMgr::PanelShowStyle::Nomal,       PanelMgr::PanelShowStyle::CenterScaleBigNomal,
                 PanelMgr::PanelShowStyle::UpToSlide,   PanelMgr::PanelShowStyle::DownToSlide,
                 PanelMgr::PanelShowStyle::LeftToSlide, PanelMgr::PanelShowStyle::RightToSlide,
                 PanelMgr::PanelShowStyle::SomeplaceToSlide};
  // Seeded from the machine's clock, as the original is; a recording keeps the reading.
  random.seed(static_cast<unsigned>(std::stoull(qf::replay::Reading(
      "clock_seed", [] { return std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()); }))));
  // Both bounds are inclusive, so seven styles give indices 0 to 6.
  std::uniform_int_distribution<size_t> pick(0, PanelStyles.size() - 1);
  return PanelStyles[pick(random)];
}
