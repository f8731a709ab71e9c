#include "engine/physics/PhysicsWorld.h"

#include <algorithm>

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"

namespace qf {

PhysicsWorld::PhysicsWorld() {
  MakeWorld();
  Engine::Get().AddHook(Engine::Phase::Fixed, [this] { Step(Time::fixedDeltaTime()); });
}

void PhysicsWorld::MakeWorld() {
  if (world_) world_->SetContactListener(nullptr);
  world_ = std::make_unique<b2World>(ToB2(gravity_));
  world_->SetContactListener(this);
  world_->SetAllowSleeping(true);
  world_->SetContinuousPhysics(true);
  b2BodyDef def;
  def.type = b2_staticBody;
  ground_ = world_->CreateBody(&def);
}

void PhysicsWorld::Reset() {
  for (Rigidbody2D* rb : bodies_) rb->ForgetPhysics();
  for (Collider2D* c : colliders_) c->ForgetPhysics();
  bodies_.clear();
  colliders_.clear();
  pairIndex_.clear();
  // A reset from inside a callback: the events being delivered still point at their pairs.
  for (auto& p : pairs_) p->ended = true;
  endedPairs_ = pairs_.size();
  if (delivering_ == 0) {
    pairs_.clear();
    endedPairs_ = 0;
  }
  pending_.clear();
  gravity_ = {0, -9.81f};
  queriesHitTriggers = true;
  MakeWorld();
}

void PhysicsWorld::setGravity(Vector2 g) {
  gravity_ = g;
  world_->SetGravity(ToB2(g));
}

void PhysicsWorld::Add(Rigidbody2D* rb) {
  if (std::find(bodies_.begin(), bodies_.end(), rb) == bodies_.end()) bodies_.push_back(rb);
}
void PhysicsWorld::Remove(Rigidbody2D* rb) { std::erase(bodies_, rb); }
void PhysicsWorld::Add(Collider2D* c) {
  if (std::find(colliders_.begin(), colliders_.end(), c) == colliders_.end()) colliders_.push_back(c);
}
void PhysicsWorld::Remove(Collider2D* c) { std::erase(colliders_, c); }

std::vector<Collider2D*> PhysicsWorld::CollidersOn(const b2Body* body) const {
  std::vector<Collider2D*> out;
  for (Collider2D* c : colliders_)
    if (c->body_ == body) out.push_back(c);
  return out;
}

// --- contacts (called by Box2D: book-keeping only, no user code) ---

namespace {
Collider2D* ColliderOf(b2Fixture* f) { return reinterpret_cast<Collider2D*>(f->GetUserData().pointer); }
}  // namespace

Vector2 PhysicsWorld::RelativeVelocity(const Collider2D* a, const Collider2D* b) { return RelativeVelocity(a->body_, b->body_); }

Vector2 PhysicsWorld::RelativeVelocity(const b2Body* a, const b2Body* b) {
  b2Vec2 va = a ? a->GetLinearVelocity() : b2Vec2_zero;
  b2Vec2 vb = b ? b->GetLinearVelocity() : b2Vec2_zero;
  return FromB2(vb - va);
}

void PhysicsWorld::AddPoints(b2Contact* c, bool flip, std::vector<ContactPoint2D>& out) {
  const b2Manifold* m = c->GetManifold();
  if (m->pointCount == 0 || c->GetFixtureA()->IsSensor() || c->GetFixtureB()->IsSensor()) return;
  b2WorldManifold wm;
  c->GetWorldManifold(&wm);
  Vector2 n = FromB2(wm.normal);
  if (flip) n = -n;
  for (int i = 0; i < m->pointCount; ++i)
    out.push_back({ToWorld(wm.points[i]), n, wm.separations[i] * Physics2D::kUnitsPerMeter, m->points[i].normalImpulse});
}

void PhysicsWorld::BeginContact(b2Contact* contact) {
  Collider2D* a = ColliderOf(contact->GetFixtureA());
  Collider2D* b = ColliderOf(contact->GetFixtureB());
  if (!a || !b || a == b) return;
  bool flip = b < a;  // pairs are kept as (lower address, higher address)
  if (flip) std::swap(a, b);
  PairKey key{a, b};
  auto it = pairIndex_.find(key);
  if (it == pairIndex_.end()) {
    bool trigger = contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor();
    pairs_.push_back(std::make_unique<Pair>(Pair{a, b, trigger, false, stepIndex_, {contact}, a->body_, b->body_}));
    pairIndex_.emplace(key, pairs_.back().get());
    Pending ev{Kind::Enter, trigger, a, b, Ref<Collider2D>(a), Ref<Collider2D>(b), nullptr, RelativeVelocity(a, b), {}};
    AddPoints(contact, flip, ev.points);
    pending_.push_back(std::move(ev));
  } else {
    it->second->contacts.push_back(contact);
  }
}

void PhysicsWorld::EndContact(b2Contact* contact) {
  Collider2D* a = ColliderOf(contact->GetFixtureA());
  Collider2D* b = ColliderOf(contact->GetFixtureB());
  if (!a || !b || a == b) return;
  if (b < a) std::swap(a, b);
  auto it = pairIndex_.find(PairKey{a, b});
  if (it == pairIndex_.end()) return;
  Pair& p = *it->second;
  std::erase(p.contacts, contact);
  if (!p.contacts.empty()) return;
  pending_.push_back({Kind::Exit, p.trigger, a, b, Ref<Collider2D>(a), Ref<Collider2D>(b), nullptr, RelativeVelocity(a, b), {}});
  p.ended = true;  // a stay being delivered may still point at it
  ++endedPairs_;
  pairIndex_.erase(it);
}

// --- the step ---

void PhysicsWorld::PurgeEndedPairs() {
  if (delivering_ > 0 || endedPairs_ == 0) return;  // events being delivered still point at them
  std::erase_if(pairs_, [](const auto& p) { return p->ended; });
  endedPairs_ = 0;
}

void PhysicsWorld::Step(float dt) {
  ++stepIndex_;
  PurgeEndedPairs();
  // Colliders may rebuild their pieces here (a scale change), which edits colliders_.
  stepColliders_.assign(colliders_.begin(), colliders_.end());
  for (Collider2D* c : stepColliders_) c->PreStep();
  for (Rigidbody2D* rb : bodies_) rb->PreStep(dt);
  world_->Step(dt, Physics2D::kVelocityIterations, Physics2D::kPositionIterations);
  bool moved = false;
  for (Rigidbody2D* rb : bodies_) moved |= rb->PostStep();
  if (moved) ++motionCount_;

  // Everything to deliver is gathered before any callback runs: callbacks may end contacts,
  // destroy bodies or start new steps of book-keeping.
  std::vector<Pending> events = std::move(spareEvents_);  // keeps its room from step to step
  events.clear();
  for (Pending& e : pending_) events.push_back(std::move(e));
  pending_.clear();
  for (auto& held : pairs_) {
    Pair& p = *held;
    if (p.ended || p.sinceStep >= stepIndex_) continue;  // a new one gets its enter only
    // A pair at rest reports nothing, as Box2D itself does not look at it; whatever wakes one of
    // its bodies brings the reports back. (Static bodies are never awake.)
    if (!(p.bodyA && p.bodyA->IsAwake()) && !(p.bodyB && p.bodyB->IsAwake())) continue;
    events.push_back({Kind::Stay, p.trigger, p.a, p.b, {}, {}, &p, RelativeVelocity(p.bodyA, p.bodyB), {}});
  }
  Deliver(events);
  events.clear();
  spareEvents_ = std::move(events);
  PurgeEndedPairs();
}

bool PhysicsWorld::Alive(const Pending& e) {
  return e.kind == Kind::Stay ? !e.pair->ended : e.ra.alive() && e.rb.alive();
}

void PhysicsWorld::PointsOf(const Pending& e, bool sideB, std::vector<ContactPoint2D>& out) const {
  out.clear();
  if (e.trigger || !Alive(e)) return;
  if (e.kind == Kind::Enter) {
    out = e.points;
  } else if (e.kind == Kind::Stay) {
    const Pair& p = *e.pair;
    for (b2Contact* c : p.contacts) AddPoints(c, ColliderOf(c->GetFixtureA()) != p.a, out);
  }
  // Stored from a to b; each side wants them from the other towards itself.
  if (!sideB)
    for (auto& pt : out) pt.normal = -pt.normal;
}

void PhysicsWorld::Deliver(std::vector<Pending>& events) {
  for (const Pending& e : events) {
    if (!Alive(e)) continue;  // a side is gone or the contact ended meanwhile
    DeliverSide(e, false);
    if (Alive(e)) DeliverSide(e, true);
  }
}

// Calls every enabled behaviour on one side's object whose class has the callback.
void PhysicsWorld::DeliverSide(const Pending& e, bool sideB) {
  Collider2D* self = sideB ? e.b : e.a;
  Collider2D* other = sideB ? e.a : e.b;
  Component::ContactHook hook = e.trigger ? (e.kind == Kind::Enter  ? Component::kTriggerEnter
                                             : e.kind == Kind::Stay ? Component::kTriggerStay
                                                                    : Component::kTriggerExit)
                                          : (e.kind == Kind::Enter  ? Component::kCollisionEnter
                                             : e.kind == Kind::Stay ? Component::kCollisionStay
                                                                    : Component::kCollisionExit);
  // Most sides have no taker (walls, most kinds of callback): known without touching the object.
  const std::vector<Component*>& receivers = self->Receivers(hook);
  if (receivers.empty()) return;
  GameObject* go = self->gameObject();
  if (!go || go->IsPendingDestroy() || !other->gameObject() || !go->activeInHierarchy()) return;
  Collision2D col;
  col.event_ = &e;
  col.sideB_ = sideB;
  if (receivers.size() == 1) {  // the usual side (a ball): one call, nothing to look at after it
    Component* c = receivers.front();
    if (c->IsPendingDestroy() || !c->enabled()) return;
    ++delivering_;
    Call(c, e, col, other, hook);
    --delivering_;
    return;
  }
  // Who to call is fixed before the first call; the list may change under the callbacks. A side
  // has one or two takers as a rule: they are copied to the stack.
  constexpr size_t kOnStack = 4;
  Component* onStack[kOnStack];
  std::vector<Component*> many;
  Component* const* comps = onStack;
  const size_t count = receivers.size();
  if (count <= kOnStack) {
    std::copy(receivers.begin(), receivers.end(), onStack);
  } else {
    many.assign(receivers.begin(), receivers.end());
    comps = many.data();
  }
  const auto& now = go->components();
  const size_t n0 = now.size();
  const void* d0 = now.data();

  ++delivering_;
  bool called = false;
  for (size_t i = 0; i < count; ++i) {
    Component* c = comps[i];
    if (called) {
      // What the last callback did: the contact or a collider may be gone (and `go` with it), the
      // object switched off, components removed.
      if (!Alive(e) || go->IsPendingDestroy() || !go->activeInHierarchy()) break;
      if ((now.size() != n0 || now.data() != d0) &&
          std::none_of(now.begin(), now.end(), [c](const auto& p) { return p.get() == c; }))
        continue;
    }
    if (c->IsPendingDestroy() || !c->enabled()) continue;
    called = true;
    Call(c, e, col, other, hook);
  }
  --delivering_;
}

void PhysicsWorld::Call(Component* c, const Pending& e, const Collision2D& col, Collider2D* other, Component::ContactHook hook) {
  c->noteContactHookCall(hook);
  if (e.trigger) {
    switch (e.kind) {
      case Kind::Enter: c->OnTriggerEnter2D(other); break;
      case Kind::Stay: c->OnTriggerStay2D(other); break;
      case Kind::Exit: c->OnTriggerExit2D(other); break;
    }
  } else {
    switch (e.kind) {
      case Kind::Enter: c->OnCollisionEnter2D(col); break;
      case Kind::Stay: c->OnCollisionStay2D(col); break;
      case Kind::Exit: c->OnCollisionExit2D(col); break;
    }
  }
}

// --- Collision2D: reads the event it stands for, and nothing once that is gone ---

namespace {
const PhysicsWorld::Pending& EventOf(const void* e) { return *static_cast<const PhysicsWorld::Pending*>(e); }
}  // namespace

Collider2D* Collision2D::collider() const {
  const auto& e = EventOf(event_);
  return PhysicsWorld::Alive(e) ? (sideB_ ? e.a : e.b) : nullptr;
}
Collider2D* Collision2D::otherCollider() const {
  const auto& e = EventOf(event_);
  return PhysicsWorld::Alive(e) ? (sideB_ ? e.b : e.a) : nullptr;
}
GameObject* Collision2D::gameObject() const {
  Collider2D* c = collider();
  return c ? c->gameObject() : nullptr;
}
Transform* Collision2D::transform() const {
  GameObject* go = gameObject();
  return go ? go->transform() : nullptr;
}
Rigidbody2D* Collision2D::rigidbody() const {
  Collider2D* c = collider();
  return c ? c->attachedRigidbody() : nullptr;
}
Rigidbody2D* Collision2D::otherRigidbody() const {
  Collider2D* c = otherCollider();
  return c ? c->attachedRigidbody() : nullptr;
}
Vector2 Collision2D::relativeVelocity() const {
  const auto& e = EventOf(event_);
  return sideB_ ? -e.relativeVelocity : e.relativeVelocity;
}
const std::vector<ContactPoint2D>& Collision2D::contacts() const {
  if (!pointsReady_) {
    pointsReady_ = true;
    PhysicsWorld::Get().PointsOf(EventOf(event_), sideB_, points_);
  }
  return points_;
}
int Collision2D::contactCount() const { return static_cast<int>(contacts().size()); }
ContactPoint2D Collision2D::GetContact(int i) const {
  const auto& pts = contacts();
  return i >= 0 && i < static_cast<int>(pts.size()) ? pts[static_cast<size_t>(i)] : ContactPoint2D{};
}

// --- Physics2D ---

Vector2 Physics2D::gravity() { return PhysicsWorld::Get().gravity(); }
void Physics2D::setGravity(Vector2 g) { PhysicsWorld::Get().setGravity(g); }
bool Physics2D::queriesHitTriggers() { return PhysicsWorld::Get().queriesHitTriggers; }
void Physics2D::setQueriesHitTriggers(bool on) { PhysicsWorld::Get().queriesHitTriggers = on; }

namespace {
class QueryCollect final : public b2QueryCallback {
 public:
  std::function<bool(b2Fixture*)> test;
  std::vector<Collider2D*> hits;
  bool first = false;
  bool ReportFixture(b2Fixture* f) override {
    if (f->IsSensor() && !Physics2D::queriesHitTriggers()) return true;
    auto* c = ColliderOf(f);
    if (!c || !test(f)) return true;
    if (std::find(hits.begin(), hits.end(), c) == hits.end()) hits.push_back(c);
    return !first;
  }
};

std::vector<Collider2D*> QueryPoint(Vector2 worldPoint, bool first) {
  b2Vec2 p = ToMeters(worldPoint);
  QueryCollect q;
  q.first = first;
  q.test = [p](b2Fixture* f) { return f->TestPoint(p); };
  b2AABB box;
  box.lowerBound = p - b2Vec2(0.001f, 0.001f);
  box.upperBound = p + b2Vec2(0.001f, 0.001f);
  PhysicsWorld::Get().world().QueryAABB(&q, box);
  return q.hits;
}
}  // namespace

Collider2D* Physics2D::OverlapPoint(Vector2 worldPoint) {
  auto hits = QueryPoint(worldPoint, true);
  return hits.empty() ? nullptr : hits.front();
}

std::vector<Collider2D*> Physics2D::OverlapPointAll(Vector2 worldPoint) { return QueryPoint(worldPoint, false); }

Collider2D* Physics2D::OverlapCircle(Vector2 center, float radius) {
  b2CircleShape circle;
  circle.m_p = ToMeters(center);
  circle.m_radius = std::max(0.f, radius) / kUnitsPerMeter;
  b2Transform identity;
  identity.SetIdentity();
  QueryCollect q;
  q.first = true;
  q.test = [&](b2Fixture* f) {
    for (int child = 0; child < f->GetShape()->GetChildCount(); ++child)
      if (b2TestOverlap(&circle, 0, f->GetShape(), child, identity, f->GetBody()->GetTransform())) return true;
    return false;
  };
  b2AABB box;
  circle.ComputeAABB(&box, identity, 0);
  PhysicsWorld::Get().world().QueryAABB(&q, box);
  return q.hits.empty() ? nullptr : q.hits.front();
}

int Physics2D::bodyCount() { return PhysicsWorld::Get().world().GetBodyCount() - 1; }  // less the ground
int Physics2D::touchingContactCount() { return PhysicsWorld::Get().touchingContactCount(); }
uint64_t Physics2D::motionCount() { return PhysicsWorld::Get().motionCount(); }

}  // namespace qf
