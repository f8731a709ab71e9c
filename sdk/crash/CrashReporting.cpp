/*
 * Prepares the crash report folder and keeps the outcome in one flag. DefaultApp reads that flag:
 * it is false until a check succeeds and false again after an engine reset, so the check has to be
 * repeated then.
 */
#include "sdk/crash/CrashReporting.h"

#include <unistd.h>

#include "engine/core/Log.h"
#include "engine/core/Engine.h"
#include "engine/platform/Platform.h"

namespace qf::sdk {
namespace {
bool gAvailable = false;
// A fresh engine scene checks its dependencies again.
[[maybe_unused]] const bool kResetHooked = (AtEngineReset([] { gAvailable = false; }), true);
}  // namespace

std::filesystem::path CrashReporting::ReportDir() { return platform::DataDir() / "crash"; }

void CrashReporting::CheckAndFixDependenciesAsync(const std::function<void(DependencyStatus)>& done) {
  std::string err;
  DependencyStatus status = DependencyStatus::Available;
  // Each failure to prepare the folder becomes UnavailablePermission, whatever its cause; the text
  // in err goes to the log, not to the callback.
  if (!platform::PrepareDataDir(ReportDir(), &err)) status = DependencyStatus::UnavailablePermission;
  gAvailable = status == DependencyStatus::Available;
  if (gAvailable) Log::Info("crash reporting: dependencies available, reports go to " + ReportDir().string());
  else Log::Warning("crash reporting: dependencies unavailable (" + std::string(StatusName(status)) + "): " + err);
  // Called before this function returns, after the flag is set, so the callback can already query
  // DefaultApp. An empty callback is skipped.
  if (done) done(status);
}

bool CrashReporting::DefaultApp() { return gAvailable; }

const char* CrashReporting::StatusName(DependencyStatus s) {
  switch (s) {
    case DependencyStatus::Available: return "Available";
    case DependencyStatus::UnavailableDisabled: return "UnavailableDisabled";
    case DependencyStatus::UnavailableInvalid: return "UnavailableInvalid";
    case DependencyStatus::UnavailableMissing: return "UnavailableMissing";
    case DependencyStatus::UnavailablePermission: return "UnavailablePermission";
    case DependencyStatus::UnavailableUpdating: return "UnavailableUpdating";
    case DependencyStatus::UnavailableUpdaterequired: return "UnavailableUpdaterequired";
    case DependencyStatus::UnavailableOther: return "UnavailableOther";
  }
  // Reached for a value outside the enumerators, such as a cast integer.
  return "UnavailableOther";
}

}  // namespace qf::sdk
