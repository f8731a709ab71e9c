#pragma once
#include <optional>
#include <string>

#include "game/frame/PanelBase.h"
#include "game/net/RewardInfo.h"

namespace qf {
class Text;
}

// The red packet: the locked page opens it (after a rewarded video, the very first packet for free)
// or gives it up; the open page pays the next reward row into the balance and shows what is still
// missing to 100. Each visit to the open page pays once; a packet given up counts toward an
// interstitial every N give-ups (server setting).
class Panel_red_bag : public PanelBase {
  QF_COMPONENT_TYPE(Panel_red_bag)
 public:
  static constexpr int INDEX_LOCK = 1;
  static constexpr int INDEX_OPEN = 2;

  int mCurrentIndex = INDEX_LOCK;
  qf::Ref<qf::GameObject> mLock;
  qf::Ref<qf::GameObject> mOpen;
  std::optional<RewardInfo> mReward;
  qf::Ref<qf::Text> open_reward;
  qf::Ref<qf::Text> over_money;
  qf::Ref<qf::Text> mTotal;
  qf::Ref<qf::Text> m_MeetWith;

  Panel_red_bag();

  void OnClick(qf::Transform* target) override;
  void Close() override;
  void OnDestroy() override;

  void InitData() override;
  void FindObj();
  void showResult();
  void showClose();
  void closePanel();
  void refreshMoney();
  void HavAwaed();
  // The rewarded video of "Btn_open" has paid out (on the main thread): counts it and pays.
  void RewardVideoPaid();

  // The give-ups between two interstitials: `hongbao_dialog_close_show_inter` read as a decimal
  // number truncated toward zero (2 when empty), its absolute value; nothing for a text that is not
  // a number.
  static std::optional<long long> GiveUpsPerInterstitial(const std::string& setting);

  // A close has been asked for: nothing on the dialog acts any more.
  bool closing() const { return closing_; }

 private:
  // The page argument as a 32-bit integer, whatever integer type the opener used.
  static std::optional<int> PageArg(const std::any& arg);
  bool closing_ = false;
};
