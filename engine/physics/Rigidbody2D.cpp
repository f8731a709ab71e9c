#include "engine/physics/Rigidbody2D.h"

#include <nlohmann/json.hpp>

#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/physics/PhysicsWorld.h"

namespace qf {

QF_REGISTER_COMPONENT(Rigidbody2D)

namespace {
b2BodyType ToB2(RigidbodyType2D t) {
  switch (t) {
    case RigidbodyType2D::Dynamic: return b2_dynamicBody;
    case RigidbodyType2D::Kinematic: return b2_kinematicBody;
    case RigidbodyType2D::Static: return b2_staticBody;
  }
  return b2_dynamicBody;
}
const char* TypeText(RigidbodyType2D t) {
  switch (t) {
    case RigidbodyType2D::Dynamic: return "Dynamic";
    case RigidbodyType2D::Kinematic: return "Kinematic";
    case RigidbodyType2D::Static: return "Static";
  }
  return "Dynamic";
}

std::string ConstraintText(RigidbodyConstraints2D c) {
  if (c == RigidbodyConstraints2D::None) return "None";
  if (c == RigidbodyConstraints2D::FreezeAll) return "FreezeAll";
  std::string s;
  auto add = [&](RigidbodyConstraints2D f, const char* name) {
    if (!HasFlag(c, f)) return;
    if (!s.empty()) s += ", ";
    s += name;
  };
  add(RigidbodyConstraints2D::FreezePositionX, "FreezePositionX");
  add(RigidbodyConstraints2D::FreezePositionY, "FreezePositionY");
  add(RigidbodyConstraints2D::FreezeRotation, "FreezeRotation");
  return s;
}

// "FreezeRotation", "FreezePositionX, FreezeRotation", "FreezePositionX|FreezePositionY" or a number.
bool ParseConstraints(const nlohmann::json& j, RigidbodyConstraints2D& out) {
  if (j.is_number_integer()) {
    out = static_cast<RigidbodyConstraints2D>(j.get<int>() & 7);
    return true;
  }
  if (!j.is_string()) return false;
  std::string s = j.get<std::string>();
  int bits = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t end = s.find_first_of(",| ", i);
    if (end == std::string::npos) end = s.size();
    std::string tok = s.substr(i, end - i);
    i = end + 1;
    if (tok.empty() || tok == "None") continue;
    if (tok == "FreezePositionX") bits |= 1;
    else if (tok == "FreezePositionY") bits |= 2;
    else if (tok == "FreezePosition") bits |= 3;
    else if (tok == "FreezeRotation") bits |= 4;
    else if (tok == "FreezeAll") bits |= 7;
    else return false;
  }
  out = static_cast<RigidbodyConstraints2D>(bits);
  return true;
}
}  // namespace

Rigidbody2D::Rigidbody2D() = default;

Rigidbody2D::~Rigidbody2D() {
  if (body_) DestroyBody();
}

// --- lifecycle ---

void Rigidbody2D::OnEnable() {
  live_ = true;
  if (!body_) {
    CreateBody();
  } else {
    // Back from inactive: take the pose the transform has now.
    lastPosition_ = {std::nanf(""), 0, 0};
    seenPose_ = 0;
    body_->SetEnabled(simulated_);
    SyncFromTransform();
  }
  RefreshColliders();
}

void Rigidbody2D::OnDisable() {
  live_ = false;
  if (!body_) return;
  velocity_ = FromB2(body_->GetLinearVelocity());
  angularVelocity_ = body_->GetAngularVelocity() * kRad2Deg;
  body_->SetEnabled(false);
}

void Rigidbody2D::OnDestroy() {
  if (body_) DestroyBody();
  // Colliders left on the object become static, as colliders without a body are.
  if (GameObject* go = gameObject())
    for (Collider2D* c : go->GetComponents<Collider2D>())
      if (c->live() && !c->IsPendingDestroy()) c->Rebuild();
}

