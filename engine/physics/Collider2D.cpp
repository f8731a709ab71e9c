/*
 * Turns collider components into Box2D fixtures and keeps the two in step. Enabling builds
 * fixtures from the pieces the collider type computes for the current scale, on the Rigidbody2D's
 * body if the object has one, else on a static body of the collider's own. Later changes take one
 * of three routes: friction and bounciness are written to the live fixtures, geometry is rewritten
 * in place where the pieces still match, and the rest tears the fixtures down and builds them
 * anew. A non-null body_ means the collider is in the world; while it is null, setters just store
 * their values.
 */
#include "engine/physics/Collider2D.h"

#include <nlohmann/json.hpp>

#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/physics/PhysicsWorld.h"
#include "engine/physics/PolygonDecompose.h"

namespace qf {

QF_REGISTER_COMPONENT(CircleCollider2D)
QF_REGISTER_COMPONENT(BoxCollider2D)
QF_REGISTER_COMPONENT(PolygonCollider2D)
QF_REGISTER_COMPONENT(EdgeCollider2D)

namespace {
constexpr float kMinSize = b2_linearSlop;  // metres: smaller pieces are dropped, Box2D cannot hold them

// Throws a json exception when an element is missing or not a number; the ApplyFields methods
// catch it.
Vector2 ReadVec(const nlohmann::json& j) { return {j.at(0).get<float>(), j.at(1).get<float>()}; }

// Takes points as [x, y] or {"x": .., "y": ..}, mixed freely. One bad point throws out of the
// whole read, so the caller's setPoints does not run and the old points stay.
std::vector<Vector2> ReadPoints(const nlohmann::json& j) {
  std::vector<Vector2> out;
  for (const auto& p : j) {
    if (p.is_array()) out.push_back(ReadVec(p));
    else out.push_back({p.at("x").get<float>(), p.at("y").get<float>()});
  }
  return out;
}

nlohmann::json WritePoints(const std::vector<Vector2>& pts) {
  // Starting from array() makes an empty list come out as [] and not as null.
  nlohmann::json a = nlohmann::json::array();
  for (Vector2 p : pts) a.push_back({p.x, p.y});
  return a;
}

std::string Who(const Component* c) { return c->gameObject() ? c->gameObject()->name() : std::string("?"); }
}  // namespace

// The fixtures carry a raw pointer to this collider, so they must go before it does.
Collider2D::~Collider2D() {
  if (body_) DestroyFixtures();
}

// --- lifecycle ---

void Collider2D::OnEnable() {
  // Must come first: CreateFixtures returns at once while live_ is false.
  live_ = true;
  CreateFixtures();
}

void Collider2D::OnDisable() {
  live_ = false;
  DestroyFixtures();
}

void Collider2D::OnDestroy() {
  live_ = false;
  DestroyFixtures();
}

// Refills the cached list for one hook. While provisional is set, Receivers() comes back here even
// if the version matches. The returned reference is to the cache itself, so a later refill changes
// it under whoever still holds it.
const std::vector<Component*>& Collider2D::RebuildReceivers(HookReceivers& r, Component::ContactHook hook) {
  r.version = gSceneStructureVersion;
  r.provisional = false;
  r.list.clear();
  if (GameObject* go = gameObject())
    for (const auto& c : go->components()) {
      // Disabled behaviours stay in the list; PhysicsWorld checks enabled() just before it calls
      // one.
      if (!c->IsBehaviour() || !c->mayHaveContactHook(hook)) continue;
      r.list.push_back(c.get());
      // Only a receiver that can still be called learns its hook; a switched-off one changes the
      // structure version when it comes back, a destroyed one never does.
      if (!c->contactHookKnown(hook) && c->enabled() && !c->IsPendingDestroy()) r.provisional = true;
    }
  return r.list;
}

// In the world this is the body the fixtures were really built on; outside it, the one they would
// join, leaving out a rigid body about to be destroyed.
Rigidbody2D* Collider2D::attachedRigidbody() const {
  if (body_) return attached_;
  Rigidbody2D* rb = GetComponent<Rigidbody2D>();
  return rb && !rb->IsPendingDestroy() ? rb : nullptr;
}

Vector2 Collider2D::CurrentScale() const {
  Vector3 s = transform()->lossyScale();
  return {s.x, s.y};
}

void Collider2D::CreateFixtures() {
  // Rebuild may come here while the collider is switched off, and a second call while already
  // built must not add a second set of fixtures.
  if (!live_ || body_ || !gameObject()) return;
  PhysicsWorld& w = PhysicsWorld::Get();
  Rigidbody2D* rb = GetComponent<Rigidbody2D>();
  if (rb && rb->IsPendingDestroy()) rb = nullptr;
  if (rb) {
    // The collider may be enabled before its rigid body has a Box2D body; fixtures need one, so it
    // is made now.
    if (!rb->body_) rb->CreateBody();
    body_ = rb->body_;
    attached_ = rb;
  } else {
    Transform* t = transform();
    // Pose and counter are stored together, so PreStep leaves the new body alone until the
    // transform changes again.
    lastPosition_ = t->position();
    lastRotation_ = t->rotation().eulerAngles().z;
    seenPose_ = t->poseVersion();
    b2BodyDef def;
    def.type = b2_staticBody;
    def.position = ToMeters(lastPosition_);
    def.angle = lastRotation_ * kDeg2Rad;
    ownBody_ = w.world().CreateBody(&def);
    body_ = ownBody_;
  }
  // Registered even if no piece comes out below: PreStep must still run so that a collider built
  // at scale 0 gets its shape once the scale grows.
  w.Add(this);

  builtScale_ = CurrentScale();
  seenScale_ = transform()->scaleVersion();
  std::vector<Piece> pieces;
  BuildPieces(builtScale_, pieces);
  for (const Piece& piece : pieces) {
    // fd.shape points at one of these locals, so they are declared outside the switch to last
    // until CreateFixture, which clones the shape.
    b2CircleShape circle;
    b2PolygonShape poly;
    b2EdgeShape edge;
    b2FixtureDef fd;
    switch (piece.kind) {
      case Piece::Kind::Circle:
        circle.m_p = qf::ToB2(piece.center);
        circle.m_radius = piece.radius;
        fd.shape = &circle;
        break;
      case Piece::Kind::Polygon: {
        b2Vec2 v[b2_maxPolygonVertices];
        int n = std::min<int>(static_cast<int>(piece.points.size()), b2_maxPolygonVertices);
        for (int i = 0; i < n; ++i) v[i] = qf::ToB2(piece.points[static_cast<size_t>(i)]);
        poly.Set(v, n);
        fd.shape = &poly;
        break;
      }
      case Piece::Kind::Edge:
        edge.SetTwoSided(qf::ToB2(piece.points[0]), qf::ToB2(piece.points[1]));
        fd.shape = &edge;
        break;
    }
    fd.density = 1;  // the body sets its own mass; density only shapes the inertia
    fd.friction = friction_;
    fd.restitution = bounciness_;
    fd.isSensor = isTrigger_;
    // The contact listener and the queries get from a fixture back to its collider through this
    // pointer.
    fd.userData.pointer = reinterpret_cast<uintptr_t>(this);
    fixtures_.push_back(body_->CreateFixture(&fd));
  }
  // Adding fixtures makes Box2D recompute the mass from their density, so the rigid body's own
  // mass is put back once the last piece is on.
  if (attached_) attached_->ApplyMass();
  body_->SetAwake(true);
}

void Collider2D::DestroyFixtures() {
  if (!body_) return;
  PhysicsWorld& w = PhysicsWorld::Get();
  b2Body* body = body_;
  // body_ must still be set here: ending a contact calls PhysicsWorld::EndContact, which reads the
  // velocity for the exit event through it.
  for (b2Fixture* f : fixtures_) body->DestroyFixture(f);  // ends its contacts (exit callbacks follow)
  fixtures_.clear();
  body_ = nullptr;
  if (ownBody_) {
    w.world().DestroyBody(ownBody_);
    ownBody_ = nullptr;
  } else if (attached_) {
    // Removing fixtures also made Box2D recompute the mass.
    attached_->ApplyMass();
    body->SetAwake(true);
  }
  attached_ = nullptr;
  w.Remove(this);
}

// Used by PhysicsWorld::Reset, which replaces the whole b2World. The old world frees its bodies
// and fixtures itself, so the pointers are dropped and nothing is destroyed through them. live_
// keeps its value.
void Collider2D::ForgetPhysics() {
  fixtures_.clear();
  body_ = ownBody_ = nullptr;
  attached_ = nullptr;
}

// CreateFixtures looks the rigid body up again, so a rebuild also moves the collider between a
// static body of its own and a Rigidbody2D that has come or gone.
void Collider2D::Rebuild() {
  DestroyFixtures();
  CreateFixtures();
}

// Relies on fixtures_ being in the order BuildPieces gave. The first loop checks the whole layout
// before the second writes, so a false return leaves the fixtures untouched. A box shrunk below
// the minimum gives 0 pieces against 1 fixture, hence false.
bool Collider2D::UpdateInPlace(const std::vector<Piece>& pieces) {
  if (pieces.size() != fixtures_.size()) return false;
  for (size_t i = 0; i < pieces.size(); ++i) {
    b2Shape::Type t = fixtures_[i]->GetType();
    Piece::Kind k = pieces[i].kind;
    if ((k == Piece::Kind::Circle) != (t == b2Shape::e_circle) || (k == Piece::Kind::Polygon) != (t == b2Shape::e_polygon) ||
        (k == Piece::Kind::Edge) != (t == b2Shape::e_edge))
      return false;
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    // Box2D does not notice writes to a shape; ShapeChanged has to refresh the mass and bounds
    // afterwards.
    b2Shape* shape = fixtures_[i]->GetShape();
    switch (piece.kind) {
      case Piece::Kind::Circle: {
        auto* c = static_cast<b2CircleShape*>(shape);
        c->m_p = qf::ToB2(piece.center);
        c->m_radius = piece.radius;
        break;
      }
      case Piece::Kind::Polygon: {
        b2Vec2 v[b2_maxPolygonVertices];
        int n = std::min<int>(static_cast<int>(piece.points.size()), b2_maxPolygonVertices);
        for (int j = 0; j < n; ++j) v[j] = qf::ToB2(piece.points[static_cast<size_t>(j)]);
        static_cast<b2PolygonShape*>(shape)->Set(v, n);
        break;
      }
      case Piece::Kind::Edge:
        static_cast<b2EdgeShape*>(shape)->SetTwoSided(qf::ToB2(piece.points[0]), qf::ToB2(piece.points[1]));
        break;
    }
  }
  return true;
}

void Collider2D::ShapeChanged() {
  // Nothing to update outside the world: CreateFixtures reads the current values when the collider
  // is enabled.
  if (!body_) return;
  Vector2 scale = CurrentScale();
  std::vector<Piece> pieces;
  BuildPieces(scale, pieces);
  if (!UpdateInPlace(pieces)) {
    // CreateFixtures records the scale, sets the mass and wakes the body, so nothing below is
    // needed after it.
    Rebuild();
    return;
  }
  builtScale_ = scale;
  if (attached_) attached_->ApplyMass();
  // Re-placing the body at its own pose refreshes the pieces' bounds; touching contacts go on.
  body_->SetTransform(body_->GetPosition(), body_->GetAngle());
  body_->SetAwake(true);
}

void Collider2D::ApplyMaterial() {
  if (!body_) return;
  for (b2Fixture* f : fixtures_) {
    f->SetFriction(friction_);
    f->SetRestitution(bounciness_);
  }
  // Touching contacts mixed their material when they began.
  for (b2ContactEdge* ce = body_->GetContactList(); ce; ce = ce->next) {
    // The list belongs to the body and includes contacts of other colliders on it, so those not
    // involving this one are skipped.
    b2Contact* c = ce->contact;
    if (reinterpret_cast<Collider2D*>(c->GetFixtureA()->GetUserData().pointer) == this ||
        reinterpret_cast<Collider2D*>(c->GetFixtureB()->GetUserData().pointer) == this) {
      c->ResetFriction();
      c->ResetRestitution();
    }
  }
}

void Collider2D::PreStep() {
  if (!body_) return;
  Transform* t = transform();
  // Just for a body of its own; with a Rigidbody2D the pose is that component's business.
  if (ownBody_ && t->poseVersion() != seenPose_) {
    seenPose_ = t->poseVersion();
    Vector3 p = t->position();
    float rot = t->rotation().eulerAngles().z;
    // The counter also moves for changes 2D physics cannot see, such as z alone; the static body
    // is then left where it is.
    if (p.x != lastPosition_.x || p.y != lastPosition_.y || rot != lastRotation_) {
      lastPosition_ = p;
      lastRotation_ = rot;
      ownBody_->SetTransform(ToMeters(p), rot * kDeg2Rad);
    }
  }
  if (t->scaleVersion() == seenScale_) return;
  seenScale_ = t->scaleVersion();
  // builtScale_ holds x and y only, so a change of z, or one that ends at the old value, leaves
  // the shape alone.
  if (CurrentScale() != builtScale_) ShapeChanged();
}

// Box2D edges have no inside, so an EdgeCollider2D gives false for any point, as does a collider
// without fixtures.
bool Collider2D::OverlapPoint(Vector2 worldPoint) const {
  b2Vec2 p = ToMeters(worldPoint);
  for (b2Fixture* f : fixtures_)
    if (f->TestPoint(p)) return true;
  return false;
}

// --- properties ---

void Collider2D::setIsTrigger(bool on) {
  if (on == isTrigger_) return;
  isTrigger_ = on;
  // A contact changes kind: the old one ends and a new one begins.
  if (body_) Rebuild();
}

void Collider2D::setOffset(Vector2 o) {
  if (o == offset_) return;
  offset_ = o;
  ShapeChanged();
}

void Collider2D::setFriction(float f) {
  friction_ = std::max(0.f, f);
  ApplyMaterial();
}

void Collider2D::setBounciness(float b) {
  // Kept within 0 to 1: 1.5 is stored as 1, -0.2 as 0.
  bounciness_ = std::clamp(b, 0.f, 1.f);
  ApplyMaterial();
}

void Collider2D::Describe(nlohmann::json& out) const {
  out["isTrigger"] = isTrigger_;
  out["offset"] = {offset_.x, offset_.y};
  out["friction"] = friction_;
  out["bounciness"] = bounciness_;
  // Can be true with no pieces at all, since a collider too small for a shape still has its body.
  out["inWorld"] = body_ != nullptr;
}

// Absent keys leave their values alone. A bad field ends the read there: fields before it stay
// applied, those after it are skipped.
void Collider2D::ApplyFields(const nlohmann::json& f, const TemplateContext& /*ctx*/) {
  try {
    if (f.contains("isTrigger")) setIsTrigger(f["isTrigger"].get<bool>());
    if (f.contains("offset")) setOffset(ReadVec(f["offset"]));
    if (f.contains("friction")) setFriction(f["friction"].get<float>());
    if (f.contains("bounciness")) setBounciness(f["bounciness"].get<float>());
    // Comes last so that a collider being switched on builds its fixtures once, from the final
    // values. For the same reason the derived classes apply their own fields before calling this.
    if (f.contains("enabled")) setEnabled(f["enabled"].get<bool>());
  } catch (const nlohmann::json::exception& e) {
    Log::Warning(std::string(TypeName()) + " of " + Who(this) + ": bad template field: " + e.what());
  }
}

// --- circle ---

void CircleCollider2D::setRadius(float r) {
  r = std::max(0.f, r);
  if (r == radius_) return;
  radius_ = r;
  ShapeChanged();
}

void CircleCollider2D::BuildPieces(Vector2 scale, std::vector<Piece>& out) const {
  // A Box2D circle cannot become an ellipse, so the larger axis decides: radius 50 at scale (2,
  // -3) gives 50 * 3 / 100 = 1.5 m. The centre keeps the signs, so offset (10, 10) lands at (0.2,
  // -0.3).
  float s = std::max(std::fabs(scale.x), std::fabs(scale.y));
  float r = radius_ * s / Physics2D::kUnitsPerMeter;
  if (r < kMinSize) return;
  Piece p;
  p.kind = Piece::Kind::Circle;
  p.center = Vector2::Scale(offset(), scale) / Physics2D::kUnitsPerMeter;
  p.radius = r;
  out.push_back(std::move(p));
}

void CircleCollider2D::Describe(nlohmann::json& out) const {
  Collider2D::Describe(out);
  out["radius"] = radius_;
}

void CircleCollider2D::ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) {
  try {
    if (f.contains("radius")) setRadius(f["radius"].get<float>());
  } catch (const nlohmann::json::exception& e) {
    Log::Warning("CircleCollider2D of " + Who(this) + ": bad template field: " + e.what());
  }
  // Outside the try, so a bad radius does not keep the shared fields from being applied.
  Collider2D::ApplyFields(f, ctx);
}

