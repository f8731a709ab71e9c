#pragma once
#include "engine/core/Engine.h"

// Starts crash reporting: the SDK checks (and fixes) its dependencies; when they are available its
// default app is taken, else the status goes to the error log.
class CrashReportInit : public qf::Component {
  QF_COMPONENT_TYPE(CrashReportInit)
 public:
  void Start() override;
  bool ready() const { return ready_; }

 private:
  bool ready_ = false;
};