void Rigidbody2D::CreateBody() {
  PhysicsWorld& w = PhysicsWorld::Get();
  Transform* t = transform();
  Vector3 p = t->position();
  float rot = t->rotation().eulerAngles().z;
  b2BodyDef def;
  def.type = ToB2(type_);
  def.position = ToMeters(p);
  def.angle = rot * kDeg2Rad;
  def.linearVelocity = qf::ToB2(velocity_);
  def.angularVelocity = angularVelocity_ * kDeg2Rad;
  def.linearDamping = drag_;
  def.angularDamping = angularDrag_;
  def.gravityScale = PinnedInPlace() ? 0.f : gravityScale_;
  def.fixedRotation = freezeRotation();
  def.bullet = detection_ == CollisionDetectionMode2D::Continuous;
  def.enabled = simulated_ && live_;
  def.userData.pointer = reinterpret_cast<uintptr_t>(this);
  body_ = w.world().CreateBody(&def);
  w.Add(this);
  RecordPose();
  syncedPos_ = FromB2(body_->GetPosition());
  syncedAngle_ = body_->GetAngle();
  restWritten_ = false;
  ApplyMass();
  frozenAt_ = FromB2(body_->GetPosition());
  RebuildFreezeJoint();
}

void Rigidbody2D::DestroyBody() {
  PhysicsWorld& w = PhysicsWorld::Get();
  // Box2D takes the fixtures with the body; the colliders let go of them first. Found through the
  // world, not the object: this also runs from the destructor, when the object is half gone.
  for (Collider2D* c : w.CollidersOn(body_)) c->DestroyFixtures();
  DropFreezeJoint();
  w.world().DestroyBody(body_);
  w.Remove(this);
  body_ = nullptr;
}

void Rigidbody2D::ForgetPhysics() {
  body_ = nullptr;
  freezeJoint_ = nullptr;
}

void Rigidbody2D::RefreshColliders() {
  if (!body_ || !gameObject()) return;
  for (Collider2D* c : gameObject()->GetComponents<Collider2D>())
    if (c->live() && c->body_ != body_) c->Rebuild();
}

// --- mass and constraints ---

void Rigidbody2D::ApplyMass() {
  if (!body_) return;
  // Smallest collider extent: how far the body may move in a step before it is swept.
  sweepSize_ = 0;
  b2Transform identity;
  identity.SetIdentity();
  for (b2Fixture* f = body_->GetFixtureList(); f; f = f->GetNext()) {
    if (f->IsSensor()) continue;
    b2AABB box;
    f->GetShape()->ComputeAABB(&box, identity, 0);
    b2Vec2 e = box.GetExtents();
    float s = std::min(e.x, e.y);
    if (sweepSize_ == 0 || s < sweepSize_) sweepSize_ = s;
  }
  if (type_ != RigidbodyType2D::Dynamic) return;
  // Fixtures have density 1: their mass data gives the shape's centre and inertia, scaled to the mass.
  body_->ResetMassData();
  b2MassData md;
  body_->GetMassData(&md);
  float area = 0;
  for (b2Fixture* f = body_->GetFixtureList(); f; f = f->GetNext()) {
    b2MassData fm;
    f->GetMassData(&fm);
    area += fm.mass;
  }
  b2MassData out;
  out.mass = mass_ > 0 ? mass_ : 1e-4f;
  float inertiaMass = out.mass;
  if (PinnedInPlace()) out.mass = std::max(out.mass, 1.f) * kPinnedMassFactor;
  if (area > 0) {
    float cc = b2Dot(md.center, md.center);
    float centroidI = md.I - area * cc;
    out.center = md.center;
    out.I = centroidI * (inertiaMass / area) + out.mass * cc;
  } else {
    out.center.SetZero();
    out.I = 0;
  }
  body_->SetMassData(&out);
}

bool Rigidbody2D::PinnedInPlace() const {
  return type_ == RigidbodyType2D::Dynamic && HasFlag(constraints_, RigidbodyConstraints2D::FreezePosition);
}

void Rigidbody2D::ApplyGravityScale() {
  if (body_) body_->SetGravityScale(PinnedInPlace() ? 0.f : gravityScale_);
}