// --- box ---

void BoxCollider2D::setSize(Vector2 s) {
  s = {std::max(0.f, s.x), std::max(0.f, s.y)};
  if (s == size_) return;
  size_ = s;
  ShapeChanged();
}

void BoxCollider2D::BuildPieces(Vector2 scale, std::vector<Piece>& out) const {
  // Half extents take the absolute scale, which keeps the corners below in counter-clockwise
  // order; the centre takes the signed one, so a flip mirrors the offset. Size (100, 40), offset
  // (10, 10), scale (2, -1): h = (1, 0.2), c = (0.2, -0.1), corners from (-0.8, -0.3) to (1.2,
  // 0.1).
  Vector2 h = Vector2::Scale(size_, {std::fabs(scale.x), std::fabs(scale.y)}) / (2 * Physics2D::kUnitsPerMeter);
  if (h.x * 2 < kMinSize || h.y * 2 < kMinSize) return;
  Vector2 c = Vector2::Scale(offset(), scale) / Physics2D::kUnitsPerMeter;
  Piece p;
  p.kind = Piece::Kind::Polygon;
  p.points = {{c.x - h.x, c.y - h.y}, {c.x + h.x, c.y - h.y}, {c.x + h.x, c.y + h.y}, {c.x - h.x, c.y + h.y}};
  out.push_back(std::move(p));
}

