/*
 * Runs the cash-out dialog from the stored balance, the first-cash-out flag and the configured
 * tiers. InitData settles the amounts and task targets, then FindObj looks up the skin's objects
 * and fills them from those values. A withdraw button runs the checks that open the account page;
 * the account button tests the typed text and sends the request, whose answer arrives in
 * CashedOut. While isPutLoading is set no second request starts, and refusals and waits are all
 * told through one tip bubble.
 */
#include "game/rewards/Panel_Withdraw.h"

#include "engine/core/ColorUtility.h"

#include <algorithm>

#include "engine/ui/Graphic.h"
#include "engine/ui/Widgets.h"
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
#include "game/ui/LogUtil.h"

QF_REGISTER_COMPONENT(Panel_Withdraw)

namespace {
template <class T>
T* Seek(qf::Transform* root, std::string_view name) {
  return ComponentEx::SeachTrs<T>(root, name);
}
// An empty root yields null, which SetText takes as nothing to do, so an object the skin lacks is
// passed over.
template <class T>
T* Seek(const qf::Ref<qf::GameObject>& root, std::string_view name) {
  return root ? ComponentEx::SeachTrs<T>(root->transform(), name) : nullptr;
}
qf::GameObject* SeekObject(qf::Transform* root, std::string_view name) {
  auto* t = Seek<qf::Transform>(root, name);
  return t ? t->gameObject() : nullptr;
}
void SetText(qf::Text* t, const std::string& s) {
  if (t) t->setText(s);
}
void SetActive(const qf::Ref<qf::GameObject>& go, bool on) {
  if (go) go->SetActive(on);
}
// Without a Config this is false, and the dialog then treats the first cash-out as still to come.
bool FirstWithdrawDone() {
  Config* config = Config::Instance();
  return config && config->isFirstWithdraw;
}
std::string Dollars(int amount) { return LanguageUtil::Format("${0}", {std::to_string(amount)}); }

// Nothing but spaces counts as nothing typed.
bool Blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

constexpr const char* kNoRecordTip = "暂无记录";
// A cash-out whose answer was lost: taken off, sent again until the server answers for certain.
constexpr const char* kCheckingTip = "Your cash-out is being checked......";
}  // namespace

Panel_Withdraw::Panel_Withdraw()
    : PanelBase({.type = PanelName::Panel_Withdraw,
                 .show = PanelMgr::PanelShowStyle::Nomal,
                 .mask = PanelMgr::PanelMaskSytle::TranslucenceNone}) {
  // Registered by name because ShowTip schedules and cancels the hiding through that name.
  RegisterMethod("hideTip", [this] { hideTip(); });
}

void Panel_Withdraw::OnInit(const std::vector<std::any>& panelArgs) {
  PanelBase::OnInit(panelArgs);
  // Paired with removeListener in OnHideDone. A change that arrives before FindObj has set the
  // balance text is ignored, as SetText accepts null.
  MoneyManager::addListener(this);
}

void Panel_Withdraw::InitData() {
  RewardManager::GetABTest();
  const ConfigInfo info = HttpDataManager::GetConfigInfo();
  const reward_group::CashOutTier before = reward_group::Tier(info, RewardManager::big, false);
  const reward_group::CashOutTier after = reward_group::Tier(info, RewardManager::big, true);
  // With a multiplier of 10 these are 1000 and 2000; with 1 they are 100 and 200.
  Min = before.amount;
  MAX = after.amount;
  qf::Transform* root = skinTrs();
  if (auto user = HttpDataManager::getUser())
    SetText(Seek<qf::Text>(root, "User"), "ID " + std::to_string(user->user_id));
  else
    SetText(Seek<qf::Text>(root, "User"), "Not signed in yet");
  continuousDay = Withdraw_task::getDays();
  RedNum = Withdraw_task::getRedint();
  StatisticUtil::sendEvent("withdraw_page_show");

  qf::Text* labelMin = Seek<qf::Text>(root, "Image_moneyMin");
  qf::Text* labelMax = Seek<qf::Text>(root, "Image_moneyMax");
  SetText(labelMin, Dollars(Min));
  const float balance = DataManager::getCurrentMoney();
  const bool first = FirstWithdrawDone();
  if (balance >= static_cast<float>(Min) && !first) {
    SetText(labelMin, Dollars(Min));
    SetText(labelMax, Dollars(Min));
    Dayint = before.days;
    Redint = before.videosPerDay;
  }
  // A first cash-out already made selects this tier whatever the balance: a player with 30 left
  // still sees the MAX amount and gets the later tier's task.
  if (balance >= static_cast<float>(MAX) || first) {
    SetText(labelMin, Dollars(MAX));
    SetText(labelMax, Dollars(MAX));
    Dayint = after.days;
    Redint = after.videosPerDay;
  }
  // Has to stay between its neighbours: it reads the Min, MAX, Dayint, Redint, continuousDay and
  // RedNum set above, and it finds the Condition object that the next line switches on.
  FindObj();
  if (balance >= static_cast<float>(Min) || first) SetActive(Condition, true);
  ShowProgress(balance, first);
}

