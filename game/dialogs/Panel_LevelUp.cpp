/*
 * Carries one level-up from the raised level to the possible interstitial. Opening adds the level
 * and reports it, and showing the dialog requests a native ad. The first accepted button counts
 * the answer, removes the ad, resets the experience and raises LevelUp, after which closePanel
 * closes the dialog and decides on the interstitial. Config's isLevelShow is true from InitData
 * until Close.
 */
#include "game/dialogs/Panel_LevelUp.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "game/ads/AdManager.h"
#include "game/analytics/AfStatisticUtil.h"
#include "game/analytics/StatisticUtil.h"
#include "game/data/DataManager.h"
#include "game/dialogs/DialogKit.h"
#include "game/gameplay/Config.h"
#include "game/net/HttpDataManager.h"
#include "game/ui/AudioMgr.h"
#include "game/ui/LogUtil.h"

QF_REGISTER_COMPONENT(Panel_LevelUp)

Panel_LevelUp::Panel_LevelUp()
    : PanelBase({.type = PanelName::Panel_LevelUp,
                 .show = PanelMgr::PanelShowStyle::Nomal,
                 .mask = PanelMgr::PanelMaskSytle::TranslucenceNone}) {}

using dialog_kit::Find;

void Panel_LevelUp::InitData() {
  if (Config* config = Config::Instance()) config->isLevelShow = true;
  StatisticUtil::sendEvent("grade_dialog_show");
  AfStatisticUtil::sendEvent("Level_upgrade");
  StatisticUtil::levelAdd();
  FindObj();
  AudioMgr::Instance()->PlayAudios("04", 1);
}

// More than a lookup: each call raises the stored level, so it must run once per opening.
void Panel_LevelUp::FindObj() {
  DataManager::addLevel(1);
  // Read after the raise, so the label and the statistics get the new level.
  const int level = DataManager::getLevel();
  StatisticUtil::maxLevelSet(level);
  dialog_kit::SetText(Find<qf::Text>(this, "LeveNumber"), "Lv." + std::to_string(level));
  adBcImage = Find<qf::Image>(this, "ImageBc");
  // Level 7 sends "highlevel_over7"; level 8 and above send nothing here.
  if (level >= 1 && level <= 7) AfStatisticUtil::sendEvent("highlevel_over" + std::to_string(level));
  // Hidden until a native ad is on it (OnShowing).
  if (adBcImage) adBcImage->gameObject()->SetActive(false);
}

void Panel_LevelUp::OnShowing() {
  PanelBase::OnShowing();
  if (AdManager* ads = AdManager::Instance())
    ads->showNativeAd(dialog_kit::NativeAdHeight(adBcImage.get()), [](const std::string&) {}, this);
  dialog_kit::FitBackdropToNativeAd(adBcImage.get(), !DataManager::IsNat());
}

void Panel_LevelUp::OnClick(qf::Transform* target) {
  if (!target || answered_) return;
  const std::string& name = target->gameObject()->name();
  if (name == "Btn_Continue") {
    // Both buttons raise this counter before closePanel reads it, so the current answer is
    // included in the interstitial test.
    DataManager::addLevelNum();
    StatisticUtil::sendEvent("grade_dialog_click_continue");
  } else if (name == "Btn_Close") {
    StatisticUtil::sendEvent("grade_dialog_click_close");
    DataManager::addLevelNum();
  } else {
    // Leaves before answered_ is set, so a tap on another object does not block the two buttons.
    return;
  }
  answered_ = true;
  if (AdManager* ads = AdManager::Instance()) ads->removeNativeAd();
  // Set before LevelUp is raised, so listeners that read the experience find the restarted value.
  DataManager::setExp(1);
  if (Config* config = Config::Instance()) config->LevelUp.Invoke();
  closePanel();
}

void Panel_LevelUp::Close() {
  PanelBase::Close();
  if (Config* config = Config::Instance()) {
    // Lowered before showRedBag is raised, so its listeners no longer see a level dialog open.
    config->isLevelShow = false;
    config->showRedBag.Invoke();
  }
}

std::optional<int> Panel_LevelUp::InterstitialInterval(const std::string& text) {
  if (text.empty()) return 4;
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it, so an old ERANGE would otherwise
  // reject a good number.
  errno = 0;
  double v = std::strtod(begin, &end);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  // Rejects text without a number, leftovers as in "12abc", out-of-range values, infinity and NaN.
  // Trailing blanks were skipped above.
  if (end == begin || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  // "3.7" gives 3, "-2" gives 2 and "0.5" gives 0, which closePanel treats as no interstitial.
  v = std::fabs(std::trunc(v));
  // Keeps the cast below within the range of int.
  if (v > 1e9) return std::nullopt;
  return static_cast<int>(v);
}

void Panel_LevelUp::closePanel() {
  Close();
  std::optional<int> interval = InterstitialInterval(HttpDataManager::GetConfigInfo().upgrade_dialog_close_show_inter);
  const int count = DataManager::getLevelNum();
  LogUtil::D("level", interval ? std::to_string(*interval) : std::string("?"));
  LogUtil::D("level_num", count);
  // The zero test must come before the remainder, which would divide by zero. With an interval of
  // 4, counts 4 and 8 show an ad, while 5 leaves remainder 1 and does not.
  if (!interval || *interval == 0 || count % *interval != 0) return;
  if (AdManager* ads = AdManager::Instance()) ads->showInterstitialAd([](const std::string&) {});
}
