#pragma once
#include <bit>
#include <vector>

#include "engine/core/Component.h"
#include "engine/core/Math.h"

class b2Body;
class b2Fixture;

namespace qf {

class Rigidbody2D;

// A 2D collision shape. It joins the body of a Rigidbody2D on the same object, or is static (a
// body of its own that follows the transform when code moves it). Sizes are local units, scaled
// by the transform's lossy scale. Disabling the collider takes it out of every contact.
class Collider2D : public Component {
 public:
  ~Collider2D() override;

  bool isTrigger() const { return isTrigger_; }
  void setIsTrigger(bool on);
  Vector2 offset() const { return offset_; }
  void setOffset(Vector2 o);
  float friction() const { return friction_; }
  void setFriction(float f);
  float bounciness() const { return bounciness_; }
  void setBounciness(float b);

  // The body this collider moves with; null for a static collider.
  Rigidbody2D* attachedRigidbody() const;
  // Whether a world point lies inside the collider as the physics world has it.
  bool OverlapPoint(Vector2 worldPoint) const;
  // Box2D pieces the collider is made of (0 while it is off or has no area).
  int shapeCount() const { return static_cast<int>(fixtures_.size()); }

  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& fields, const TemplateContext& ctx) override;

  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;

  bool live() const { return live_; }

 protected:
  // One convex piece in body space, metres.
  struct Piece {
    enum class Kind { Circle, Polygon, Edge } kind = Kind::Circle;
    std::vector<Vector2> points;  // polygon vertices (<= 8), or the edge's two ends
    Vector2 center;               // circle centre
    float radius = 0;
  };
  // The collider's pieces for a lossy scale (offset applied), in metres.
  virtual void BuildPieces(Vector2 scale, std::vector<Piece>& out) const = 0;
  // The shape changed: update the Box2D pieces in place where their layout allows (contacts go on),
  // else rebuild them.
  void ShapeChanged();
  // Makes the pieces anew (their number or kind changed); contacts end and begin again.
  void Rebuild();
  bool inWorld() const { return body_ != nullptr; }

 private:
  friend class PhysicsWorld;
  friend class Rigidbody2D;
  void CreateFixtures();
  void DestroyFixtures();
  bool UpdateInPlace(const std::vector<Piece>& pieces);
  void ApplyMaterial();
  void ForgetPhysics();
  // Fixed-step hook: follows scale changes, and moves a static body that code moved.
  void PreStep();
  Vector2 CurrentScale() const;

  bool isTrigger_ = false;
  Vector2 offset_{};
  float friction_ = 0.4f;
  float bounciness_ = 0;
  bool live_ = false;

  // What every step reads first (the pre-step looks at body and counters), the receivers after.
  std::vector<b2Fixture*> fixtures_;
  b2Body* body_ = nullptr;      // where the fixtures are
  b2Body* ownBody_ = nullptr;   // the static body made for a collider without a rigid body
  Rigidbody2D* attached_ = nullptr;
  Vector2 builtScale_{1, 1};
  Vector3 lastPosition_{};      // static body: the transform pose it was placed at
  float lastRotation_ = 0;
  // The transform's change counters when the pose and the scale were last taken.
  uint32_t seenPose_ = 0, seenScale_ = 0;

  // The behaviours of this object that may take one kind of contact callback, kept while the
  // scene's structure (components added, removed, switched) stays the same and each of them has
  // been called once (after which a class without that callback is known and left out).
  const std::vector<Component*>& Receivers(Component::ContactHook hook) {
    HookReceivers& r = receivers_[std::countr_zero(static_cast<unsigned>(hook))];
    return r.version == gSceneStructureVersion && !r.provisional ? r.list : RebuildReceivers(r, hook);
  }
  struct HookReceivers;
  const std::vector<Component*>& RebuildReceivers(HookReceivers& r, Component::ContactHook hook);
  struct HookReceivers {
    std::vector<Component*> list;
    uint64_t version = ~uint64_t{0};
    bool provisional = true;
  };
  HookReceivers receivers_[6];
};

class CircleCollider2D final : public Collider2D {
  QF_COMPONENT_TYPE(CircleCollider2D)
 public:
  float radius() const { return radius_; }
  void setRadius(float r);
  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& fields, const TemplateContext& ctx) override;

 protected:
  void BuildPieces(Vector2 scale, std::vector<Piece>& out) const override;

 private:
  float radius_ = 50;
};

class BoxCollider2D final : public Collider2D {
  QF_COMPONENT_TYPE(BoxCollider2D)
 public:
  Vector2 size() const { return size_; }
  void setSize(Vector2 s);
  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& fields, const TemplateContext& ctx) override;

 protected:
  void BuildPieces(Vector2 scale, std::vector<Piece>& out) const override;

 private:
  Vector2 size_{100, 100};
};

// A closed outline in local units, convex or not; made of convex pieces of at most 8 vertices.
// With no points it has no shape (and takes no touches).
class PolygonCollider2D final : public Collider2D {
  QF_COMPONENT_TYPE(PolygonCollider2D)
 public:
  const std::vector<Vector2>& points() const { return points_; }
  void setPoints(std::vector<Vector2> pts);
  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& fields, const TemplateContext& ctx) override;

 protected:
  void BuildPieces(Vector2 scale, std::vector<Piece>& out) const override;

 private:
  std::vector<Vector2> points_;
};

// An open line of segments in local units (walls, floors); two-sided.
class EdgeCollider2D final : public Collider2D {
  QF_COMPONENT_TYPE(EdgeCollider2D)
 public:
  const std::vector<Vector2>& points() const { return points_; }
  void setPoints(std::vector<Vector2> pts);
  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& fields, const TemplateContext& ctx) override;

 protected:
  void BuildPieces(Vector2 scale, std::vector<Piece>& out) const override;

 private:
  std::vector<Vector2> points_{{-50, 0}, {50, 0}};
};

}  // namespace qf
