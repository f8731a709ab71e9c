#pragma once
#include <vector>

#include "engine/core/GameObject.h"
#include "engine/core/Math.h"
#include "engine/core/Object.h"

namespace qf {

class Collider2D;
class Rigidbody2D;

// One point of a contact, as seen by the object receiving the callback.
struct ContactPoint2D {
  Vector2 point;           // world units
  Vector2 normal;          // unit length, pointing from the other collider towards this one
  float separation = 0;    // world units; negative while overlapping
  float normalImpulse = 0; // N*s applied along the normal in the last step
};

// What a contact callback receives: the other side first (gameObject, collider, rigidbody), then
// this side (otherCollider, otherRigidbody). Every reference reads empty once its target is gone,
// so a callback that destroys something cannot leave the others with dangling pointers.
struct Collision2D {
 public:
  GameObject* gameObject() const { return gameObject_.get(); }  // the other object
  Transform* transform() const { return gameObject_ ? gameObject_->transform() : nullptr; }
  Collider2D* collider() const { return collider_.get(); }       // the other's collider
  Collider2D* otherCollider() const { return own_.get(); }       // this object's collider
  Rigidbody2D* rigidbody() const { return rigidbody_.get(); }    // the other's body (null when static)
  Rigidbody2D* otherRigidbody() const { return ownBody_.get(); } // this object's body
  // Velocity of the other body relative to this one, in m/s (at contact begin for an enter).
  Vector2 relativeVelocity() const { return relativeVelocity_; }
  int contactCount() const { return static_cast<int>(contacts_.size()); }
  const ContactPoint2D& GetContact(int i) const { return contacts_.at(static_cast<size_t>(i)); }
  const std::vector<ContactPoint2D>& contacts() const { return contacts_; }

 private:
  friend class PhysicsWorld;
  Ref<GameObject> gameObject_;
  Ref<Collider2D> collider_, own_;
  Ref<Rigidbody2D> rigidbody_, ownBody_;
  Vector2 relativeVelocity_;
  std::vector<ContactPoint2D> contacts_;
};

}  // namespace qf
