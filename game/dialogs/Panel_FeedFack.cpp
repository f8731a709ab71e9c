/*
 * Runs the star dialog and builds the feedback mail link. Opening it wires each star to store its
 * number in FeedfackNum and repaint the checkmarks; the confirm button later reads that number to
 * choose between mail and store. Both buttons end in Close, where closing_ lets the work run once
 * before the board is told through Config. Config::OpenGmail is defined here as well, and the
 * settings dialog uses it too.
 */
#include "game/dialogs/Panel_FeedFack.h"

#include "engine/platform/Platform.h"
#include "game/data/DataManager.h"
#include "game/dialogs/DialogKit.h"
#include "game/settings/BuildSettings.h"
#include "game/gameplay/Config.h"
#include "game/net/HttpDataManager.h"

QF_REGISTER_COMPONENT(Panel_FeedFack)

Panel_FeedFack::Panel_FeedFack()
    : PanelBase({.type = PanelName::Panel_FeedFack,
                 .show = PanelMgr::PanelShowStyle::Nomal,
                 .mask = PanelMgr::PanelMaskSytle::TranslucenceNone,
                 .fitCanvas = false}) {}

using dialog_kit::Find;

void Panel_FeedFack::InitData() {
  FindObj();
  DataManager::showEvaluate();
}

void Panel_FeedFack::FindObj() {
  qf::Transform* parent = Find<qf::Transform>(this, "StarParent");
  m_StarParent = parent ? parent->gameObject() : nullptr;
  m_Btn_Sure = Find<qf::Button>(this, "Btn_Sure");
  // Star numbers below come from the size of Items, so the list has to start empty.
  Items.clear();
  if (!parent) return;
  for (int i = 0; i < parent->childCount(); ++i) {
    qf::Transform* child = parent->GetChild(i);
    auto* star = child->gameObject()->GetComponent<qf::Button>();
    if (!star) continue;
    // Counts buttons, not children: for a button, a plain image and another button, the stars get
    // 1 and 2.
    const int k = static_cast<int>(Items.size()) + 1;
    child->gameObject()->setName(std::to_string(k));
    star->onClick.Add(
        [this, k] {
          // A star tapped while the dialog is closing changes neither the choice nor the marks.
          if (closing_) return;
          FeedfackNum = k;
          SetToggleValue(k);
        },
        this);
    Items.emplace_back(star);
  }
}

// Lights the first `count` stars and darkens the rest: with 3, indexes 0, 1 and 2 are lit and 3
// and 4 are not. Any choice also unlocks the confirm button if it was disabled.
void Panel_FeedFack::SetToggleValue(int count) {
  if (m_Btn_Sure && !m_Btn_Sure->interactable()) m_Btn_Sure->setInteractable(true);
  for (size_t i = 0; i < Items.size(); ++i) {
    if (!Items[i]) continue;
    if (qf::Transform* mark = Items[i]->transform()->Find("Checkmark"))
      mark->gameObject()->SetActive(static_cast<int>(i) < count);
  }
}

void Panel_FeedFack::OnClick(qf::Transform* target) {
  if (!target || closing_) return;
  const std::string& name = target->gameObject()->name();
  if (name == "Btn_Close") {
    // Only this branch raises the stored count; confirming sets the setIsFeedFack flag instead.
    openFeedFackNum = DataManager::getOpenFeedFackNum() + 1;
    DataManager::setOpenFeedFackNum(openFeedFackNum);
    Close();
  } else if (name == "Btn_Sure") {
    ShowFeedback();
  }
}

void Panel_FeedFack::ShowFeedback() {
  // FeedfackNum starts at 3, so a confirmation without a chosen star would take the mail branch; 4
  // is the first value that opens the store.
  if (FeedfackNum < 4) Config::OpenGmail();
  else qf::platform::OpenURL(setting::store_url());
  Config::setIsFeedFack(true);
  Close();
}

void Panel_FeedFack::Close() {
  // The flag is raised before the base close, so a nested or repeated call returns here and
  // JudgeLevelUp is raised once.
  if (closing_) return;
  closing_ = true;
  PanelBase::Close();
  if (Config* config = Config::Instance()) {
    // Cleared before the event, so its listeners already see the dialog as gone.
    config->isOpenLottery = false;
    config->JudgeLevelUp.Invoke();
  }
}

std::string Panel_FeedFack::PercentEncode(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // Works on bytes, read as unsigned so that `c >> 4` stays within 0 to 15 for values above 127. A
  // space (0x20) becomes "%20", and the two UTF-8 bytes C3 A9 become "%C3%A9".
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string Panel_FeedFack::MailtoUrl(const std::string& address, const std::string& subject) {
  // The address keeps its '@' (allowed in a mailto path); anything else unusual is encoded.
  std::string addr;
  for (char c : address) addr += c == '@' ? std::string("@") : PercentEncode(std::string(1, c));
  return "mailto:" + addr + "?subject=" + PercentEncode(subject);
}

// ---- The feedback e-mail, reached through the board singleton (its offer rule is the board's:
// game/gameplay/ConfigRating.cpp) ----

void Config::OpenGmail() {
  std::optional<LoginResponse> user = HttpDataManager::getUser();
  // Four parts joined by "-": product, version, device identifier and user id. Without a user the
  // last part is empty and the subject ends in "-".
  const std::string subject = setting::product_name() + "-" + qf::platform::AppVersion() + "-" +
                              qf::platform::DeviceUniqueIdentifier() + "-" +
                              (user ? std::to_string(user->user_id) : std::string());
  qf::platform::OpenURL(Panel_FeedFack::MailtoUrl(setting::feedback_email(), subject));
}
