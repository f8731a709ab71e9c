#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "engine/core/Component.h"
#include "engine/core/Math.h"
#include "engine/core/Routine.h"

namespace qf {
class Rigidbody2D;
class CircleCollider2D;
class ParticleSystem;
class TrailRenderer;
class Text;
class Image;
}  // namespace qf

// A numbered ball of the board: its number, type and creation id, and everything derived from them
// (size, mass, face and colours), its contact rules and its merge animations.
class ClassSphere : public qf::Component {
  QF_COMPONENT_TYPE(ClassSphere)
 public:
  enum class Type : int32_t { nomal = 0, redPacket = 1, gravity = 2, universal = 3 };
  static const char* TypeText(Type t);

  ClassSphere();

  float sphereNum = 0;
  Type sphereType = Type::nomal;
  int id = 0;
  qf::Ref<qf::RectTransform> m_Rect;
  qf::Ref<qf::Rigidbody2D> m_Rigidbody;
  float X = 0.3f;
  float Y = 0.2f;
  qf::Ref<qf::CircleCollider2D> m_Circle;
  float m_CircleRadius = 0;
  qf::Ref<qf::Transform> m_RedPacket;
  qf::Ref<qf::ParticleSystem> m_Cloud, m_Aperture, m_Halo;
  qf::Ref<qf::ParticleSystem> m_Gravity, m_Universal;
  int m_Sizes = 120;
  qf::Ref<qf::TrailRenderer> m_trailRenderer;
  qf::Ref<qf::Text> m_InfoNum;
  qf::Ref<qf::Image> m_Image;
  std::array<std::string, 10> m_Color{"#ffdc17", "#5eff12", "#11a7ff", "#fb2b48", "#3669fa",
                                      "#a019fe", "#fe5c21", "#12ffa9", "#e0ff00", "#db00ec"};

  float SphereNum() const { return sphereNum; }
  void SetSphereNum(float value);
  Type SphereType() const { return sphereType; }
  void SetSphereType(Type type);
  // The size ladder of the current stage.
  std::array<float, 11> m_SizeTemp() const;
  // Applies size, physics and colours for the current number; the diameter as (d, d).
  qf::Vector2 numToV2();
  // The face sprite and tint an ordinary ball of `num` wears.
  const char* LookOf(float num, qf::Color& color) const;
  // Label and size of an ordinary ball.
  void SetThisValue(float value);
  // Look of a gravity or universal ball.
  void SetThisValue();
  void SetCir(float radius);

  // The merge, run by the queue on the surviving ball with the absorbed one.
  void RefreshSphere(ClassSphere* temp);
  void Jelly();
  qf::Routine Merga();
  void AddLevel();
  qf::Routine UnspawnGravity();

  void Awake() override;
  void OnEnable() override;
  void OnDestroy() override;
  void OnCollisionEnter2D(const qf::Collision2D& c) override;
  void OnCollisionStay2D(const qf::Collision2D& c) override;
  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& fields, const qf::TemplateContext& ctx) override;

  // The eleven numbers whose balls grow one step each on a stage: 2^b .. 2^(b+10), b = max(ls - 2, 1).
  static std::array<float, 11> SizeLadder(int levelScore);
  // Position of the number on the ladder by exact equality; 0 when it is not on it.
  static int LadderIndex(float num, const std::array<float, 11>& ladder);
  // 2^11, 2^21 and 2^31 wear the "2048" face in white.
  static bool IsCrownNumber(float num);
  // Index into m_Color for a number: whole part of (log2(num) - 1), mod 10 (never negative).
  static int ColorIndex(float num);
  // The key of a pair queued from the while-in-contact callback: "12_7".
  static std::string MergeKey(const ClassSphere* a, const ClassSphere* b);
  // The first ball among the children of a container (the waiting slot, the target display), or null.
  static ClassSphere* FirstIn(const qf::Transform* parent);

  // This ball reached the stage target and is flying to the target display (or about to).
  bool inStageFlight() const { return holdsStage_; }
  // Raises the stage counter for this ball's stage, once: when its flight ends, or earlier when
  // the board is saved mid-flight, so that quitting during the flight keeps the passed stage.
  void CountStage();

 private:
  void QueueMerge(ClassSphere* other);
  void FinishLevel();

  // Set while this ball holds the board's merge lock or the stage-complete flag, so that a ball
  // destroyed mid-animation (a restart) does not leave the board locked.
  bool holdsMergeLock_ = false;
  bool holdsStage_ = false;
  bool stageCounted_ = false;
  bool gravityLeaving_ = false;
};
