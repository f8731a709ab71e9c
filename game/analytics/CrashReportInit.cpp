/*
 * Runs the crash SDK's dependency check at start and keeps the outcome in ready_.
 */
#include "game/analytics/CrashReportInit.h"

#include "engine/core/Log.h"
#include "sdk/crash/CrashReporting.h"

QF_REGISTER_COMPONENT(CrashReportInit)

void CrashReportInit::Start() {
  using qf::sdk::CrashReporting;
  CrashReporting::CheckAndFixDependenciesAsync([this](CrashReporting::DependencyStatus status) {
    if (status == CrashReporting::DependencyStatus::Available) {
      // Takes DefaultApp's own result, so ready_ can stay false even when the dependencies are
      // available.
      ready_ = CrashReporting::DefaultApp();
    } else {
      qf::Log::Error(std::string("Could not resolve all crash reporting dependencies: ") +
                     CrashReporting::StatusName(status));
    }
  });
}