void BoxCollider2D::Describe(nlohmann::json& out) const {
  Collider2D::Describe(out);
  out["size"] = {size_.x, size_.y};
}

void BoxCollider2D::ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) {
  try {
    if (f.contains("size")) setSize(ReadVec(f["size"]));
  } catch (const nlohmann::json::exception& e) {
    Log::Warning("BoxCollider2D of " + Who(this) + ": bad template field: " + e.what());
  }
  Collider2D::ApplyFields(f, ctx);
}

// --- polygon ---

void PolygonCollider2D::setPoints(std::vector<Vector2> pts) {
  points_ = std::move(pts);
  if (inWorld()) Rebuild();  // the pieces may come out differently
}

void PolygonCollider2D::BuildPieces(Vector2 scale, std::vector<Piece>& out) const {
  std::vector<Vector2> outline;
  outline.reserve(points_.size());
  // The offset is in local units, so it is added before scaling: point (50, 0) with offset (10, 0)
  // at scale 2 becomes 1.2 m.
  for (Vector2 p : points_) outline.push_back(Vector2::Scale(p + offset(), scale) / Physics2D::kUnitsPerMeter);
  std::vector<std::vector<Vector2>> convex;
  // The vertex limit keeps pieces within the fixed array CreateFixtures fills. A false return only
  // adds the warning; whatever is in convex is used either way.
  if (!polygon::Decompose(outline, b2_maxPolygonVertices, kMinSize, convex))
    Log::Warning("PolygonCollider2D of " + Who(this) + ": the outline crosses itself; its convex hull is used");
  for (auto& c : convex) {
    Piece p;
    p.kind = Piece::Kind::Polygon;
    p.points = std::move(c);
    out.push_back(std::move(p));
  }
}

