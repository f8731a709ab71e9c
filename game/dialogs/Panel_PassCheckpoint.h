#pragma once
#include "engine/ui/Graphic.h"
#include "game/frame/PanelBase.h"

// The end of a stage: a pass shows the score and the best with a continue button; a loss shows the
// same numbers and restarts the board after a rewarded video, while the balls keep moving.
class Panel_PassCheckpoint : public PanelBase {
  QF_COMPONENT_TYPE(Panel_PassCheckpoint)
 public:
  Panel_PassCheckpoint();
  qf::Ref<qf::Image> adBcImage;
  bool isWin = false;

  void OnShowing() override;
  void OnClick(qf::Transform* target) override;
  void Close() override;
  using PanelBase::Close;

  void InitData() override;
  void FindObj(bool win);
  // The score and the best as the record holds them now.
  void ShowScores();
  // What a paid-out video does: the board starts over and the dialog closes. Runs once.
  void Restart();

 private:
  bool closing_ = false;
};
