#pragma once
#include <filesystem>
#include <functional>
#include <string>

namespace qf::sdk {

// Stand-in for the crash-reporting SDK: its start-up is a dependency check, which here makes sure
// the folder its reports would go to ("crash" in the data directory) exists and is writable. The
// outcome is logged either way.
class CrashReporting {
 public:
  enum class DependencyStatus { Available, UnavailableDisabled, UnavailableInvalid, UnavailableMissing,
                                UnavailablePermission, UnavailableUpdating, UnavailableUpdaterequired,
                                UnavailableOther };

  // Checks (and where it can, fixes) the dependencies, then calls `done` with the outcome.
  static void CheckAndFixDependenciesAsync(const std::function<void(DependencyStatus)>& done);
  // The SDK's default app; true once the dependencies were found available.
  static bool DefaultApp();
  static const char* StatusName(DependencyStatus s);
  static std::filesystem::path ReportDir();
};

}  // namespace qf::sdk
