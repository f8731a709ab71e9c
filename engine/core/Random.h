#pragma once
#include <cstdint>

namespace qf {

// The one seedable random source of the game.
class Random {
 public:
  static void InitState(uint32_t seed);
  static uint32_t seed();
  // Uses of the source since the last InitState (a replay compares them frame by frame).
  static uint64_t draws();
  static int Range(int minInclusive, int maxExclusive);        // max <= min gives min
  static float Range(float minInclusive, float maxInclusive);
  static float value();                                         // [0, 1]
  static uint32_t NextU32();
};

}  // namespace qf
