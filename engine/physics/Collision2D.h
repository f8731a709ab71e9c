#pragma once
#include <vector>

#include "engine/core/GameObject.h"
#include "engine/core/Math.h"

namespace qf {

class Collider2D;
class Rigidbody2D;

// One point of a contact, as seen by the object receiving the callback.
struct ContactPoint2D {
  Vector2 point;            // world units
  Vector2 normal;           // unit length, pointing from the other collider towards this one
  float separation = 0;     // world units; negative while overlapping
  float normalImpulse = 0;  // N*s applied along the normal in the last step
};

// What a contact callback receives: the other side (gameObject, collider, rigidbody), then this side
// (otherCollider, otherRigidbody). It exists only during the callback (it cannot be copied). Every
// accessor reads empty once the contact's colliders are gone or switched off, so a callback that
// destroys something leaves no dangling pointers to the callbacks after it. Contact points are worked
// out when first asked for.
struct Collision2D {
 public:
  Collision2D(const Collision2D&) = delete;
  Collision2D& operator=(const Collision2D&) = delete;

  GameObject* gameObject() const;  // the other object
  Transform* transform() const;
  Collider2D* collider() const;        // the other's collider
  Collider2D* otherCollider() const;   // this object's collider
  Rigidbody2D* rigidbody() const;      // the other's body (null when static)
  Rigidbody2D* otherRigidbody() const; // this object's body
  // Velocity of the other body relative to this one, in m/s (at contact begin for an enter).
  Vector2 relativeVelocity() const;
  int contactCount() const;
  // Index outside [0, contactCount()) gives a zero point.
  ContactPoint2D GetContact(int i) const;
  const std::vector<ContactPoint2D>& contacts() const;

 private:
  friend class PhysicsWorld;
  Collision2D() = default;
  const void* event_ = nullptr;  // the physics world's pending event
  bool sideB_ = false;           // the receiver is the event's second collider
  mutable bool pointsReady_ = false;
  mutable std::vector<ContactPoint2D> points_;
};

}  // namespace qf
