#pragma once
#include "game/frame/PanelBase.h"
#include "game/ui/ToggleEx.h"

// The settings dialog: sound, music and vibration switches stored at once, the policy and terms
// pages, feedback by e-mail and quitting.
class Panel_GameSite : public PanelBase {
  QF_COMPONENT_TYPE(Panel_GameSite)
 public:
  Panel_GameSite();
  static inline const char* const KEY_MUTE = "isMute";
  static inline const char* const KEY_BG_MUTE = "BGMute";
  static inline const char* const KEY_SHOCK = "Shock";

  qf::Ref<qf::Toggle> Gametoggle;
  qf::Ref<qf::Toggle> BGtoggle;
  qf::Ref<qf::Toggle> Shocktoggle;

  void OnClick(qf::Transform* target) override;

  void InitData() override;
  void FindObj();
  void GameOnValueChanged(bool on);
  void BGOnValueChanged(bool on);
  void ShockOnValueChanged(bool on);
  // Shows the switch's on side or its off side (knob and word), never both.
  void ShowSwitch(qf::Toggle* toggle);

 private:
  bool closing_ = false;
};
