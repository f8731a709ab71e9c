#include "engine/physics/PhysicsWorld.h"

#include <algorithm>

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"

namespace qf {

PhysicsWorld& PhysicsWorld::Get() {
  // Lives for the process like the engine; an engine reset empties it.
  static PhysicsWorld* w = new PhysicsWorld();
  return *w;
}

PhysicsWorld::PhysicsWorld() {
  MakeWorld();
  Engine::Get().AddHook(Engine::Phase::Fixed, [this] { Step(Time::fixedDeltaTime()); });
  Engine::Get().onReset().Add([this] { Reset(); }, this);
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
  pairs_.clear();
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

// --- contacts (called by Box2D: book-keeping only, no user code) ---

namespace {
Collider2D* ColliderOf(b2Fixture* f) { return reinterpret_cast<Collider2D*>(f->GetUserData().pointer); }
}  // namespace

Vector2 PhysicsWorld::RelativeVelocity(const Collider2D* a, const Collider2D* b) {
  b2Vec2 va = a->body_ ? a->body_->GetLinearVelocity() : b2Vec2_zero;
  b2Vec2 vb = b->body_ ? b->body_->GetLinearVelocity() : b2Vec2_zero;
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
    uint64_t id = ++nextPair_;
    pairIndex_.emplace(key, id);
    bool trigger = contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor();
    Pair& p = pairs_[id];
    p = Pair{a, b, trigger, stepIndex_, {contact}};
    Pending ev{Kind::Enter, trigger, Ref<Collider2D>(a), Ref<Collider2D>(b), RelativeVelocity(a, b), {}};
    AddPoints(contact, flip, ev.points);
    pending_.push_back(std::move(ev));
  } else {
    pairs_[it->second].contacts.push_back(contact);
  }
}

void PhysicsWorld::EndContact(b2Contact* contact) {
  Collider2D* a = ColliderOf(contact->GetFixtureA());
  Collider2D* b = ColliderOf(contact->GetFixtureB());
  if (!a || !b || a == b) return;
  if (b < a) std::swap(a, b);
  auto it = pairIndex_.find(PairKey{a, b});
  if (it == pairIndex_.end()) return;
  auto pit = pairs_.find(it->second);
  Pair& p = pit->second;
  std::erase(p.contacts, contact);
  if (!p.contacts.empty()) return;
  pending_.push_back({Kind::Exit, p.trigger, Ref<Collider2D>(a), Ref<Collider2D>(b), RelativeVelocity(a, b), {}});
  pairs_.erase(pit);
  pairIndex_.erase(it);
}

// --- the step ---

void PhysicsWorld::Step(float dt) {
  ++stepIndex_;
  // Colliders may rebuild their pieces here (a scale change), which edits colliders_.
  std::vector<Collider2D*> colliders = colliders_;
  for (Collider2D* c : colliders) c->PreStep();
  for (Rigidbody2D* rb : bodies_) rb->PreStep(dt);
  world_->Step(dt, Physics2D::kVelocityIterations, Physics2D::kPositionIterations);
  for (Rigidbody2D* rb : bodies_) rb->PostStep();

  // Everything to deliver is gathered before any callback runs: callbacks may end contacts,
  // destroy bodies or start new steps of book-keeping.
  std::vector<Pending> events;
  events.swap(pending_);
  for (auto& [id, p] : pairs_) {
    if (p.sinceStep >= stepIndex_) continue;  // began in this step: it gets its enter only
    Pending ev{Kind::Stay, p.trigger, Ref<Collider2D>(p.a), Ref<Collider2D>(p.b), RelativeVelocity(p.a, p.b), {}};
    if (!p.trigger)
      for (b2Contact* c : p.contacts) AddPoints(c, ColliderOf(c->GetFixtureA()) != p.a, ev.points);
    events.push_back(std::move(ev));
  }
  Deliver(events);
}

void PhysicsWorld::Deliver(std::vector<Pending>& events) {
  for (const Pending& e : events) {
    Collider2D* a = e.a.get();
    Collider2D* b = e.b.get();
    if (!a || !b) continue;  // a side is gone: nothing to tell about it
    DeliverSide(e, a, b, 1.f);
    a = e.a.get();
    b = e.b.get();
    if (!a || !b) continue;
    DeliverSide(e, b, a, -1.f);
  }
}

// Calls every enabled behaviour on `self`'s object. `sign` orients the event's a->b data for it.
void PhysicsWorld::DeliverSide(const Pending& e, Collider2D* self, Collider2D* other, float sign) {
  if (e.kind != Kind::Exit && (!self->live() || !other->live())) return;  // switched off meanwhile
  GameObject* go = self->gameObject();
  if (!go || go->IsPendingDestroy() || !other->gameObject()) return;
  Ref<GameObject> receiver(go);
  Ref<Collider2D> otherRef(other);

  std::vector<Component*> comps;
  comps.reserve(go->components().size());
  for (const auto& c : go->components())
    if (c->IsBehaviour()) comps.push_back(c.get());

  Collision2D col;
  if (!e.trigger) {
    col.gameObject_ = other->gameObject();
    col.collider_ = other;
    col.own_ = self;
    col.rigidbody_ = other->attached_;
    col.ownBody_ = self->attached_;
    // Stored as b relative to a with normals from a to b; this side wants "other relative to me"
    // and normals from the other towards itself.
    col.relativeVelocity_ = e.relativeVelocity * sign;
    col.contacts_ = e.points;
    for (auto& p : col.contacts_) p.normal = p.normal * -sign;
  }

  for (Component* c : comps) {
    if (!receiver || !otherRef) return;
    // The list may have changed under an earlier callback: only call what is still there.
    const auto& now = go->components();
    if (std::none_of(now.begin(), now.end(), [c](const auto& p) { return p.get() == c; })) continue;
    if (c->IsPendingDestroy() || !c->isActiveAndEnabled()) continue;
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

}  // namespace qf
