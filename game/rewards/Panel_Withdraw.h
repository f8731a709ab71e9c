#pragma once
#include "game/net/HttpClient.h"
#include <string>

#include "game/frame/PanelBase.h"
#include "game/rewards/MoneyManager.h"

namespace qf {
class Text;
class InputField;
class Slider;
}  // namespace qf

// The cash-out dialog: the balance, the amount that can be cashed out (Min until the first cash-out,
// MAX after it, both times the group's multiplier), the progress of the daily task, and the account
// page that sends the request to the server. A condition not met gives a short tip instead.
class Panel_Withdraw : public PanelBase, public OnMoneyChangeListener {
  QF_COMPONENT_TYPE(Panel_Withdraw)
 public:
  // The longest account text that is sent, in characters.
  static constexpr size_t kMaxAccountLength = 128;

  int Min = 100;
  int MAX = 200;
  int Dayint = 0;
  int Redint = 0;
  int continuousDay = 0;
  int RedNum = 0;
  bool isPutLoading = false;
  qf::Ref<qf::GameObject> Tip;
  qf::Ref<qf::Text> mTmpText;
  qf::Ref<qf::GameObject> Condition;
  qf::Ref<qf::GameObject> CashOut;
  qf::Ref<qf::GameObject> account;
  qf::Ref<qf::GameObject> center_min;
  qf::Ref<qf::GameObject> center_max;
  qf::Ref<qf::InputField> input;

  Panel_Withdraw();

  void OnInit(const std::vector<std::any>& panelArgs) override;
  void OnClick(qf::Transform* target) override;
  void OnHideDone() override;
  void onMoneyChange(float value) override;

  void InitData() override;
  void FindObj();
  void hideTip();
  // Shows a tip in the bubble for 2 s; a tip already showing keeps its place unless `force`.
  void ShowTip(const std::string& text, bool force = false);
  // The bubble's text as it is now ("" while hidden).
  std::string TipText() const;

  // The amount a request asks for now: MAX after the first cash-out, else Min.
  int RequestAmount() const;

 private:
  void WithdrawChecks();
  void ShowProgress(float balance, bool first);
  void SendRequest();
  static void CashedOut(qf::Ref<Panel_Withdraw> self, HttpClient::CashOutOutcome outcome);
};
