/*
 * Draws random numbers from one Mersenne Twister generator and counts the accesses to it.
 */
#include "engine/core/Random.h"

#include <random>

namespace qf {
namespace {
uint32_t gSeed = 20261222u;
uint64_t gDraws = 0;
std::mt19937& Gen() {
  static std::mt19937 g(gSeed);
  ++gDraws;
  return g;
}
}  // namespace

void Random::InitState(uint32_t seed) {
  gSeed = seed;
  Gen().seed(seed);
  // Gen() counts the seeding call as a draw, so the count is cleared after it.
  gDraws = 0;
}
uint32_t Random::seed() { return gSeed; }
uint64_t Random::draws() { return gDraws; }
uint32_t Random::NextU32() { return Gen()(); }

int Random::Range(int lo, int hi) {
  // Returns without a draw, so the count stays put.
  if (hi <= lo) return lo;
  return std::uniform_int_distribution<int>(lo, hi - 1)(Gen());
}

float Random::Range(float lo, float hi) {
  if (hi <= lo) return lo;
  return lo + (hi - lo) * value();
}

float Random::value() { return static_cast<float>(Gen()() / 4294967295.0); }

}  // namespace qf
