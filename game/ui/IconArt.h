#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

// The main screen's icons drawn in code, as sprites: RGBA 8 bits per channel, rows top to bottom.
// Text glyphs for these depend on the fonts at hand and look like placeholders.
namespace icon_art {

struct Pixels {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// "icon_settings": a white gear (tinted by the image colour).
Pixels Settings(int size = 128);
// "icon_restart": a white circular arrow.
Pixels Restart(int size = 128);
// "icon_crown": a golden crown.
Pixels Crown(int size = 128);
// "icon_finger": a white pointing hand with a dark outline, finger up.
Pixels Finger(int size = 160);

Pixels ByName(std::string_view name);
const std::vector<std::string_view>& Names();

}  // namespace icon_art
