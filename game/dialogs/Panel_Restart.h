#pragma once
#include "engine/ui/Graphic.h"
#include "game/frame/PanelBase.h"

// Behind the main scene's restart button: shows the score and the best, and starts the board over
// after a rewarded video.
class Panel_Restart : public PanelBase {
  QF_COMPONENT_TYPE(Panel_Restart)
 public:
  Panel_Restart();
  qf::Ref<qf::Image> adBcImage;

  void OnShowing() override;
  void OnShowed() override {}
  void OnClick(qf::Transform* target) override;

  void InitData() override;
  void FindObj();
  // What a paid-out video does: the board starts over and the dialog closes. Runs once.
  void Restart();

 private:
  bool closing_ = false;
};
