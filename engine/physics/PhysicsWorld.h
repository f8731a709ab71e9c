#pragma once
// The physics module's own state: the Box2D world, the bodies that follow transforms, the contact
// book-keeping and the delivery of contact callbacks. Not for game code (use Physics2D.h).
#include <box2d/box2d.h>

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/physics/Physics2D.h"
#include "engine/core/Service.h"

namespace qf {

inline b2Vec2 ToMeters(Vector2 world) { return {world.x / Physics2D::kUnitsPerMeter, world.y / Physics2D::kUnitsPerMeter}; }
inline Vector2 ToWorld(b2Vec2 m) { return {m.x * Physics2D::kUnitsPerMeter, m.y * Physics2D::kUnitsPerMeter}; }
inline b2Vec2 ToB2(Vector2 v) { return {v.x, v.y}; }
inline Vector2 FromB2(b2Vec2 v) { return {v.x, v.y}; }

// Lives for the process like the engine; an engine reset empties it.
class PhysicsWorld final : public b2ContactListener, public Service<PhysicsWorld, ServiceReset::Notify> {
  friend class Service<PhysicsWorld, ServiceReset::Notify>;

 public:
  // Made on first use; registers the fixed-step hook and the reset handler with the engine.

  b2World& world() { return *world_; }
  b2Body* ground() { return ground_; }

  void Add(Rigidbody2D* rb);
  void Remove(Rigidbody2D* rb);
  void Add(Collider2D* c);
  void Remove(Collider2D* c);
  std::vector<Collider2D*> CollidersOn(const b2Body* body) const;

  // One fixed step: follow transforms moved by code, step, write poses back, deliver contacts.
  void Step(float dt);
  // Forgets every body and contact and starts an empty world (engine reset).
  void Reset();
  void OnEngineReset() { Reset(); }

  Vector2 gravity() const { return gravity_; }
  void setGravity(Vector2 g);
  bool queriesHitTriggers = true;
  int touchingContactCount() const { return static_cast<int>(pairIndex_.size()); }
  uint64_t motionCount() const { return motionCount_; }

  void BeginContact(b2Contact* contact) override;
  void EndContact(b2Contact* contact) override;

 
  // Two colliders touching. An ended pair stays (marked) until no delivery can point at it.
  struct Pair {
    Collider2D* a;
    Collider2D* b;
    bool trigger;
    bool ended;
    uint64_t sinceStep;
    std::vector<b2Contact*> contacts;
    // The colliders' bodies, which stay theirs while the pair touches (a collider changes body
    // only after its fixtures, and with them the pair's contacts, are gone).
    b2Body* bodyA;
    b2Body* bodyB;
  };
  // A contact callback waiting for delivery. Raw collider pointers are valid while Alive().
  enum class Kind { Enter, Stay, Exit };
  struct Pending {
    Kind kind;
    bool trigger;
    Collider2D* a;
    Collider2D* b;
    Ref<Collider2D> ra, rb;             // enter and exit: the colliders still exist
    const Pair* pair = nullptr;         // stay: the pair still touches (so both exist)
    Vector2 relativeVelocity;           // b's velocity relative to a's, m/s
    std::vector<ContactPoint2D> points; // enter: taken when it began; normals from a to b
  };
  static bool Alive(const Pending& e);
  // The event's contact points as the receiver on side a or b sees them.
  void PointsOf(const Pending& e, bool sideB, std::vector<ContactPoint2D>& out) const;

 private:
  PhysicsWorld();
  struct PairKey {
    const Collider2D* a;
    const Collider2D* b;
    bool operator==(const PairKey&) const = default;
  };
  struct PairHash {
    size_t operator()(const PairKey& k) const {
      return std::hash<const void*>()(k.a) * 31u ^ std::hash<const void*>()(k.b);
    }
  };

  void MakeWorld();
  void PurgeEndedPairs();
  static Vector2 RelativeVelocity(const Collider2D* a, const Collider2D* b);
  static Vector2 RelativeVelocity(const b2Body* a, const b2Body* b);
  static void AddPoints(b2Contact* c, bool flip, std::vector<ContactPoint2D>& out);
  void Deliver(std::vector<Pending>& events);
  void DeliverSide(const Pending& e, bool sideB);
  static void Call(Component* c, const Pending& e, const Collision2D& col, Collider2D* other, Component::ContactHook hook);

  std::unique_ptr<b2World> world_;
  b2Body* ground_ = nullptr;
  Vector2 gravity_{0, -9.81f};
  std::vector<Rigidbody2D*> bodies_;
  std::vector<Collider2D*> colliders_;
  std::vector<Collider2D*> stepColliders_;  // the colliders a step walks (they may change meanwhile)
  // Touching collider pairs in the order they began (so delivery order does not depend on addresses).
  std::unordered_map<PairKey, Pair*, PairHash> pairIndex_;
  std::vector<std::unique_ptr<Pair>> pairs_;  // in the order they began; a pair keeps its address
  size_t endedPairs_ = 0;                      // of those, marked ended and not yet purged
  uint64_t stepIndex_ = 0;
  uint64_t motionCount_ = 0;
  std::vector<Pending> pending_;
  std::vector<Pending> spareEvents_;  // a step's delivery list, kept for its room
  int delivering_ = 0;
};

}  // namespace qf
