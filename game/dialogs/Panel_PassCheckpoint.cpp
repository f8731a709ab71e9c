#include "game/dialogs/Panel_PassCheckpoint.h"

#include "game/ads/AdManager.h"
#include "game/ads/ThreadManager.h"
#include "game/analytics/StatisticUtil.h"
#include "game/data/DataManager.h"
#include "game/dialogs/DialogKit.h"
#include "game/dialogs/DialogPictures.h"
#include "game/gameplay/Config.h"
#include "game/ui/StringAddUnit.h"
#include "game/ui/AudioMgr.h"
#include "game/ui/LanguageUtil.h"

QF_REGISTER_COMPONENT(Panel_PassCheckpoint)

Panel_PassCheckpoint::Panel_PassCheckpoint()
    : PanelBase({.type = PanelName::Panel_PassCheckpoint,
                 .show = PanelMgr::PanelShowStyle::Nomal,
                 .mask = PanelMgr::PanelMaskSytle::TranslucenceNone,
                 .beforeSkin = dialog_pictures::Register}) {}

using dialog_kit::Find;

namespace {
// The win flag as the ball code passes it; other kinds of value read as a loss.
bool WinFlag(const std::any& v) {
  if (const bool* b = std::any_cast<bool>(&v)) return *b;
  if (const int* i = std::any_cast<int>(&v)) return *i != 0;
  return false;
}
}  // namespace

void Panel_PassCheckpoint::InitData() {
  if (Config* config = Config::Instance()) config->isOpenCheckpoint = true;
  if (!_panelArgs.empty()) {
    isWin = WinFlag(_panelArgs[0]);
    FindObj(isWin);
  }
  StatisticUtil::sendEventWithLevel(isWin ? "pass_succeed_dialog_show" : "pass_fail_dialog_show");
  if (isWin) StatisticUtil::gradeAdd();
  else StatisticUtil::failAdd();
}

void Panel_PassCheckpoint::FindObj(bool win) {
  adBcImage = Find<qf::Image>(this, "ImageBc");
  dialog_kit::SetShown(dialog_kit::FindObject(this, "Win"), win);
  dialog_kit::SetShown(dialog_kit::FindObject(this, "Lose"), !win);
  LanguageUtil::LoadPic(Find<qf::Image>(this, "Score"), "chongxinkaishi_03");
  LanguageUtil::LoadPic(Find<qf::Image>(this, "High"), "guoguan_03");
  ShowScores();
  // Merges go on behind the dialog (a loss leaves the board running): its numbers follow the
  // board's, so the dialog, the board and the record always agree.
  if (Config* config = Config::Instance()) config->QQMergaFront.Add([this] { ShowScores(); }, this);
  AudioMgr::Instance()->PlayAudios(win ? "03" : "05", 1);
  // Hidden until a native ad is on it (OnShowing).
  if (adBcImage) adBcImage->gameObject()->SetActive(false);
}

void Panel_PassCheckpoint::ShowScores() {
  const std::string score = StringAddUnit::addUnit(DataManager::getScore());
  const std::string best = StringAddUnit::addUnit(DataManager::getMaxScore());
  dialog_kit::SetText(Find<qf::Text>(this, isWin ? "Now_Text" : "Lose_Now_Text"), score);
  dialog_kit::SetText(Find<qf::Text>(this, isWin ? "Data_Text" : "Lose_Data_Text"), best);
}

void Panel_PassCheckpoint::OnShowing() {
  // A loss leaves the board running (balls, music, coin effect) and asks for no native ad.
  if (!isWin) return;
  PanelBase::OnShowing();
  if (AdManager* ads = AdManager::Instance())
    ads->showNativeAd(dialog_kit::NativeAdHeight(adBcImage.get()), [](const std::string&) {}, this);
  dialog_kit::FitBackdropToNativeAd(adBcImage.get(), !DataManager::IsNat());
}

void Panel_PassCheckpoint::OnClick(qf::Transform* target) {
  if (!target || closing_) return;
  const std::string& name = target->gameObject()->name();
  if (name == "Btn_Continue") {
    StatisticUtil::sendEventWithLevel("pass_succeed_dialog_click_continue");
    if (AdManager* ads = AdManager::Instance()) ads->removeNativeAd();
    Close();
  } else if (name == "Btn_Close") {
    if (AdManager* ads = AdManager::Instance()) ads->removeNativeAd();
    Close();
  } else if (name == "Btn_Lose_Continue") {
    StatisticUtil::sendEventWithLevel("pass_fail_dialog_click_restart");
    if (AdManager* ads = AdManager::Instance()) {
      qf::Ref<Panel_PassCheckpoint> self(this);
      ads->showRewardAd(
          [self](const std::string&) {
            ThreadManager::runOnMainThread([self] {
              if (self) self->Restart();
            });
          },
          this);
    }
  }
}

void Panel_PassCheckpoint::Restart() {
  if (closing_) return;  // a second callback of the same video, or a close already under way
  if (Config* config = Config::Instance()) config->RetryEvent.Invoke();
  if (AdManager* ads = AdManager::Instance()) ads->removeNativeAd();
  Close();
}

void Panel_PassCheckpoint::Close() {
  if (closing_) return;
  closing_ = true;
  PanelBase::Close();
  if (Config* config = Config::Instance()) {
    config->isOpenCheckpoint = false;
    config->JudgeLevelUp.Invoke();
  }
}