void Rigidbody2D::DropFreezeJoint() {
  if (freezeJoint_ && body_) PhysicsWorld::Get().world().DestroyJoint(freezeJoint_);
  freezeJoint_ = nullptr;
}

// How frozen axes are held. After every step the frozen coordinates are put back exactly and their
// velocity zeroed, so they do not move at all. During the step the solver must also treat the body as
// immovable along them, or what hits it would push into it or lose its bounce:
// - both axes frozen: the body stays dynamic (its contacts go on, Stay keeps coming) but is given a
//   huge mass and no gravity, so contacts see it as immovable; a pin joint holds it if it may turn;
// - one axis frozen: a wheel joint to the ground allows motion only along the free axis.
// A single frozen axis is exact, but a body far heavier than it pressing along that axis may sink in
// a little (the iterative solver shares the push); both axes frozen has no such limit.
void Rigidbody2D::RebuildFreezeJoint() {
  DropFreezeJoint();
  if (!body_ || type_ != RigidbodyType2D::Dynamic) return;
  bool fx = HasFlag(constraints_, RigidbodyConstraints2D::FreezePositionX);
  bool fy = HasFlag(constraints_, RigidbodyConstraints2D::FreezePositionY);
  if (!fx && !fy) return;
  PhysicsWorld& w = PhysicsWorld::Get();
  b2Vec2 anchor = qf::ToB2(frozenAt_);
  if (fx && fy) {
    if (freezeRotation()) return;
    b2RevoluteJointDef def;  // a pin: no translation, rotation as the body allows
    def.Initialize(w.ground(), body_, anchor);
    freezeJoint_ = w.world().CreateJoint(&def);
  } else {
    b2WheelJointDef def;  // a line along the free axis; no spring, so free along it
    def.Initialize(w.ground(), body_, anchor, fx ? b2Vec2(0, 1) : b2Vec2(1, 0));
    def.stiffness = 0;
    def.damping = 0;
    freezeJoint_ = w.world().CreateJoint(&def);
  }
}

void Rigidbody2D::ApplyConstraints() {
  if (!body_) return;
  if (body_->IsFixedRotation() != freezeRotation()) body_->SetFixedRotation(freezeRotation());
  ApplyMass();
  ApplyGravityScale();
  frozenAt_ = FromB2(body_->GetPosition());
  RebuildFreezeJoint();
  if (type_ != RigidbodyType2D::Dynamic) return;
  b2Vec2 v = body_->GetLinearVelocity();
  if (HasFlag(constraints_, RigidbodyConstraints2D::FreezePositionX)) v.x = 0;
  if (HasFlag(constraints_, RigidbodyConstraints2D::FreezePositionY)) v.y = 0;
  body_->SetLinearVelocity(v);
  body_->SetAwake(true);
}

// --- properties ---

void Rigidbody2D::setBodyType(RigidbodyType2D t) {
  if (t == type_) return;
  type_ = t;
  if (!body_) return;
  DropFreezeJoint();
  body_->SetType(ToB2(t));
  ApplyMass();
  ApplyConstraints();
}

void Rigidbody2D::setMass(float kg) {
  if (!(kg > 0)) {
    Log::Warning("The mass of a body must be above zero: " + (gameObject() ? gameObject()->name() : std::string()));
    return;
  }
  mass_ = kg;
  ApplyMass();
}

void Rigidbody2D::setGravityScale(float s) {
  gravityScale_ = s;
  if (body_) {
    ApplyGravityScale();
    body_->SetAwake(true);
  }
}

void Rigidbody2D::setDrag(float d) {
  drag_ = std::max(0.f, d);
  if (body_) body_->SetLinearDamping(drag_);
}

void Rigidbody2D::setAngularDrag(float d) {
  angularDrag_ = std::max(0.f, d);
  if (body_) body_->SetAngularDamping(angularDrag_);
}

Vector2 Rigidbody2D::velocity() const { return body_ ? FromB2(body_->GetLinearVelocity()) : velocity_; }

