#pragma once
#include <optional>

#include "engine/core/Component.h"
#include "engine/core/Math.h"

class b2Body;
class b2Joint;

namespace qf {

enum class RigidbodyType2D { Dynamic, Kinematic, Static };

// Axes a dynamic body may not move along. A frozen axis does not move at all, contacts included.
enum class RigidbodyConstraints2D : int {
  None = 0,
  FreezePositionX = 1,
  FreezePositionY = 2,
  FreezePosition = 3,
  FreezeRotation = 4,
  FreezeAll = 7,
};
constexpr RigidbodyConstraints2D operator|(RigidbodyConstraints2D a, RigidbodyConstraints2D b) {
  return static_cast<RigidbodyConstraints2D>(static_cast<int>(a) | static_cast<int>(b));
}
constexpr RigidbodyConstraints2D operator&(RigidbodyConstraints2D a, RigidbodyConstraints2D b) {
  return static_cast<RigidbodyConstraints2D>(static_cast<int>(a) & static_cast<int>(b));
}
constexpr RigidbodyConstraints2D operator~(RigidbodyConstraints2D a) {
  return static_cast<RigidbodyConstraints2D>(~static_cast<int>(a) & 7);
}
constexpr bool HasFlag(RigidbodyConstraints2D set, RigidbodyConstraints2D flag) {
  return (static_cast<int>(set) & static_cast<int>(flag)) == static_cast<int>(flag);
}

enum class ForceMode2D { Force, Impulse };
// Continuous makes the body a bullet (swept against other moving bodies too). Discrete bodies are
// still swept against static ones, and fast ones are swept against everything.
enum class CollisionDetectionMode2D { Discrete, Continuous };

// A 2D rigid body over Box2D. Positions are world (canvas) units; the dynamics are SI like the
// physics world itself: mass in kg, velocity in m/s (1 m = 100 world units), forces in N,
// impulses in N*s, angular velocity in degrees/s. The body takes its pose from the transform and
// writes it back after every fixed step.
class Rigidbody2D final : public Component {
  QF_COMPONENT_TYPE(Rigidbody2D)
 public:
  Rigidbody2D();
  ~Rigidbody2D() override;

  RigidbodyType2D bodyType() const { return type_; }
  void setBodyType(RigidbodyType2D t);
  bool isKinematic() const { return type_ == RigidbodyType2D::Kinematic; }

  // The body has exactly this mass whatever its colliders' areas (as with automatic mass off).
  float mass() const { return mass_; }
  void setMass(float kg);
  float gravityScale() const { return gravityScale_; }
  void setGravityScale(float s);
  float drag() const { return drag_; }
  void setDrag(float d);
  float angularDrag() const { return angularDrag_; }
  void setAngularDrag(float d);

  Vector2 velocity() const;
  void setVelocity(Vector2 v);
  float angularVelocity() const;
  void setAngularVelocity(float degreesPerSecond);

  RigidbodyConstraints2D constraints() const { return constraints_; }
  void setConstraints(RigidbodyConstraints2D c);
  bool freezeRotation() const { return HasFlag(constraints_, RigidbodyConstraints2D::FreezeRotation); }
  void setFreezeRotation(bool on);

  CollisionDetectionMode2D collisionDetectionMode() const { return detection_; }
  void setCollisionDetectionMode(CollisionDetectionMode2D m);

  // Off: the body and its colliders leave the simulation (no contacts), keeping their state.
  bool simulated() const { return simulated_; }
  void setSimulated(bool on);

  void AddForce(Vector2 force, ForceMode2D mode = ForceMode2D::Force);
  void AddTorque(float torque, ForceMode2D mode = ForceMode2D::Force);  // N*m (or N*m*s)
  // Moves the body to `worldPosition` during the next step, pushing what is in the way.
  void MovePosition(Vector2 worldPosition);

  Vector2 position() const;  // world units
  float rotation() const;    // degrees

  bool IsSleeping() const;
  bool IsAwake() const { return !IsSleeping(); }
  void WakeUp();
  void Sleep();

  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& fields, const TemplateContext& ctx) override;

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

  // Physics internals.
  b2Body* body() const { return body_; }
  bool bodyActive() const { return body_ != nullptr && live_ && simulated_; }

 private:
  friend class PhysicsWorld;
  friend class Collider2D;
  void CreateBody();
  void DestroyBody();
  void ApplyMass();
  void ApplyGravityScale();
  bool PinnedInPlace() const;  // both position axes frozen
  static constexpr float kPinnedMassFactor = 1e6f;
  void ApplyConstraints();
  void RebuildFreezeJoint();
  void DropFreezeJoint();
  void RefreshColliders();
  void ForgetPhysics();  // the world went away (engine reset)
  // Fixed-step hooks of the physics world.
  void PreStep(float dt);
  // Whether the body is awake or moved.
  bool PostStep();
  void SyncFromTransform();
  void RecordPose();

  RigidbodyType2D type_ = RigidbodyType2D::Dynamic;
  float mass_ = 1;
  float gravityScale_ = 1;
  float drag_ = 0;
  float angularDrag_ = 0.05f;
  RigidbodyConstraints2D constraints_ = RigidbodyConstraints2D::None;
  CollisionDetectionMode2D detection_ = CollisionDetectionMode2D::Discrete;
  bool simulated_ = true;
  bool live_ = false;  // between OnEnable and OnDisable
  // Velocity kept while there is no body (inactive object), applied when it is made.
  Vector2 velocity_{};
  float angularVelocity_ = 0;

  b2Body* body_ = nullptr;
  b2Joint* freezeJoint_ = nullptr;
  Vector2 frozenAt_{};  // metres: where the frozen axes are held
  std::optional<Vector2> moveTarget_;  // metres
  float sweepSize_ = 0;  // metres: smallest collider extent, for the fast-body sweep
  // The pose last read from or written to the transform; a different one means code moved it.
  Vector3 lastPosition_{};
  float lastRotation_ = 0;
  uint32_t seenPose_ = 0;  // the transform's pose counter at that time
  // The body pose (metres, radians) at the last exchange with the transform.
  Vector2 syncedPos_{};
  float syncedAngle_ = 0;
  bool restWritten_ = false;  // asleep, and its pose written back since
};

}  // namespace qf
