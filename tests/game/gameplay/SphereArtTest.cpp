/*
 * Checks the ball pictures in two ways: as sprites and textures loaded by name from the resources,
 * and as pixel buffers taken straight from the face functions. Pixels are sampled at fixed points
 * and judged by alpha, brightness or leading channel, so small changes in the drawing still pass.
 */
#include <gtest/gtest.h>

#include <set>

#include "engine/resources/Resources.h"
#include "game/gameplay/SphereArt.h"

namespace {

float Luma(const uint8_t* p) { return (0.3f * p[0] + 0.59f * p[1] + 0.11f * p[2]) / 255.f; }

TEST(SphereArt, FacesLoadByNameAsRoundSprites) {
  for (const char* name : {"qiu", "2048", "gravity", "universal", "qiu_gloss"}) {
    auto sprite = qf::Resources::Load<qf::Sprite>(name);
    ASSERT_TRUE(sprite) << name;
    EXPECT_EQ(sprite->name, name);
    const qf::Texture2D& t = *sprite->texture;
    ASSERT_EQ(t.width, 256);
    ASSERT_EQ(t.height, 256);
    EXPECT_EQ(t.at(0, 0)[3], 0) << name << ": corners are outside the ball";
    EXPECT_EQ(t.at(255, 255)[3], 0) << name;
    // The gloss is held only to its size and clear corners; its centre need not be opaque.
    if (std::string(name) != "qiu_gloss") {
      EXPECT_EQ(t.at(128, 128)[3], 255) << name << ": the face is solid";
    }
  }
  for (const char* name : {"tuowei", "tuowei_ch", "qiu_line", "qiu_redpacket"})
    EXPECT_TRUE(qf::Resources::Load<qf::Texture2D>(name)) << name;
}

TEST(SphereArt, FacesLookTheirPart) {
  auto ordinary = sphere_art::OrdinaryFace();
  auto gravity = sphere_art::GravityFace();
  auto universal = sphere_art::UniversalFace();
  // The tinted face is light so the colour shows; lit from the upper left.
  EXPECT_GT(Luma(ordinary.at(128, 128)), 0.6f);
  EXPECT_GT(Luma(ordinary.at(80, 80)), Luma(ordinary.at(176, 176)));
  // The gravity ball is heavy and dark.
  EXPECT_LT(Luma(gravity.at(128, 128)), 0.15f);
  EXPECT_LT(Luma(gravity.at(180, 150)), 0.45f);
  // The universal ball runs through the colours around its rim.
  std::set<int> dominant;
  for (auto [x, y] : {std::pair{128, 30}, {220, 128}, {128, 226}, {36, 128}, {60, 60}, {196, 196}}) {
    const uint8_t* p = universal.at(x, y);
    // Index of the strongest channel, a tie going to the earlier one: (200, 90, 40) gives 0 for
    // red. The set must end up holding 0, 1 and 2.
    dominant.insert(p[0] >= p[1] && p[0] >= p[2] ? 0 : p[1] >= p[2] ? 1 : 2);
  }
  EXPECT_EQ(dominant.size(), 3u) << "red, green and blue all lead somewhere on the rim";
  EXPECT_EQ(Luma(universal.at(128, 128)), 1.f) << "white star in the middle";
}

}  // namespace