void Rigidbody2D::setVelocity(Vector2 v) {
  if (type_ == RigidbodyType2D::Dynamic) {
    if (HasFlag(constraints_, RigidbodyConstraints2D::FreezePositionX)) v.x = 0;
    if (HasFlag(constraints_, RigidbodyConstraints2D::FreezePositionY)) v.y = 0;
  }
  if (type_ == RigidbodyType2D::Static) v = {};
  velocity_ = v;
  if (body_) body_->SetLinearVelocity(qf::ToB2(v));
}

float Rigidbody2D::angularVelocity() const {
  return body_ ? body_->GetAngularVelocity() * kRad2Deg : angularVelocity_;
}

void Rigidbody2D::setAngularVelocity(float w) {
  if (freezeRotation() || type_ == RigidbodyType2D::Static) w = 0;
  angularVelocity_ = w;
  if (body_) body_->SetAngularVelocity(w * kDeg2Rad);
}

void Rigidbody2D::setConstraints(RigidbodyConstraints2D c) {
  c = c & RigidbodyConstraints2D::FreezeAll;
  if (c == constraints_) return;
  constraints_ = c;
  ApplyConstraints();
}

void Rigidbody2D::setFreezeRotation(bool on) {
  setConstraints(on ? constraints_ | RigidbodyConstraints2D::FreezeRotation
                    : constraints_ & ~RigidbodyConstraints2D::FreezeRotation);
}

void Rigidbody2D::setCollisionDetectionMode(CollisionDetectionMode2D m) {
  detection_ = m;
  if (body_) body_->SetBullet(m == CollisionDetectionMode2D::Continuous);
}

void Rigidbody2D::setSimulated(bool on) {
  if (on == simulated_) return;
  simulated_ = on;
  if (body_ && live_) {
    body_->SetEnabled(on);
    if (on) {
      lastPosition_ = {std::nanf(""), 0, 0};
      seenPose_ = 0;
      SyncFromTransform();
    }
  }
}

void Rigidbody2D::AddForce(Vector2 f, ForceMode2D mode) {
  if (!body_ || !live_ || type_ != RigidbodyType2D::Dynamic) return;
  if (mode == ForceMode2D::Impulse) {
    body_->ApplyLinearImpulseToCenter(qf::ToB2(f), true);
    setVelocity(FromB2(body_->GetLinearVelocity()));  // frozen axes stay still
  } else {
    body_->ApplyForceToCenter(qf::ToB2(f), true);
  }
}

void Rigidbody2D::AddTorque(float torque, ForceMode2D mode) {
  if (!body_ || !live_ || type_ != RigidbodyType2D::Dynamic || freezeRotation()) return;
  if (mode == ForceMode2D::Impulse)
    body_->ApplyAngularImpulse(torque, true);
  else
    body_->ApplyTorque(torque, true);
}

void Rigidbody2D::MovePosition(Vector2 worldPosition) {
  moveTarget_ = FromB2(ToMeters(worldPosition));
  if (body_) body_->SetAwake(true);
}

Vector2 Rigidbody2D::position() const {
  if (body_) return ToWorld(body_->GetPosition());
  return transform() ? Vector2(transform()->position()) : Vector2{};
}

float Rigidbody2D::rotation() const {
  if (body_) return body_->GetAngle() * kRad2Deg;
  return transform() ? transform()->rotation().eulerAngles().z : 0.f;
}

bool Rigidbody2D::IsSleeping() const { return body_ ? !body_->IsAwake() : true; }

void Rigidbody2D::WakeUp() {
  if (body_) body_->SetAwake(true);
}

void Rigidbody2D::Sleep() {
  if (body_) body_->SetAwake(false);
}

// --- the step ---

void Rigidbody2D::RecordPose() {
  Transform* t = transform();
  seenPose_ = t->poseVersion();
  lastPosition_ = t->position();
  lastRotation_ = t->rotation().eulerAngles().z;
}

