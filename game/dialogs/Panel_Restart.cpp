/*
 * Offers a new start in exchange for a rewarded video. Opening fills in the scores and pictures,
 * and showing requests a native ad. The continue button only starts the video; its reward callback
 * moves to the main thread and calls Restart, which resets the board and closes. The close button
 * leaves the board alone, and closing_ makes sure that just one of these two endings happens.
 */
#include "game/dialogs/Panel_Restart.h"

#include "game/ads/AdManager.h"
#include "game/ads/ThreadManager.h"
#include "game/analytics/StatisticUtil.h"
#include "game/data/DataManager.h"
#include "game/dialogs/DialogKit.h"
#include "game/dialogs/DialogPictures.h"
#include "game/gameplay/Config.h"
#include "game/ui/StringAddUnit.h"
#include "game/ui/LanguageUtil.h"
#include "game/ui/LogUtil.h"

QF_REGISTER_COMPONENT(Panel_Restart)

Panel_Restart::Panel_Restart()
    : PanelBase({.type = PanelName::Panel_Restart,
                 .show = PanelMgr::PanelShowStyle::Nomal,
                 .mask = PanelMgr::PanelMaskSytle::TranslucenceNone,
                 .beforeSkin = dialog_pictures::Register}) {}

using dialog_kit::Find;

void Panel_Restart::InitData() {
  StatisticUtil::sendEvent("restart_dialog_show");
  FindObj();
}

void Panel_Restart::FindObj() {
  // Both numbers are read once, when the dialog opens, and are not refreshed afterwards.
  dialog_kit::SetText(Find<qf::Text>(this, "NowText"), StringAddUnit::addUnit(DataManager::getScore()));
  dialog_kit::SetText(Find<qf::Text>(this, "Max_Text"), StringAddUnit::addUnit(DataManager::getMaxScore()));
  adBcImage = Find<qf::Image>(this, "Image2");
  // Hidden until a native ad is on it (OnShowing).
  if (adBcImage) adBcImage->gameObject()->SetActive(false);
  LanguageUtil::LoadPic(Find<qf::Image>(this, "Score"), "chongxinkaishi_03");
  LanguageUtil::LoadPic(Find<qf::Image>(this, "High"), "guoguan_03");
  // Only logs where the backdrop stands; nothing here depends on the values.
  if (adBcImage) {
    qf::Vector3 p = adBcImage->transform()->position();
    LogUtil::D("wisp>>>x>>>", p.x);
    LogUtil::D("wisp>>>y>>", p.y);
  }
}

void Panel_Restart::OnShowing() {
  PanelBase::OnShowing();
  // The callback reports a click event for the native ad. Without an ad manager no ad is
  // requested, but the backdrop is still fitted.
  if (AdManager* ads = AdManager::Instance())
    ads->showNativeAd(dialog_kit::NativeAdHeight(adBcImage.get()),
                      [](const std::string&) { StatisticUtil::sendEvent("restart_dialog_click_native"); }, this);
  dialog_kit::FitBackdropToNativeAd(adBcImage.get(), !DataManager::IsNat());
}

void Panel_Restart::OnClick(qf::Transform* target) {
  if (!target || closing_) return;
  const std::string& name = target->gameObject()->name();
  if (name == "Btn_Continue") {
    // Reports the tap, not a restart: the dialog stays open until the reward callback arrives, and
    // without an ad manager nothing more happens.
    StatisticUtil::sendEvent("restart_dialog_click_restart");
    if (AdManager* ads = AdManager::Instance()) {
      // The callback may come after the dialog is gone, so it holds a Ref that is tested before
      // use instead of a bare `this`.
      qf::Ref<Panel_Restart> self(this);
      ads->showRewardAd(
          [self](const std::string&) {
            // Restart touches the board and the UI, so it is handed to the main thread whichever
            // thread the ad callback arrives on.
            ThreadManager::runOnMainThread([self] {
              if (self) self->Restart();
            });
          },
          this);
    }
  } else if (name == "Btn_Close") {
    StatisticUtil::sendEvent("restart_dialog_click_close");
    if (AdManager* ads = AdManager::Instance()) ads->removeNativeAd();
    // Set before Close, so a reward that arrives during the closing finds the flag in Restart and
    // leaves the board as it is.
    closing_ = true;
    Close();
  }
}

void Panel_Restart::Restart() {
  if (closing_) return;  // a second callback of the same video, or a close already under way
  closing_ = true;
  // Sent once the reward has arrived, not when the video starts.
  StatisticUtil::sendEvent("restart_dialog_rv_show");
  // The board is reset before the dialog starts to close. Without a board the dialog still closes.
  if (Config* config = Config::Instance()) config->RetryEvent.Invoke();
  if (AdManager* ads = AdManager::Instance()) ads->removeNativeAd();
  Close();
}
