/*
 * Gives the physics tests a recorder for contact callbacks and a fixture that builds simple scenes
 * and steps the engine. A test creates its objects, adds a ContactLog to those whose callbacks
 * matter, advances time with Seconds or Frames, then reads the log through Count and First.
 * Collision callbacks pass through Note and trigger callbacks through NoteTrigger; both store a
 * finished Entry before running onEvent, so a handler may destroy or change objects without
 * spoiling the record. A log holds only what was delivered to it, so it has to be added before the
 * event it should catch.
 */
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/GameObject.h"
#include "engine/physics/Physics2D.h"
#include "support/EngineFixture.h"

namespace physics_test {

// Records every contact callback its object receives, with what the other side looked like.
class ContactLog : public qf::Component {
  QF_COMPONENT_TYPE(ContactLog)
 public:
  // Name and tag are copied, so they stay readable after the other object is destroyed. The
  // pointers own nothing: compare them freely, but follow them only while the object lives.
  struct Entry {
    std::string kind;       // "enter", "stay", "exit", "trigger-enter", ...
    std::string otherName;  // the other object's name
    std::string otherTag;
    const qf::Collider2D* collider = nullptr;       // the other's
    const qf::Collider2D* otherCollider = nullptr;  // own
    const qf::Rigidbody2D* rigidbody = nullptr;     // the other's
    qf::Vector2 normal{};                           // first contact point's normal
    qf::Vector2 point{};
    int points = 0;
    int64_t frame = 0;
  };
  // In order of delivery, so back() is the latest callback.
  std::vector<Entry> entries;
  // Runs after recording; tests use it to act from inside a callback.
  std::function<void(const std::string& kind, qf::GameObject* other)> onEvent;

  // Matches the whole string, so "enter" does not count a "trigger-enter".
  int Count(const std::string& kind) const {
    int n = 0;
    for (auto& e : entries) n += e.kind == kind;
    return n;
  }
  // The result points into entries and is invalid once another callback is recorded; call again
  // after stepping the engine. It is null if nothing matches, so tests assert the count first.
  const Entry* First(const std::string& kind) const {
    for (auto& e : entries)
      if (e.kind == kind) return &e;
    return nullptr;
  }

  void OnCollisionEnter2D(const qf::Collision2D& c) override { Note("enter", c); }
  void OnCollisionStay2D(const qf::Collision2D& c) override { Note("stay", c); }
  void OnCollisionExit2D(const qf::Collision2D& c) override { Note("exit", c); }
  void OnTriggerEnter2D(qf::Collider2D* o) override { NoteTrigger("trigger-enter", o); }
  void OnTriggerStay2D(qf::Collider2D* o) override { NoteTrigger("trigger-stay", o); }
  void OnTriggerExit2D(qf::Collider2D* o) override { NoteTrigger("trigger-exit", o); }

 private:
  void Note(const std::string& kind, const qf::Collision2D& c) {
    Entry e;
    e.kind = kind;
    if (auto* go = c.gameObject()) {
      e.otherName = go->name();
      e.otherTag = go->tag();
    }
    e.collider = c.collider();
    e.otherCollider = c.otherCollider();
    e.rigidbody = c.rigidbody();
    e.points = c.contactCount();
    // With no contact points, normal and point stay zero.
    if (c.contactCount() > 0) {
      e.normal = c.GetContact(0).normal;
      e.point = c.GetContact(0).point;
    }
    e.frame = qf::Time::frameCount();
    entries.push_back(e);
    if (onEvent) onEvent(kind, c.gameObject());
  }
  // A trigger passes only the other collider, so rigidbody, own collider, normal and points keep
  // their defaults.
  void NoteTrigger(const std::string& kind, qf::Collider2D* o) {
    Entry e;
    e.kind = kind;
    if (o && o->gameObject()) {
      e.otherName = o->gameObject()->name();
      e.otherTag = o->gameObject()->tag();
    }
    e.collider = o;
    e.frame = qf::Time::frameCount();
    entries.push_back(e);
    if (onEvent) onEvent(kind, o ? o->gameObject() : nullptr);
  }
};

class PhysicsTest : public EngineTest {
 protected:
  // A dynamic ball: diameter in world units, centre at `pos`.
  static qf::GameObject* Ball(const std::string& name, qf::Vector2 pos, float diameter, float mass = 1,
                              const std::string& tag = "m_Sphere") {
    auto* go = qf::GameObject::Create(name);
    go->setTag(tag);
    go->transform()->setPosition(pos);
    auto* rb = go->AddComponent<qf::Rigidbody2D>();
    rb->setMass(mass);
    go->AddComponent<qf::CircleCollider2D>()->setRadius(diameter / 2);
    return go;
  }
  // A static box centred at `center`.
  static qf::GameObject* Wall(const std::string& name, qf::Vector2 center, qf::Vector2 size,
                              const std::string& tag = "Border") {
    // No Rigidbody2D is added, and that is what makes the box static.
    auto* go = qf::GameObject::Create(name);
    go->setTag(tag);
    go->transform()->setPosition(center);
    go->AddComponent<qf::BoxCollider2D>()->setSize(size);
    return go;
  }
  // Floor with its top at y = 100, walls 200 thick from x = 0 to x = width, `height` tall.
  static void Box(float width = 1080, float height = 2000) {
    // The floor runs from -200 to width + 200, under both walls, and the walls start at y = -100,
    // so no gap is left in the corners.
    Wall("Floor", {width / 2, 0}, {width + 400, 200});
    Wall("Left", {-100, height / 2}, {200, height + 200});
    Wall("Right", {width + 100, height / 2}, {200, height + 200});
  }
  static qf::Rigidbody2D* Body(qf::GameObject* go) { return go->GetComponent<qf::Rigidbody2D>(); }
  static qf::Vector3 Pos(qf::GameObject* go) { return go->transform()->position(); }
  static void Seconds(double s) { qf::Engine::Get().RunSeconds(s); }
  // The contact tests rely on one physics step per frame: ten frames add ten stays to an awake
  // pair.
  static void Frames(int n) { qf::Engine::Get().RunFrames(n); }
};

}  // namespace physics_test
