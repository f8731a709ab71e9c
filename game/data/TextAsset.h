#pragma once
#include <functional>
#include <optional>
#include <string>

// Text resources by path below assets/Resources, without extension ("File/number1", "Language"):
// the file with ".json", ".txt" or no extension, first found. Nothing (and a warning in the log) when
// there is none. Until the engine's resource loader serves text files, this reads the asset folder.
std::optional<std::string> LoadTextAsset(const std::string& path);

// Tests point the loader elsewhere; empty restores the asset folder.
void SetTextAssetLoader(std::function<std::optional<std::string>(const std::string&)> loader);