void Panel_Withdraw::ShowProgress(float balance, bool first) {
  // The condition block's place while it stays hidden: how far the balance is from the first
  // amount, and the way there.
  qf::Transform* root = skinTrs();
  qf::GameObject* block = SeekObject(root, "Progress");
  if (!block) return;
  // Must remain the exact opposite of InitData's test for Condition, or both blocks, or neither,
  // would be shown.
  const bool shown = !(balance >= static_cast<float>(Min) || first);
  block->SetActive(shown);
  if (!shown) return;
  // A negative balance counts as 0. The percentage is cut, not rounded: 37.5 of 100 gives a
  // fraction of 0.375, shown as "37%", while the bar gets the full 0.375.
  const float have = std::max(balance, 0.f), fraction = std::clamp(have / static_cast<float>(Min), 0.f, 1.f);
  qf::Transform* t = block->transform();
  SetText(Seek<qf::Text>(t, "Percent"), std::to_string(static_cast<int>(fraction * 100)) + "%");
  SetText(Seek<qf::Text>(t, "Amount"), "$" + DataManager::ToF2(have) + " of " + Dollars(Min));
  SetText(Seek<qf::Text>(t, "Left"), "$" + DataManager::ToF2(static_cast<float>(Min) - have) + " to go");
  if (qf::Transform* last = Seek<qf::Transform>(t, "Step3")) SetText(Seek<qf::Text>(last, "Caption"), "Cash out " + Dollars(Min));
  if (auto* bar = Seek<qf::Slider>(t, "Progress_Slider")) bar->setValue(fraction);
}

void Panel_Withdraw::FindObj() {
  qf::Transform* root = skinTrs();
  Tip = SeekObject(root, "money_tip");
  mTmpText = Seek<qf::Text>(root, "money");
  Condition = SeekObject(root, "Condition");
  CashOut = SeekObject(root, "CashOut");
  account = SeekObject(root, "account");
  center_min = SeekObject(root, "center_min");
  center_max = SeekObject(root, "center_max");
  input = Seek<qf::InputField>(root, "input_acount");

  const float balance = DataManager::getCurrentMoney();
  SetText(mTmpText.get(), DataManager::ToF2(balance));
  const bool done = Withdraw_task::getRedint() >= Redint;
  if (auto* state = Seek<qf::Text>(root, "Text_Completed")) {
    state->setText(done ? "Completed" : "Uncompleted");
    // Green when done, the skin's orange while not, so the two states do not look alike.
    qf::Color c;
    qf::ColorUtility::TryParseHtmlString(done ? "#2E9E4F" : "#FF7043", c);
    state->setColor(c);
  }

  // With Min 100 and MAX 200, a balance of 150 opens center_max before the first cash-out but
  // center_min after it, since MAX is then the amount to reach.
  const bool short_ = balance < static_cast<float>(Min) || (FirstWithdrawDone() && balance < static_cast<float>(MAX));
  SetActive(center_min, short_);
  SetActive(center_max, !short_);

  LanguageUtil::LoadStr(Seek<qf::Text>(center_max, "Condition_Red_Num"), "with_draw_show1", Dayint, Redint);
  LanguageUtil::LoadStr(Seek<qf::Text>(center_max, "Condition_Day_Num"), "with_draw_show2", continuousDay, RedNum);
  // Both pages use the same object names, so each is searched under its own root; a search from
  // the panel's root could not tell them apart.
  for (auto* page : {&center_min, &center_max}) {
    LanguageUtil::LoadStr(Seek<qf::Text>(*page, "Title"), "with_draw_Title1");
    LanguageUtil::LoadStr(Seek<qf::Text>(*page, "cash_out"), "cash_out");
  }
  // 3 videos of 5 put the slider at 0.6; with none watched it is left where it stands.
  if (RedNum > 0)
    if (auto* slider = Seek<qf::Slider>(root, "Red_Slider"))
      slider->setValue(static_cast<float>(RedNum) / static_cast<float>(Redint));
}

void Panel_Withdraw::OnClick(qf::Transform* target) {
  if (!target) return;
  const std::string& name = target->name();
  LogUtil::D("with_draw", name);
  if (name == "Btn_WithdrawMin" || name == "Btn_WithdrawMax") {
    WithdrawChecks();
  } else if (name == "Btn_Account") {
    // A missing input field reads as empty text and stops at the next test. SendRequest relies on
    // this, as it uses the field without a check.
    const std::string typed = input ? input->text() : std::string();
    if (Blank(typed)) {
      ShowTip("No Input");
    } else if (isPutLoading || HttpClient::CashOutUnresolved()) {
      // A request this panel is still waiting for gets the waiting tip; one the client reports as
      // unresolved gets the checking tip.
      ShowTip(isPutLoading ? "Please Waiting......" : kCheckingTip);
    } else if (qf::InputField::Utf8Length(typed) > kMaxAccountLength) {
      ShowTip("The account is too long (at most " + std::to_string(kMaxAccountLength) + " characters)");
    } else {
      SendRequest();
    }
  } else if (name == "Btn_GoGame") {
    if (Withdraw_task::getRedint() <= Dayint) Close();
  } else if (name == "Btn_Back" || name == "Btn_More") {
    Close();
  } else if (name == "Btn_recording") {
    // Forced, so it replaces a tip still on screen.
    ShowTip(kNoRecordTip, true);
  }
}

