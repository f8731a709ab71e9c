#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "engine/core/Component.h"
#include "engine/core/Math.h"

// A numbered ball of the board: its number, type and creation id, and everything derived from them.
class ClassSphere : public qf::Component {
  QF_COMPONENT_TYPE(ClassSphere)
 public:
  enum class Type : int32_t { nomal = 0, redPacket = 1, gravity = 2, universal = 3 };

  float sphereNum = 0;
  Type sphereType = Type::nomal;
  int id = 0;
  float X = 0.3f;
  float Y = 0.2f;
  float m_CircleRadius = 0;
  int m_Sizes = 120;
  std::array<std::string, 10> m_Color{"#ffdc17", "#5eff12", "#11a7ff", "#fb2b48", "#3669fa",
                                      "#a019fe", "#fe5c21", "#12ffa9", "#e0ff00", "#db00ec"};

  // The eleven numbers whose balls grow one step each on a stage: 2^b .. 2^(b+10), b = max(ls - 2, 1).
  static std::array<float, 11> SizeLadder(int levelScore);
  // Position of the number on the ladder by exact equality; 0 when it is not on it.
  static int LadderIndex(float num, const std::array<float, 11>& ladder);
  // 2^11, 2^21 and 2^31 wear the "2048" face in white.
  static bool IsCrownNumber(float num);
  // Index into m_Color for a number: whole part of (log2(num) - 1), mod 10 (never negative).
  static int ColorIndex(float num);
};
