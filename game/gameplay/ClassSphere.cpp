#include "game/gameplay/ClassSphere.h"

#include <algorithm>
#include <cmath>

#include "engine/core/GameObject.h"

QF_REGISTER_COMPONENT(ClassSphere)

std::array<float, 11> ClassSphere::SizeLadder(int levelScore) {
  int b = std::max(levelScore - 2, 1);
  std::array<float, 11> out{};
  for (int i = 0; i < 11; ++i) out[i] = static_cast<float>(std::ldexp(1.0, b + i));
  return out;
}

int ClassSphere::LadderIndex(float num, const std::array<float, 11>& ladder) {
  for (int i = 0; i < 11; ++i)
    if (ladder[i] == num) return i;
  return 0;
}

bool ClassSphere::IsCrownNumber(float num) {
  float e = std::log2(num);
  return e == 11.f || e == 21.f || e == 31.f;
}

int ClassSphere::ColorIndex(float num) {
  float e = std::log2(num);
  if (!std::isfinite(e)) return 0;
  long long i = static_cast<long long>(std::trunc(e - 1));
  return static_cast<int>(((i % 10) + 10) % 10);
}
