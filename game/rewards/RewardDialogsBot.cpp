#include "game/rewards/RewardDialogsBot.h"

#include "engine/core/GameObject.h"
#include "engine/ui/Widgets.h"
#include "game/data/DataManager.h"
#include "game/frame/ComponentEx.h"
#include "game/rewards/Panel_Withdraw.h"
#include "game/rewards/Panel_Withdraw_Remind.h"
#include "game/rewards/Panel_red_bag.h"
#include "engine/core/Service.h"

namespace RewardDialogsBot {
namespace {

// The tally of a bot's run: kept across resets, like the bot's own statistics.
struct Tally : qf::Service<Tally, qf::ServiceReset::Keep> {
  std::map<std::string, int> counts;
};
std::map<std::string, int>& C() { return Tally::Get().counts; }

qf::GameObject* Visible(PanelBase* panel, const char* name) {
  auto* t = ComponentEx::SeachTrs<qf::Transform>(panel->transform(), name);
  return t && t->gameObject()->activeInHierarchy() ? t->gameObject() : nullptr;
}

// One packet in four (after the first) is given up, so the give-up path and its interstitial run too.
bool GiveUpThisOne() { return DataManager::getCurrentMoney() > 0 && C()["red_bag_seen"] % 4 == 3; }

Answer RedBag(Panel_red_bag* bag, int presses) {
  Answer a{true, nullptr};
  if (bag->closing()) return a;
  static qf::Ref<Panel_red_bag> seen;
  if (seen.get() != bag) {
    seen = bag;
    ++C()["red_bag_seen"];
  }
  if (bag->mCurrentIndex == Panel_red_bag::INDEX_OPEN) {
    // Now and then the cash-out button of the open page, else continue.
    const bool cashOut = C()["red_bag_paid"] % 5 == 4;
    a.press = Visible(bag, cashOut ? "Btn_with_draw" : "Btn_continue");
    if (!a.press) a.press = Visible(bag, "Btn_continue");
    if (a.press) ++C()["red_bag_paid"];
    return a;
  }
  // The locked page: open it (more than once when no video was ready), else give it up once the
  // give-up control is there.
  if (!GiveUpThisOne() && presses < 3) {
    a.press = Visible(bag, "Btn_open");
    if (a.press) ++C()["red_bag_open_pressed"];
    return a;
  }
  a.press = Visible(bag, "Btn_close");
  if (a.press) ++C()["red_bag_given_up"];
  return a;
}

Answer Withdraw(Panel_Withdraw* d, int presses) {
  Answer a{true, nullptr};
  if (d->isPutLoading) return a;  // the answer is on its way
  if (qf::GameObject* done = Visible(d, "Btn_More")) {
    a.press = done;
    return a;
  }
  static qf::Ref<Panel_Withdraw> sent;  // the dialog that has sent its request
  if (Visible(d, "account") && sent.get() != d) {
    if (d->input && d->input->text().empty()) {
      // Typed as on a keyboard.
      d->input->ActivateInputField();
      d->input->Append("bot.player@example.com");
      d->input->DeactivateInputField();
    }
    a.press = Visible(d, "Btn_Account");
    if (a.press) {
      sent = d;
      ++C()["withdraw_requests"];
    }
    return a;
  }
  if (presses == 0) {
    a.press = Visible(d, "Btn_WithdrawMax");
    if (!a.press) a.press = Visible(d, "Btn_WithdrawMin");
    if (a.press) ++C()["withdraw_tried"];
    return a;
  }
  a.press = Visible(d, "Btn_Back");
  return a;
}

}  // namespace

Answer Pick(PanelBase* panel, int presses) {
  if (!panel) return {};
  if (auto* bag = dynamic_cast<Panel_red_bag*>(panel)) return RedBag(bag, presses);
  if (auto* d = dynamic_cast<Panel_Withdraw*>(panel)) return Withdraw(d, presses);
  if (dynamic_cast<Panel_Withdraw_Remind*>(panel)) return {true, Visible(panel, "Btn_More")};
  return {};
}

const std::map<std::string, int>& Counts() { return C(); }
void ResetCounts() { C().clear(); }

}  // namespace RewardDialogsBot