// The first condition that fails gives the tip, and the order matters. After a first cash-out,
// with Min 100, MAX 200 and a balance of 50, the flag skips the first test and the balance skips
// the second, so the third names MAX as the amount needed. Passing them all sends nothing yet; it
// only swaps the balance pages for the account page.
void Panel_Withdraw::WithdrawChecks() {
  const float balance = DataManager::getCurrentMoney();
  const bool first = FirstWithdrawDone();
  LogUtil::D("with_draw", Tip && Tip->activeSelf());
  if (balance < static_cast<float>(Min) && !first) {
    ShowTip(LanguageUtil::Str("with_draw_Tip1", Min));
  } else if (continuousDay < Dayint && balance >= static_cast<float>(Min)) {
    ShowTip(LanguageUtil::Str("with_draw_Tip2"));
  } else if (first && balance < static_cast<float>(MAX)) {
    ShowTip(LanguageUtil::Str("with_draw_Tip1", MAX));
  } else {
    SetActive(account, true);
    SetActive(center_max, false);
    SetActive(center_min, false);
  }
}

int Panel_Withdraw::RequestAmount() const { return FirstWithdrawDone() ? MAX : Min; }

void Panel_Withdraw::SendRequest() {
  HttpClient* client = HttpClient::Instance();
  if (!client) {
    ShowTip("Fail");
    return;
  }
  // Set before the call: if the answer came within CashOut, setting it afterwards would leave the
  // flag on and block later requests.
  isPutLoading = true;
  const int amount = RequestAmount();
  // The answer may come after the panel is gone, so the callback holds a Ref that CashedOut can
  // test, not a bare pointer.
  qf::Ref<Panel_Withdraw> self(this);
  // The amount comes off the balance now; only a refusal gives it back.
  client->CashOut(input->text(), amount,
                  [self](HttpClient::CashOutOutcome outcome) { CashedOut(self, outcome); });
}

void Panel_Withdraw::CashedOut(qf::Ref<Panel_Withdraw> self, HttpClient::CashOutOutcome outcome) {
  if (!self) return;  // the balance and the kept request are the client's; nothing to show
  // Cleared for each outcome; from here on only CashOutUnresolved() can hold the account button
  // back.
  self->isPutLoading = false;
  switch (outcome) {
    case HttpClient::CashOutOutcome::Accepted:
      SetActive(self->account, false);
      SetActive(self->CashOut, true);
      break;
    case HttpClient::CashOutOutcome::Unsure:
      // The outcome must be seen: it replaces a tip still showing (the waiting one, say).
      self->ShowTip(kCheckingTip, true);
      break;
    case HttpClient::CashOutOutcome::Refused: self->ShowTip("Fail", true); break;
  }
}

void Panel_Withdraw::ShowTip(const std::string& text, bool force) {
  if (!Tip) return;
  const bool visible = Tip->activeSelf();
  // Returning here leaves the visible tip its text and its remaining time, as the timer below is
  // not restarted.
  if (visible && !force) return;
  qf::Transform* first = Tip->transform()->childCount() > 0 ? Tip->transform()->GetChild(0) : nullptr;
  if (first)
    if (auto* t = first->gameObject()->GetComponent<qf::Text>()) t->setText(text);
  Tip->SetActive(true);
  // Drops the hide still pending from an earlier tip. Without this, a forced tip shown 1.5 s after
  // another would vanish after 0.5 s instead of 2.
  CancelInvoke("hideTip");
  Invoke("hideTip", 2);
}

// Reads the same first child that ShowTip writes, so the two must agree on where the text sits.
std::string Panel_Withdraw::TipText() const {
  if (!Tip || !Tip->activeSelf() || Tip->transform()->childCount() == 0) return "";
  auto* t = Tip->transform()->GetChild(0)->gameObject()->GetComponent<qf::Text>();
  return t ? t->text() : "";
}

void Panel_Withdraw::hideTip() { SetActive(Tip, false); }

// Refreshes the balance text alone; the amounts, the pages and the progress stay as InitData and
// FindObj set them.
void Panel_Withdraw::onMoneyChange(float value) { SetText(mTmpText.get(), ToText(value)); }

void Panel_Withdraw::OnHideDone() {
  PanelBase::OnHideDone();
  MoneyManager::removeListener(this);
}
