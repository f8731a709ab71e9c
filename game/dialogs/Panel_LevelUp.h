#pragma once
#include <optional>
#include <string>

#include "engine/ui/Graphic.h"
#include "game/frame/PanelBase.h"

// The level-up dialog: opening it raises the level; either button counts the level-up, restarts
// the level bar at 1, lets a held-back red packet come up and every N-th time shows an interstitial.
class Panel_LevelUp : public PanelBase {
  QF_COMPONENT_TYPE(Panel_LevelUp)
 public:
  Panel_LevelUp();
  qf::Ref<qf::Image> adBcImage;

  void OnShowing() override;
  void OnClick(qf::Transform* target) override;
  void Close() override;
  using PanelBase::Close;

  void InitData() override;
  void FindObj();
  void closePanel();

  // The interstitial interval of the server text: 4 when empty, the whole part of a decimal number
  // otherwise (negative as its absolute value), nothing when it is no number.
  static std::optional<int> InterstitialInterval(const std::string& text);

 private:
  bool answered_ = false;  // a button was taken: later taps during the close do nothing
};
