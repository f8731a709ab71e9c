/*
 * Reads text resources through a loader that can be replaced, falling back on the engine's
 * resources when none is set, and logs a miss from either source.
 */
#include "game/frame/TextAsset.h"

#include "engine/core/Log.h"
#include "engine/resources/Resources.h"

namespace {

// Built on the first call, so it is ready even if used during static initialisation.
std::function<std::optional<std::string>(const std::string&)>& Loader() {
  static std::function<std::optional<std::string>(const std::string&)> f;
  return f;
}

std::optional<std::string> FromResources(const std::string& path) {
  auto asset = qf::Resources::Load<qf::TextAsset>(path);
  if (!asset) return std::nullopt;
  return asset->text;
}

}  // namespace

std::optional<std::string> LoadTextAsset(const std::string& path) {
  // A loader that is set replaces the resources entirely: when it finds nothing, they are not
  // tried.
  auto text = Loader() ? Loader()(path) : FromResources(path);
  if (!text) qf::Log::Warning("text resource '" + path + "' not found");
  return text;
}

void SetTextAssetLoader(std::function<std::optional<std::string>(const std::string&)> loader) {
  Loader() = std::move(loader);
}
