#include "game/rewards/Panel_red_bag.h"
#include "engine/core/FloatChars.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/ui/Graphic.h"
#include "game/ads/AdManager.h"
#include "game/ads/ThreadManager.h"
#include "game/analytics/AfStatisticUtil.h"
#include "game/analytics/AndroidSend.h"
#include "game/analytics/StatisticUtil.h"
#include "game/data/DataManager.h"
#include "game/data/Withdraw_task.h"
#include "game/frame/ComponentEx.h"
#include "game/gameplay/Config.h"
#include "game/net/HttpClient.h"
#include "game/net/HttpDataManager.h"
#include "game/net/RewardGroup.h"
#include "game/rewards/RewardManager.h"
#include "game/ui/LanguageUtil.h"

QF_REGISTER_COMPONENT(Panel_red_bag)

namespace {
template <class T>
T* Seek(qf::Transform* root, std::string_view name) {
  return ComponentEx::SeachTrs<T>(root, name);
}
void SetText(qf::Text* t, const std::string& s) {
  if (t) t->setText(s);
}
}  // namespace

Panel_red_bag::Panel_red_bag()
    : PanelBase({.type = PanelName::Panel_red_bag,
                 .show = PanelMgr::PanelShowStyle::Nomal,
                 .mask = PanelMgr::PanelMaskSytle::None}) {
  RegisterMethod("showClose", [this] { showClose(); });
}

std::optional<int> Panel_red_bag::PageArg(const std::any& arg) {
  if (auto* v = std::any_cast<int>(&arg)) return *v;
  if (auto* v = std::any_cast<int64_t>(&arg)) return static_cast<int>(*v);
  if (auto* v = std::any_cast<long>(&arg)) return static_cast<int>(*v);
  return std::nullopt;
}

void Panel_red_bag::InitData() {
  StatisticUtil::sendEvent("red_cash_dialog_show");
  AfStatisticUtil::sendEvent("red_cash_dialog_show");
  if (Config* config = Config::Instance()) config->isOpenLottery = true;
  if (!_panelArgs.empty())
    if (auto page = PageArg(_panelArgs[0])) mCurrentIndex = *page;
  // Opened on the paying page (the floating envelope's video): consumed like any other packet, so
  // the counter moves on and the group's multiplier applies. Set here rather than by the opener,
  // because a request that waits in the queue would leave the flag for a merge's lookup to consume.
  if (mCurrentIndex == INDEX_OPEN)
    if (Config* config = Config::Instance()) config->Redopen = true;
  FindObj();
}

void Panel_red_bag::FindObj() {
  qf::Transform* root = skinTrs();
  if (auto* t = Seek<qf::Transform>(root, "Lock")) mLock = t->gameObject();
  if (auto* t = Seek<qf::Transform>(root, "open")) mOpen = t->gameObject();
  open_reward = Seek<qf::Text>(root, "open_reward");
  over_money = Seek<qf::Text>(root, "over_money");
  mTotal = Seek<qf::Text>(root, "total");
  m_MeetWith = Seek<qf::Text>(root, "MeetWith");
  LanguageUtil::LoadPic(Seek<qf::Image>(root, "Title"), "red_bg_title_img");
  showResult();
}

void Panel_red_bag::showResult() {
  if (mLock) mLock->SetActive(mCurrentIndex == INDEX_LOCK);
  if (mOpen) mOpen->SetActive(mCurrentIndex == INDEX_OPEN);
  if (mCurrentIndex == INDEX_LOCK) {
    if (Withdraw_task::isMeetWith()) {
      int remaining = Withdraw_task::return_Ad_Time() - Withdraw_task::getRedint();
      if (remaining > 0)
        SetText(m_MeetWith.get(), "Get " + std::to_string(remaining) + " more paypal rewards to complete today's task");
    }
  } else if (mCurrentIndex == INDEX_OPEN) {
    RewardInfo row = RewardManager::getNextReward(DataManager::getCurrentMoney());
    mReward = row;
    StatisticUtil::sendEvent("red_cash_get",
                             {{"red_cash_money", row.id}, {"red_cash_totalmoney", row.reward.ToDouble()}});
    SetText(open_reward.get(), row.reward.ToFixed(2));
    DataManager::addMoney(row.reward.ToFloat());
    const float balance = DataManager::getCurrentMoney();
    SetText(over_money.get(), DataManager::ToF2(balance) + "元");
    // The amount still missing is counted to the cash-out tier of the player's group (100 or
    // 1000, as the cash-out dialog asks), and our labels beside it use the balance's sign.
    const int tier =
        reward_group::Tier(HttpDataManager::GetConfigInfo(), reward_group::Multiplier(reward_group::Current()), false)
            .amount;
    SetText(mTotal.get(), DataManager::ToF2(static_cast<float>(tier) - balance));
    qf::Transform* root = skinTrs();
    SetText(Seek<qf::Text>(root, "TotalLabel"), "Still to " + std::to_string(tier) + "元");
    SetText(Seek<qf::Text>(root, "Note"), "Cash out at " + std::to_string(tier) + "元 to your payment account");
  }
  Invoke("showClose", 2);
}