void PolygonCollider2D::Describe(nlohmann::json& out) const {
  Collider2D::Describe(out);
  out["points"] = WritePoints(points_);
  // Counts live fixtures, so it reads 0 while the collider is off, whatever the outline.
  out["pieces"] = shapeCount();
}

void PolygonCollider2D::ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) {
  try {
    if (f.contains("points")) setPoints(ReadPoints(f["points"]));
  } catch (const nlohmann::json::exception& e) {
    Log::Warning("PolygonCollider2D of " + Who(this) + ": bad template field: " + e.what());
  }
  Collider2D::ApplyFields(f, ctx);
}

// --- edge ---

void EdgeCollider2D::setPoints(std::vector<Vector2> pts) {
  points_ = std::move(pts);
  if (inWorld()) Rebuild();
}

void EdgeCollider2D::BuildPieces(Vector2 scale, std::vector<Piece>& out) const {
  // Written as i + 1 < size because size() - 1 would wrap around for an empty list. Three points
  // give two segments; none or one gives no shape.
  for (size_t i = 0; i + 1 < points_.size(); ++i) {
    Vector2 a = Vector2::Scale(points_[i] + offset(), scale) / Physics2D::kUnitsPerMeter;
    Vector2 b = Vector2::Scale(points_[i + 1] + offset(), scale) / Physics2D::kUnitsPerMeter;
    // The next segment still starts at its own point, so dropping one leaves a gap shorter than
    // kMinSize.
    if (Vector2::Distance(a, b) < kMinSize) continue;
    Piece p;
    p.kind = Piece::Kind::Edge;
    p.points = {a, b};
    out.push_back(std::move(p));
  }
}

void EdgeCollider2D::Describe(nlohmann::json& out) const {
  Collider2D::Describe(out);
  out["points"] = WritePoints(points_);
}

void EdgeCollider2D::ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) {
  try {
    if (f.contains("points")) setPoints(ReadPoints(f["points"]));
  } catch (const nlohmann::json::exception& e) {
    Log::Warning("EdgeCollider2D of " + Who(this) + ": bad template field: " + e.what());
  }
  Collider2D::ApplyFields(f, ctx);
}

}  // namespace qf
