#include <gtest/gtest.h>

#include "engine/resources/Resources.h"
#include "game/dialogs/DialogPictures.h"
#include "game/ui/LanguageUtil.h"

// The word pictures: each loads under its localised path at the size the skins lay out, with light
// words drawn across its middle and transparent corners (a rounded plate).
TEST(DialogPictures, EachPictureIsAPlateWithItsWords) {
  dialog_pictures::Register();
  const auto names = dialog_pictures::Names();
  EXPECT_EQ(names.size(), 7u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto sprite = qf::Resources::Load<qf::Sprite>(LanguageUtil::PicPath(name));
    ASSERT_TRUE(sprite && sprite->texture);
    const qf::Texture2D& tex = *sprite->texture;
    EXPECT_GE(tex.width, 300);
    EXPECT_GE(tex.height, 84);
    EXPECT_EQ(tex.at(0, 0)[3], 0) << "a corner outside the rounded plate";
    EXPECT_EQ(tex.at(tex.width / 2, tex.height / 2)[3], 255);
    int light = 0;
    for (int y = tex.height / 3; y < tex.height * 2 / 3; ++y)
      for (int x = 0; x < tex.width; ++x) {
        const uint8_t* p = tex.at(x, y);
        light += p[0] > 235 && p[1] > 235 && p[2] > 235;
      }
    EXPECT_GT(light, tex.width / 4) << "no words on the plate";
  }
}
