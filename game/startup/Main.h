#pragma once
#include "engine/core/Engine.h"

// The game's entry: its start hook switches on the services and hands over to the scene manager;
// its pause and quit hooks save the board.
class Main : public qf::Component {
  QF_COMPONENT_TYPE(Main)
 public:
  void Start() override;
  void OnApplicationPause(bool pause) override;
  void OnApplicationQuit() override;

  // The launch counter under "OPENGAME": counts to 6 and stays there.
  static int CountOpen();
};
