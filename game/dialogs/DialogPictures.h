#pragma once
#include <string>
#include <vector>

// The localised word pictures of the game dialogs, under LanguageUtil::PicPath(name).
namespace dialog_pictures {
std::vector<std::string> Names();
// Registers their generators with the resource loader (once; the dialogs call it before loading).
void Register();
}  // namespace dialog_pictures
