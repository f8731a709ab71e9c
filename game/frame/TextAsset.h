#pragma once
#include <functional>
#include <optional>
#include <string>

// Text resources by path below the resource root, without extension ("File/number1", "Language"),
// through the engine's resource loader. Nothing (and a warning in the log) when there is none.
std::optional<std::string> LoadTextAsset(const std::string& path);

// Tests serve texts from elsewhere; empty restores the resource loader.
void SetTextAssetLoader(std::function<std::optional<std::string>(const std::string&)> loader);
