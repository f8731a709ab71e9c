/*
 * Connects three switches to stored preferences and five buttons to their actions. Opening the
 * dialog finds the widgets, attaches the storing handlers, applies the saved values and last sets
 * up the switch visuals. From then on a change is first stored and then repainted, and nothing
 * waits for the dialog to close. The word pictures depend on dialog_pictures::Register, passed to
 * the base as the beforeSkin hook.
 */
#include "game/dialogs/Panel_GameSite.h"

#include "engine/platform/Platform.h"
#include "engine/store/Prefs.h"
#include "game/dialogs/DialogKit.h"
#include "game/dialogs/DialogPictures.h"
#include "game/frame/Constant.h"
#include "game/gameplay/Config.h"
#include "game/ui/LanguageUtil.h"

QF_REGISTER_COMPONENT(Panel_GameSite)

Panel_GameSite::Panel_GameSite()
    : PanelBase({.type = PanelName::Panel_GameSite,
                 .show = PanelMgr::PanelShowStyle::RightToSlide,
                 .mask = PanelMgr::PanelMaskSytle::None,
                 .beforeSkin = dialog_pictures::Register}) {}

using dialog_kit::Find;
using qf::Prefs;

void Panel_GameSite::InitData() {
  FindObj();
  if (Gametoggle) Gametoggle->onValueChanged.Add([this](bool on) { GameOnValueChanged(on); }, this);
  if (BGtoggle) BGtoggle->onValueChanged.Add([this](bool on) { BGOnValueChanged(on); }, this);
  if (Shocktoggle) Shocktoggle->onValueChanged.Add([this](bool on) { ShockOnValueChanged(on); }, this);
  // The handlers are attached first, so a skin state that differs writes the stored value back.
  if (Gametoggle) Gametoggle->setIsOn(Prefs::GetInt(KEY_MUTE, 0) == 0);
  // The two mute keys hold the opposite of the switch: 0 or no entry means on. The vibration key
  // holds the switch state itself and defaults to 1, so with nothing stored all three start on.
  if (BGtoggle) BGtoggle->setIsOn(Prefs::GetInt(KEY_BG_MUTE, 0) == 0);
  if (Shocktoggle) Shocktoggle->setIsOn(Prefs::GetInt(KEY_SHOCK, 1) == 1);
  for (qf::Toggle* t : {Gametoggle.get(), BGtoggle.get(), Shocktoggle.get()}) {
    if (!t) continue;
    // Painted once by hand, because the repaint handler is attached only after setIsOn has run;
    // without this call a restored state could keep the skin's look.
    ShowSwitch(t);
    t->onValueChanged.Add([this, t](bool) { ShowSwitch(t); }, this);
  }
}

// Either part may be absent from a skin; the other is still switched.
void Panel_GameSite::ShowSwitch(qf::Toggle* toggle) {
  // One side at a time: the on plate with its knob and word, or the off knob and word.
  const bool on = toggle->isOn();
  if (qf::Graphic* plate = toggle->graphic()) plate->gameObject()->SetActive(on);
  if (qf::Transform* off = toggle->transform()->Find("OffSide")) off->gameObject()->SetActive(!on);
}

void Panel_GameSite::FindObj() {
  Gametoggle = Find<qf::Toggle>(this, "GameAudio");
  BGtoggle = Find<qf::Toggle>(this, "BGAudio");
  Shocktoggle = Find<qf::Toggle>(this, "Shock");
  LanguageUtil::LoadPic(Find<qf::Image>(this, "SiteBG"), "menu");
  LanguageUtil::LoadPic(Find<qf::Image>(this, "Btn_Privacy"), "menu_anniu4");
  // Despite its name, this button carries the "Terms of Service" plate, and OnClick opens the user
  // agreement for it.
  LanguageUtil::LoadPic(Find<qf::Image>(this, "Btn_Version"), "menu_anniu5");
  LanguageUtil::LoadPic(Find<qf::Image>(this, "Btn_Quit"), "menu_anniu6");
  LanguageUtil::LoadPic(Find<qf::Image>(this, "Btn_Gmail"), "FeedBook");
}

// Inverted on purpose of the key: switching on stores 0, switching off stores 1.
void Panel_GameSite::GameOnValueChanged(bool on) { Prefs::SetInt(KEY_MUTE, on ? 0 : 1); }

void Panel_GameSite::BGOnValueChanged(bool on) { Prefs::SetInt(KEY_BG_MUTE, on ? 0 : 1); }

void Panel_GameSite::ShockOnValueChanged(bool on) {
  Prefs::SetInt(KEY_SHOCK, on ? 1 : 0);
  // The board object keeps its own copy of the setting, so it is updated along with the
  // preference. Without a board only the preference changes.
  if (Config* config = Config::Instance()) config->isVIbrate = on;
}

// Only the close button sets closing_. The links, the mail and the quit request leave the dialog
// open and its buttons usable.
void Panel_GameSite::OnClick(qf::Transform* target) {
  if (!target || closing_) return;
  const std::string& name = target->gameObject()->name();
  if (name == "Btn_Close") {
    closing_ = true;  // taps while it slides out do nothing
    Close();
  } else if (name == "Btn_Privacy") {
    qf::platform::OpenURL(Constant::URL_PRIVACY());
  } else if (name == "Btn_Version") {
    qf::platform::OpenURL(Constant::URL_USER_AGREEMENT());
  } else if (name == "Btn_Gmail") {
    Config::OpenGmail();
  } else if (name == "Btn_Quit") {
    qf::platform::Quit();
  }
}
