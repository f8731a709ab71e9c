/*
 * Finds a text resource through a replaceable loader, or in the source tree's asset folder when
 * none is set, and logs a miss from either.
 */
#include "game/data/TextAsset.h"

#include <filesystem>

#include "BuildInfo.h"
#include "engine/core/Log.h"
#include "engine/platform/Platform.h"

namespace {

// A function-local static is built on first use, so a loader can be set even during static
// initialization.
std::function<std::optional<std::string>(const std::string&)>& Loader() {
  static std::function<std::optional<std::string>(const std::string&)> f;
  return f;
}

std::optional<std::string> FromAssetFolder(const std::string& path) {
  // Two dots anywhere refuse the path, even inside a name such as "a..b".
  if (path.empty() || path.find("..") != std::string::npos || path.front() == '/') return std::nullopt;
  const std::filesystem::path root = std::filesystem::path(QF_SOURCE_DIR) / "assets" / "Resources";
  for (const char* ext : {".json", ".txt", ""}) {
    if (auto text = qf::platform::ReadFile(root / (path + ext))) return text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> LoadTextAsset(const std::string& path) {
  auto text = Loader() ? Loader()(path) : FromAssetFolder(path);
  if (!text) qf::Log::Warning("text resource '" + path + "' not found");
  return text;
}

void SetTextAssetLoader(std::function<std::optional<std::string>(const std::string&)> loader) {
  Loader() = std::move(loader);
}
