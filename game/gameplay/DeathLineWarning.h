#pragma once
#include <cstdint>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/Math.h"

class ClassSphere;

// On the dashed death line: while a resting ball on the board comes within one ball (its own
// diameter) of the line, the dashes pulse red. A look only; the loss rule is the "Death" lid's.
class DeathLineWarning : public qf::Component {
  QF_COMPONENT_TYPE(DeathLineWarning)
 public:
  // Board balls slower than this (canvas units per second) count as resting.
  static constexpr float kRestingSpeed = 60;

  bool warning() const { return warning_; }
  // Whether this ball, if resting, is within one ball of the line's lower edge at `lineBottom`.
  // `boardScale` is the world scale of the ball's parent (the board), the same for every ball.
  static bool NearLine(const ClassSphere& ball, float lineBottom, const qf::Vector3& boardScale);

  void Update() override;
  void Describe(nlohmann::json& out) const override;

 private:
  void Paint(float pulse);
  bool warning_ = false;
  bool painted_ = false;
  bool looked_ = false;
  uint64_t seenMotion_ = 0, seenStructure_ = 0;
  uint32_t linePose_ = 0;  // the line's pose counter when lineBottom_ was taken (0: never)
  float lineBottom_ = 0;
  std::vector<qf::Color> base_;  // the dashes' own colours
};
