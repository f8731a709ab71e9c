#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

// Ball faces and trail strips drawn in code: RGBA 8 bits per channel, rows top to bottom.
namespace sphere_art {

struct Pixels {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// "qiu": a light grey glossy ball meant to be tinted by the ball's colour.
Pixels OrdinaryFace(int size = 256);
// "2048": a golden ball with a star burst, worn by the crown numbers in white tint.
Pixels CrownFace(int size = 256);
// "gravity": a heavy dark ball with a violet glow ring.
Pixels GravityFace(int size = 256);
// "universal": a rainbow ball with a white star.
Pixels UniversalFace(int size = 256);
// "qiu_gloss": the white highlight laid over every face.
Pixels Gloss(int size = 256);
// "qiu_line": the aiming line, fading out downwards (tinted by the ball's colour).
Pixels AimLine(int width = 16, int height = 256);
// "qiu_redpacket": the small red envelope marker.
Pixels RedPacketMark(int size = 64);
// "tuowei" (white, tinted by the trail colour) and "tuowei_ch" (rainbow).
Pixels TrailStrip(bool rainbow, int width = 128, int height = 32);

// The art for a resource name, or an empty image for a name that is not ours.
Pixels ByName(std::string_view name);
// The resource names drawn here.
const std::vector<std::string_view>& Names();

}  // namespace sphere_art
