#include <gtest/gtest.h>

#include "engine/resources/Resources.h"
#include "game/ui/IconArt.h"

namespace {

// Each icon loads by name as a sprite with a solid shape on a clear ground; the shape is the icon's,
// not a blob: the gear has its hole, the finger stands up out of its fist.
TEST(IconArt, IconsLoadByNameAsShapesOnAClearGround) {
  for (std::string_view name : icon_art::Names()) {
    auto sprite = qf::Resources::Load<qf::Sprite>(name);
    ASSERT_TRUE(sprite) << name;
    const qf::Texture2D& t = *sprite->texture;
    ASSERT_GT(t.width, 0);
    EXPECT_EQ(t.at(0, 0)[3], 0) << name << ": the corners are clear";
    EXPECT_EQ(t.at(t.width - 1, t.height - 1)[3], 0) << name;
    int solid = 0;
    for (int y = 0; y < t.height; ++y)
      for (int x = 0; x < t.width; ++x) solid += t.at(x, y)[3] == 255;
    EXPECT_GT(solid, t.width * t.height / 12) << name << ": a shape you can see";
  }
  auto gear = icon_art::Settings(128);
  EXPECT_EQ(gear.at(64, 64)[3], 0) << "the gear's hole";
  EXPECT_EQ(gear.at(64, 26)[3], 255) << "its ring";
  auto finger = icon_art::Finger(160);
  EXPECT_EQ(finger.at(64, 30)[3], 255) << "the raised finger";
  EXPECT_EQ(finger.at(120, 30)[3], 0) << "beside the finger, nothing";
  EXPECT_TRUE(icon_art::ByName("no such icon").rgba.empty());
}

}  // namespace