void Panel_red_bag::showClose() {
  const char* button = mCurrentIndex == INDEX_OPEN ? "Btn_open_close" : "Btn_close";
  qf::GameObject* holder = mCurrentIndex == INDEX_OPEN ? mOpen.get() : mLock.get();
  if (!holder) return;
  if (auto* t = Seek<qf::Transform>(holder->transform(), button)) t->gameObject()->SetActive(true);
}

void Panel_red_bag::OnClick(qf::Transform* target) {
  // Once a close is under way (or the packet paid and left), further taps reach nothing.
  if (!target || closing_) return;
  const std::string& name = target->name();
  if (name == "Btn_open") {
    if (mCurrentIndex != INDEX_LOCK) return;
    StatisticUtil::sendEvent("red_cash_first_click_open");
    StatisticUtil::sendEvent("red_cash_dialog_click_open");
    AndroidSend::sendWithUserId("red_cash_dialog_click_open");
    // Free only at a balance of 0 that is the ledger's: the server pays a packet without a video
    // only then, and one it does not pay that way waits for a video that never comes.
    if (DataManager::getCurrentMoney() == 0.f && !HttpClient::LedgerMayHoldMore()) {
      mCurrentIndex = INDEX_OPEN;
      if (Config* config = Config::Instance()) config->Redopen = true;
      showResult();
      StatisticUtil::sendEvent("red_cash_first_show");
    } else if (AdManager* ads = AdManager::Instance()) {
      qf::Ref<Panel_red_bag> self(this);
      ads->showRewardAd(
          [self](const std::string&) {
            ThreadManager::runOnMainThread([self] {
              if (self) self->RewardVideoPaid();
            });
          },
          this);
    }
  } else if (name == "Btn_close") {
    if (mCurrentIndex != INDEX_LOCK) return;
    StatisticUtil::sendEvent("red_cash_dialog_click_close");
    StatisticUtil::sendEvent("red_cash_dialog_click_giveup");
    AfStatisticUtil::sendEvent("red_cash_dialog_click_giveup");
    if (DataManager::getCurrentMoney() != 0.f || HttpClient::LedgerMayHoldMore()) {
      closePanel();
    } else {
      // The very first packet pays even when given up, and no interstitial follows.
      if (Config* config = Config::Instance()) config->Redopen = true;
      DataManager::addGiveUpNum();
      mReward = RewardManager::getNextReward(DataManager::getCurrentMoney());
      DataManager::addMoney(mReward->reward.ToFloat());
      Close();
      refreshMoney();
    }
  } else if (name == "Btn_open_close" || name == "Btn_continue" || name == "Btn_with_draw") {
    Close();
    refreshMoney();
  }
}

void Panel_red_bag::RewardVideoPaid() {
  // A second report of the same video, or one arriving after the packet was paid or closed, pays nothing.
  if (closing_ || mCurrentIndex != INDEX_LOCK) return;
  AfStatisticUtil::sendEvent("red_cash_dialog_click_open");
  StatisticUtil::sendEvent("red_cash_dialog_rv_show");
  Withdraw_task::addRedint();
  if (Config* config = Config::Instance()) config->Redopen = true;
  HavAwaed();
}

void Panel_red_bag::HavAwaed() {
  mCurrentIndex = INDEX_OPEN;
  if (Config* config = Config::Instance()) ++config->GetMoneyAward;
  // Waits in the queue until this dialog has closed.
  if (Config::ShowFeedFack()) PanelMgr::GetInstance()->ShowPanel(PanelName::Panel_FeedFack, {});
  showResult();
}

void Panel_red_bag::refreshMoney() {
  if (mReward && !mReward->reward.isZero())
    if (Config* config = Config::Instance()) config->RefreshMoney.Invoke(mReward->reward.ToDouble());
}

std::optional<long long> Panel_red_bag::GiveUpsPerInterstitial(const std::string& setting) {
  if (setting.empty()) return 2;
  double v = 0;
  const char* b = setting.data();
  const char* e = b + setting.size();
  while (b < e && (*b == ' ' || *b == '\t')) ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
  if (b < e && *b == '+') ++b;
  auto r = qf::FromChars(b, e, v);
  if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) return std::nullopt;
  double whole = std::trunc(std::fabs(v));
  if (whole > static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<long long>(whole);
}

void Panel_red_bag::closePanel() {
  Close();
  if (Config* config = Config::Instance()) config->CreatRed.Invoke();
  DataManager::addGiveUpNum();
  auto every = GiveUpsPerInterstitial(HttpDataManager::GetConfigInfo().hongbao_dialog_close_show_inter);
  if (!every || *every == 0) return;
  if (DataManager::getGiveUpNum() % *every == 0)
    if (AdManager* ads = AdManager::Instance()) ads->showInterstitialAd([](const std::string&) {});
}

void Panel_red_bag::OnDestroy() {
  // Taken down without its own close (all dialogs closed at once): the level-up check must not stay blocked.
  if (!closing_)
    if (Config* config = Config::Instance()) config->isOpenLottery = false;
  PanelBase::OnDestroy();
}

void Panel_red_bag::Close() {
  if (closing_) return;
  closing_ = true;
  CancelInvoke("showClose");
  PanelBase::Close();
  if (Config* config = Config::Instance()) {
    config->isOpenLottery = false;
    config->JudgeLevelUp.Invoke();
  }
}