// Code moved the transform since the body last wrote it: the body jumps there (keeping its velocity).
void Rigidbody2D::SyncFromTransform() {
  Transform* t = transform();
  if (t->poseVersion() == seenPose_) return;  // untouched since the body last took or wrote it
  seenPose_ = t->poseVersion();
  Vector3 p = t->position();
  float rot = t->rotation().eulerAngles().z;
  if (p.x == lastPosition_.x && p.y == lastPosition_.y && rot == lastRotation_) return;
  lastPosition_ = p;
  lastRotation_ = rot;
  body_->SetTransform(ToMeters(p), rot * kDeg2Rad);
  syncedPos_ = FromB2(body_->GetPosition());
  syncedAngle_ = body_->GetAngle();
  body_->SetAwake(true);
  if (HasFlag(constraints_, RigidbodyConstraints2D::FreezePositionX) ||
      HasFlag(constraints_, RigidbodyConstraints2D::FreezePositionY)) {
    frozenAt_ = FromB2(body_->GetPosition());
    RebuildFreezeJoint();
  }
}

void Rigidbody2D::PreStep(float dt) {
  if (!bodyActive()) return;
  SyncFromTransform();
  if (moveTarget_) {
    if (type_ == RigidbodyType2D::Static) {
      body_->SetTransform(qf::ToB2(*moveTarget_), body_->GetAngle());
      moveTarget_.reset();
      Vector2 world = ToWorld(body_->GetPosition());
      Transform* t = transform();
      t->setPosition({world.x, world.y, t->position().z});
      syncedPos_ = FromB2(body_->GetPosition());
      RecordPose();
    } else {
      b2Vec2 v = (qf::ToB2(*moveTarget_) - body_->GetPosition());
      v *= 1.f / dt;
      velocity_ = FromB2(body_->GetLinearVelocity());  // given back after the move
      body_->SetLinearVelocity(v);
    }
  }
  // Asleep: no velocity to sweep or hold back (Box2D zeroes it, and setting one wakes the body).
  if (type_ != RigidbodyType2D::Dynamic || !body_->IsAwake()) return;
  bool bullet = detection_ == CollisionDetectionMode2D::Continuous;
  if (!bullet && sweepSize_ > 0) bullet = body_->GetLinearVelocity().Length() * dt > 0.5f * sweepSize_;
  if (body_->IsBullet() != bullet) body_->SetBullet(bullet);
  bool fx = HasFlag(constraints_, RigidbodyConstraints2D::FreezePositionX);
  bool fy = HasFlag(constraints_, RigidbodyConstraints2D::FreezePositionY);
  if (fx || fy) {
    b2Vec2 v = body_->GetLinearVelocity();
    if ((fx && v.x != 0) || (fy && v.y != 0)) {
      if (fx) v.x = 0;
      if (fy) v.y = 0;
      body_->SetLinearVelocity(v);
    }
  }
}

