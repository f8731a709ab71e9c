// The horizontal aim of the waiting ball.
#include <gtest/gtest.h>

#include <cmath>

#include "game/gameplay/Scene_Main.h"
#include "support/CaseName.h"

namespace {

struct AimCase {
  float canvas, ball, p0, p;
  float x;
};

class AimTest : public ::testing::TestWithParam<AimCase> {};

TEST_P(AimTest, MapsThePointerOntoTheBoard) {
  const AimCase& c = GetParam();
  EXPECT_FLOAT_EQ(Scene_Main::AimX(c.canvas, c.ball, c.p, c.p0), c.x)
      << "canvas " << c.canvas << " ball " << c.ball << " from " << c.p0 << " to " << c.p;
}

// Canvas 1080 with a 120 ball: L 150, R 930, H 540.
INSTANTIATE_TEST_SUITE_P(
    Limits, AimTest,
    ::testing::Values(AimCase{1080, 120, 540, 735, 195},   // halfway to the right limit
                      AimCase{1080, 120, 540, 930, 390},   // on the right limit
                      AimCase{1080, 120, 540, 1079, 390},  // beyond it
                      AimCase{1080, 120, 540, 150, -390},  // on the left limit
                      AimCase{1080, 120, 540, 3, -390},    // beyond it
                      AimCase{1080, 120, 540, 345, -195},  // halfway to the left
                      AimCase{1080, 120, 540, 540, 0},     // the drag's start is the centre line
                      // A drag begun off-centre still reaches both limits.
                      AimCase{1080, 120, 800, 930, 390}, AimCase{1080, 120, 800, 150, -390},
                      AimCase{1080, 120, 800, 475, -195},
                      // Begun left of L and moved just past it: slightly right of centre.
                      AimCase{1080, 120, 100, 160, 60.f / 830.f * 390.f},
                      // A wider ball has closer limits: 220 wide gives L 200, R 880.
                      AimCase{1080, 220, 540, 880, 340}, AimCase{1080, 220, 540, 100, -340},
                      // Odd widths truncate: a 121 ball has s 60, like a 120 one.
                      AimCase{1080, 121, 540, 930, 390}),
    [](const ::testing::TestParamInfo<AimCase>& i) {
      using qf::test::Num;
      return qf::test::CaseName(i.index, "ball" + Num(i.param.ball) + "_from" + Num(i.param.p0) + "_to" + Num(i.param.p));
    });

TEST(AimEdge, ADragBegunOnTheRightLimitStaysFiniteWhenItHasNotMoved) {
  float x = Scene_Main::AimX(1080, 120, 930, 930);
  EXPECT_TRUE(std::isfinite(x));
  EXPECT_FLOAT_EQ(x, 0);
  EXPECT_FLOAT_EQ(Scene_Main::AimX(1080, 120, 150, 150), 0);
}

}  // namespace
