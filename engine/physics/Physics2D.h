#pragma once
// The 2D physics module: rigid bodies, colliders and contact callbacks over Box2D, stepped in the
// engine's fixed phase (1/60 s). World units are canvas units; the physics world works in metres
// (1 m = 100 units, so a 120-unit ball is 1.2 m across).
#include <cstdint>
#include <vector>

#include "engine/core/Math.h"
#include "engine/physics/Collider2D.h"
#include "engine/physics/Collision2D.h"
#include "engine/physics/Rigidbody2D.h"

namespace qf {

class Physics2D {
 public:
  static constexpr float kUnitsPerMeter = 100.f;
  static constexpr int kVelocityIterations = 8;
  static constexpr int kPositionIterations = 3;

  // m/s^2; (0, -9.81) by default and after an engine reset.
  static Vector2 gravity();
  static void setGravity(Vector2 g);

  // Whether the queries below report triggers too.
  static bool queriesHitTriggers();
  static void setQueriesHitTriggers(bool on);

  // The first collider under a world point, or null.
  static Collider2D* OverlapPoint(Vector2 worldPoint);
  static std::vector<Collider2D*> OverlapPointAll(Vector2 worldPoint);
  // The first collider overlapping a circle (world units), or null.
  static Collider2D* OverlapCircle(Vector2 center, float radius);

  // Bodies in the world (static collider bodies included) and touching contacts; for tests and tools.
  static int bodyCount();
  static int touchingContactCount();
  // Counts the steps after which some body was awake or had moved: while it stays the same, every
  // body rests where it was (what depends only on the bodies' poses and speeds can be kept).
  static uint64_t motionCount();
};

}  // namespace qf