bool Rigidbody2D::PostStep() {
  if (!bodyActive() || type_ == RigidbodyType2D::Static) return false;
  // Asleep and not being moved, and its pose written back since it fell asleep: it is where the
  // step before left it (whatever moves a body wakes it). The step it falls asleep in still moved it.
  if (!moveTarget_ && !body_->IsAwake()) {
    if (restWritten_) return false;
    restWritten_ = true;
  } else {
    restWritten_ = false;
  }
  b2Vec2 p = body_->GetPosition();
  float angle = body_->GetAngle();
  bool reset = false;
  if (moveTarget_) {
    b2Vec2 target = qf::ToB2(*moveTarget_);
    if (type_ == RigidbodyType2D::Dynamic) {
      if (HasFlag(constraints_, RigidbodyConstraints2D::FreezePositionX)) target.x = frozenAt_.x;
      if (HasFlag(constraints_, RigidbodyConstraints2D::FreezePositionY)) target.y = frozenAt_.y;
    }
    p = target;
    reset = true;
    moveTarget_.reset();
    body_->SetLinearVelocity(qf::ToB2(velocity_));
  }
  if (type_ == RigidbodyType2D::Dynamic) {
    b2Vec2 v = body_->GetLinearVelocity();
    bool vchanged = false;
    if (HasFlag(constraints_, RigidbodyConstraints2D::FreezePositionX)) {
      if (p.x != frozenAt_.x) p.x = frozenAt_.x, reset = true;
      if (v.x != 0) v.x = 0, vchanged = true;
    }
    if (HasFlag(constraints_, RigidbodyConstraints2D::FreezePositionY)) {
      if (p.y != frozenAt_.y) p.y = frozenAt_.y, reset = true;
      if (v.y != 0) v.y = 0, vchanged = true;
    }
    if (vchanged) body_->SetLinearVelocity(v);
  }
  if (reset) body_->SetTransform(p, angle);

  // Write the pose back where the body moved; parents stay as they are.
  Transform* t = transform();
  // Nothing touched the transform since the body last took or wrote its pose: the rotation read
  // then still holds after a write of the position alone.
  const bool untouched = t->poseVersion() == seenPose_;
  bool moved = false, turned = false;
  if (p.x != syncedPos_.x || p.y != syncedPos_.y) {
    Vector2 world = ToWorld(p);
    t->setPosition({world.x, world.y, t->position().z});
    moved = true;
  }
  if (angle != syncedAngle_) {
    Vector3 e = t->rotation().eulerAngles();
    t->setRotation(Quaternion::Euler(e.x, e.y, angle * kRad2Deg));
    moved = turned = true;
  }
  if (moved) {
    syncedPos_ = FromB2(p);
    syncedAngle_ = angle;
    if (untouched && !turned) {
      seenPose_ = t->poseVersion();
      lastPosition_ = t->position();
    } else {
      RecordPose();
    }
  }
  return moved || body_->IsAwake();
}

// --- driver and templates ---

void Rigidbody2D::Describe(nlohmann::json& out) const {
  Vector2 v = velocity();
  out["bodyType"] = TypeText(type_);
  out["mass"] = mass_;
  out["gravityScale"] = gravityScale_;
  out["velocity"] = {v.x, v.y};
  out["angularVelocity"] = angularVelocity();
  out["constraints"] = ConstraintText(constraints_);
  out["simulated"] = simulated_;
  out["sleeping"] = IsSleeping();
}

void Rigidbody2D::ApplyFields(const nlohmann::json& f, const TemplateContext& /*ctx*/) {
  const std::string who = gameObject() ? gameObject()->name() : std::string("?");
  try {
    if (f.contains("bodyType")) {
      std::string t = f["bodyType"].get<std::string>();
      if (t == "Dynamic") setBodyType(RigidbodyType2D::Dynamic);
      else if (t == "Kinematic") setBodyType(RigidbodyType2D::Kinematic);
      else if (t == "Static") setBodyType(RigidbodyType2D::Static);
      else Log::Warning("Rigidbody2D of " + who + ": unknown body type '" + t + "'");
    }
    if (f.contains("mass")) setMass(f["mass"].get<float>());
    if (f.contains("gravityScale")) setGravityScale(f["gravityScale"].get<float>());
    if (f.contains("drag")) setDrag(f["drag"].get<float>());
    if (f.contains("angularDrag")) setAngularDrag(f["angularDrag"].get<float>());
    if (f.contains("simulated")) setSimulated(f["simulated"].get<bool>());
    if (f.contains("collisionDetection"))
      setCollisionDetectionMode(f["collisionDetection"].get<std::string>() == "Continuous"
                                    ? CollisionDetectionMode2D::Continuous
                                    : CollisionDetectionMode2D::Discrete);
    if (f.contains("constraints")) {
      RigidbodyConstraints2D c{};
      if (ParseConstraints(f["constraints"], c))
        setConstraints(c);
      else
        Log::Warning("Rigidbody2D of " + who + ": unknown constraints " + f["constraints"].dump());
    }
    if (f.contains("velocity")) setVelocity({f["velocity"][0].get<float>(), f["velocity"][1].get<float>()});
  } catch (const nlohmann::json::exception& e) {
    Log::Warning("Rigidbody2D of " + who + ": bad template field: " + e.what());
  }
}

}  // namespace qf
