/*
 * Runs particle bursts and ribbon trails as plain lists of points in canvas or local units,
 * configured from JSON fields. Play rewinds an effect's clock and takes a zero-length step; from
 * then on Update passes the frame time to Simulate, which spawns first, then moves and ages the
 * particles and removes the expired ones. An effect with nothing left to do suspends its own
 * updates, so whatever adds particles has to resume them. Trails record the object's position once
 * per LateUpdate instead. Both kinds share the texture, colour and sorting order of their base,
 * and read and describe those before their own fields.
 */
#include "engine/ui/Effects.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/core/Time.h"
#include "engine/resources/Fields.h"
#include "engine/resources/Resources.h"

namespace qf {

// --- RendererComponent ---

bool RendererComponent::SetTexturePath(std::string_view path) {
  // A failed load replaces the previous texture with null as well, so the effect falls back to its
  // plain dot or strip.
  auto tex = Resources::Load<Texture2D>(path);
  if (!tex) Log::Warning("Texture not found in Resources: " + std::string(path));
  material_.mainTexture = std::move(tex);
  return material_.mainTexture != nullptr;
}

void RendererComponent::Describe(nlohmann::json& out) const {
  out["sortingOrder"] = sortingOrder_;
  out["texture"] = material_.mainTexture ? nlohmann::json(material_.mainTexture->name) : nlohmann::json(nullptr);
}

void RendererComponent::ApplyFields(const nlohmann::json& f, const TemplateContext&) {
  int order = 0;
  // The setter runs only when the key was read, because calling it marks the order as explicitly
  // set and the effect then stops following its canvas.
  if (fields::Read(f, "sortingOrder", order)) setSortingOrder(order);
  std::string tex;
  if (fields::Read(f, "texture", tex)) SetTexturePath(tex);
  fields::Read(f, "materialColor", material_.color);
}

// --- ParticleSystem ---

float ParticleSystem::MinMax::Pick(Random& rng) const {
  // An equal or reversed range yields min without drawing from the generator; the distribution
  // requires min not to exceed max.
  if (max <= min) return min;
  return std::uniform_real_distribution<float>(min, max)(rng);
}

void ParticleSystem::Awake() {}

void ParticleSystem::OnEnable() {
  // Children are left out, so each child system follows its own playOnAwake when it is enabled.
  if (main_.playOnAwake) Play(false);
}

void ParticleSystem::OnDisable() {
  particles_.clear();
  playing_ = stopping_ = false;
}

// Restarts the clock, the fractional emission and the burst list, and lifts a pause or a stop.
// Live particles are kept, so replaying adds to what is still flying.
void ParticleSystem::Play(bool withChildren) {
  paused_ = false;
  playing_ = true;
  ResumeUpdate();
  stopping_ = false;
  time_ = 0;
  emitCarry_ = 0;
  nextBurst_ = 0;
  // Simulate walks the bursts with a single forward index, so they must be in time order.
  std::sort(bursts.begin(), bursts.end(), [](const Burst& a, const Burst& b) { return a.time < b.time; });
  Simulate(0);  // bursts at time 0 appear in the frame of the request
  if (withChildren)
    for (int i = 0; i < transform()->childCount(); ++i)
      for (auto* ps : transform()->GetChild(i)->gameObject()->GetComponentsInChildren<ParticleSystem>())
        ps->Play(false);
}

// Ends emission but lets live particles finish unless clear is set. While some remain, playing_
// stays true and Simulate drops it once the last one expires; with none left it drops here at
// once.
void ParticleSystem::Stop(bool withChildren, bool clear) {
  stopping_ = true;
  if (clear) particles_.clear();
  if (particles_.empty()) playing_ = false;
  if (withChildren)
    for (int i = 0; i < transform()->childCount(); ++i)
      for (auto* ps : transform()->GetChild(i)->gameObject()->GetComponentsInChildren<ParticleSystem>(true))
        ps->Stop(false, clear);
}

void ParticleSystem::Clear(bool withChildren) {
  particles_.clear();
  if (withChildren)
    for (int i = 0; i < transform()->childCount(); ++i)
      for (auto* ps : transform()->GetChild(i)->gameObject()->GetComponentsInChildren<ParticleSystem>(true))
        ps->Clear(false);
}

void ParticleSystem::Emit(int count) { Spawn(count); }

void ParticleSystem::Spawn(int count) {
  // Update may have suspended itself while idle, and without this the new particles would hang
  // motionless.
  if (count > 0) ResumeUpdate();
  std::uniform_real_distribution<float> unit(0.f, 1.f);
  // World-space particles take the object's position and rotation at birth. Local ones start
  // around zero and get the whole transform in ParticleWorldPos, so applying it here too would
  // count it twice.
  Vector3 origin = main_.worldSpace ? transform()->position() : Vector3{};
  float rot = main_.worldSpace ? transform()->rotation().eulerAngles().z : 0;
  // At maxParticles the rest of the request is dropped, not queued: with 190 alive and a limit of
  // 200, a burst of 20 adds 10.
  for (int i = 0; i < count && static_cast<int>(particles_.size()) < main_.maxParticles; ++i) {
    Particle p{};
    float arc = std::clamp(shape_.arc, 0.f, 360.f) * kDeg2Rad;
    Vector2 offset, dir;
    switch (shape_.shape) {
      case Shape::Circle: {
        float a = unit(rng_) * arc;
        // The square root spreads births evenly over the disc, since area grows with the square of
        // the radius. With radius 10, a draw of 0.25 gives 5, and the inner quarter of the area
        // gets a quarter of the particles.
        float r = shape_.radius * std::sqrt(unit(rng_));
        dir = {std::cos(a), std::sin(a)};
        offset = dir * r;
        break;
      }
      case Shape::Cone: {
        float half = shape_.angle * kDeg2Rad;
        // The angle is measured from straight up and spreads to both sides: 25 gives directions
        // from 65 to 115 degrees.
        float a = kPi / 2 + (unit(rng_) * 2 - 1) * half;
        dir = {std::cos(a), std::sin(a)};
        offset = {(unit(rng_) * 2 - 1) * shape_.radius, 0};
        break;
      }
      case Shape::Edge:
        dir = {0, 1};
        offset = {(unit(rng_) * 2 - 1) * shape_.radius, 0};
        break;
      case Shape::Point: {
        float a = unit(rng_) * arc;
        dir = {std::cos(a), std::sin(a)};
        break;
      }
    }
    if (rot != 0) {
      float c = std::cos(rot * kDeg2Rad), s = std::sin(rot * kDeg2Rad);
      dir = {dir.x * c - dir.y * s, dir.x * s + dir.y * c};
      offset = {offset.x * c - offset.y * s, offset.x * s + offset.y * c};
    }
    p.pos = Vector2{origin.x, origin.y} + offset;
    p.vel = dir * main_.startSpeed.Pick(rng_);
    // The floor keeps life above zero even when the configured range is zero or negative.
    p.life = std::max(0.01f, main_.startLifetime.Pick(rng_));
    p.age = 0;
    p.size = main_.startSize.Pick(rng_);
    p.rotation = main_.startRotation.Pick(rng_);
    p.color = main_.randomBetweenColors ? Color::Lerp(main_.startColor, main_.startColor2, unit(rng_)) : main_.startColor;
    particles_.push_back(p);
  }
}

// Emission comes before motion, so particles born in this step also move and age by dt. With dt 0
// only due bursts spawn and nothing moves.
void ParticleSystem::Simulate(float dt) {
  if (playing_ && !stopping_) {
    time_ += dt;
    while (nextBurst_ < bursts.size() && bursts[nextBurst_].time <= time_ + 1e-6f) Spawn(bursts[nextBurst_++].count);
    if (rateOverTime > 0) {
      // Carries the fraction of a particle between frames, so slow rates still emit. At 20 per
      // second and 0.016 s frames the carry grows by 0.32; the fourth frame reaches 1.28, spawns
      // one and keeps 0.28.
      emitCarry_ += rateOverTime * dt;
      int n = static_cast<int>(emitCarry_);
      emitCarry_ -= static_cast<float>(n);
      Spawn(n);
    }
    if (time_ >= main_.duration) {
      if (main_.loop) {
        // Keeps the overshoot so loops do not drift: with duration 1, a time of 1.02 becomes 0.02.
        // The lower bound avoids a remainder by zero. Rewound bursts fire from the next step on.
        time_ = std::fmod(time_, std::max(main_.duration, 1e-3f));
        nextBurst_ = 0;
      } else {
        // Only emission ends here; the effect counts as playing until its last particle is gone.
        stopping_ = true;
      }
    }
  }
  if (dt > 0) {
    // Drag 1.5 over 0.016 s keeps 0.976 of the speed. The clamp stops a long frame from turning
    // the velocity around.
    float keep = std::max(0.f, 1.f - main_.drag * dt);
    for (auto& p : particles_) {
      p.age += dt;
      p.vel = p.vel * keep;
      p.vel.y -= main_.gravityModifier * dt;
      p.pos += p.vel * dt;
    }
    std::erase_if(particles_, [](const Particle& p) { return p.age >= p.life; });
  }
  if (stopping_ && particles_.empty()) playing_ = false;
}

// Local particles are transformed at each call, so they follow the object as it moves, turns or
// scales.
Vector2 ParticleSystem::ParticleWorldPos(const Particle& p) const {
  if (main_.worldSpace) return p.pos;
  Vector3 w = transform()->TransformPoint({p.pos.x, p.pos.y, 0});
  return {w.x, w.y};
}

void ParticleSystem::Pause(bool withChildren) {
  paused_ = true;
  if (withChildren)
    for (int i = 0; i < transform()->childCount(); ++i)
      for (auto* ps : transform()->GetChild(i)->gameObject()->GetComponentsInChildren<ParticleSystem>(true))
        ps->Pause(false);
}

// A paused effect returns before the idle check, so it neither steps nor suspends itself.
// Otherwise Play and Spawn are what bring a suspended effect back.
void ParticleSystem::Update() {
  if (paused_) return;
  if (playing_ || !particles_.empty()) Simulate(Time::deltaTime());
  // A board of balls carries several idle effects each: they wait off the update phase.
  if (!playing_ && particles_.empty()) SuspendUpdate();
}

void ParticleSystem::Describe(nlohmann::json& out) const {
  RendererComponent::Describe(out);
  out["isPlaying"] = playing_;
  out["isPaused"] = paused_;
  out["particleCount"] = particles_.size();
  out["startColor"] = fields::ColorText(main_.startColor);
}

namespace {
// Accepts one number for a fixed value or a pair of numbers for a range: 5 gives 5 to 5, [2, 8]
// gives 2 to 8. Anything else leaves the current range as it was.
void ReadMinMax(const nlohmann::json& f, const char* key, ParticleSystem::MinMax& out) {
  auto it = f.find(key);
  if (it == f.end()) return;
  if (it->is_number()) {
    out.min = out.max = it->get<float>();
  } else if (it->is_array() && it->size() == 2 && (*it)[0].is_number() && (*it)[1].is_number()) {
    out.min = (*it)[0].get<float>();
    out.max = (*it)[1].get<float>();
  }
}
}  // namespace

void ParticleSystem::ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) {
  RendererComponent::ApplyFields(f, ctx);
  fields::Read(f, "duration", main_.duration);
  fields::Read(f, "loop", main_.loop);
  fields::Read(f, "playOnAwake", main_.playOnAwake);
  ReadMinMax(f, "startLifetime", main_.startLifetime);
  ReadMinMax(f, "startSpeed", main_.startSpeed);
  ReadMinMax(f, "startSize", main_.startSize);
  ReadMinMax(f, "startRotation", main_.startRotation);
  fields::Read(f, "startColor", main_.startColor);
  // Giving a second colour is what switches on random mixing between the two.
  if (fields::Read(f, "startColor2", main_.startColor2)) main_.randomBetweenColors = true;
  fields::Read(f, "gravityModifier", main_.gravityModifier);
  fields::Read(f, "drag", main_.drag);
  std::string space;
  // Any text other than "Local" selects world space.
  if (fields::Read(f, "simulationSpace", space)) main_.worldSpace = space != "Local";
  fields::Read(f, "maxParticles", main_.maxParticles);
  fields::Read(f, "rateOverTime", rateOverTime);
  // A bare number means one burst of that size at time 0; an array replaces the whole list. Order
  // in the array does not matter, as Play sorts it.
  if (auto it = f.find("bursts"); it != f.end()) {
    if (it->is_number()) {
      bursts = {{0, it->get<int>()}};
    } else if (it->is_array()) {
      bursts.clear();
      for (auto& b : *it) {
        Burst burst;
        fields::Read(b, "time", burst.time);
        fields::Read(b, "count", burst.count);
        bursts.push_back(burst);
      }
    }
  }
  // An unrecognised shape name becomes Circle, while a missing key keeps the current shape.
  std::string shape;
  if (fields::Read(f, "shape", shape))
    shape_.shape = shape == "Cone" ? Shape::Cone : shape == "Edge" ? Shape::Edge : shape == "Point" ? Shape::Point : Shape::Circle;
  fields::Read(f, "radius", shape_.radius);
  fields::Read(f, "angle", shape_.angle);
  fields::Read(f, "arc", shape_.arc);
  fields::Read(f, "sizeOverLifetimeEnd", sizeOverLifetimeEnd);
  fields::Read(f, "alphaOverLifetimeEnd", alphaOverLifetimeEnd);
  fields::Read(f, "additive", additive);
  int seed = 0;
  if (fields::Read(f, "seed", seed)) SetSeed(static_cast<uint32_t>(seed));
}

// --- TrailRenderer ---

void TrailRenderer::OnEnable() { points_.clear(); }

// The last point is a head that follows the object; the ones before it are fixed. Points are
// stored oldest first.
void TrailRenderer::Sample() {
  double now = Time::time();
  if (emitting) {
    Vector3 w = transform()->position();
    Vector2 p{w.x, w.y};
    if (points_.size() < 2) {  // empty, or all but the head expired
      if (points_.empty()) points_.push_back({p, now});
      points_.push_back({p, now});
    } else {
      // Moves the head, and once it is far enough from the fixed point before it, leaves it there
      // and adds a new head. With a distance of 4 and a fixed point at 0, an object at 3 only
      // moves the head; at 5 that point stays and a new head starts on it.
      points_.back() = {p, now};
      const Point& prev = points_[points_.size() - 2];
      // The floor of 0.5 keeps a minimum distance of zero from adding a point each frame while the
      // object stands still.
      if (Vector2::Distance(prev.pos, p) >= std::max(0.5f, minVertexDistance)) points_.push_back({p, now});
    }
  }
  // Birth times rise along the list, so the expired points form a run at the front. With emitting
  // off nothing is refreshed, and the ribbon shrinks away from its tail.
  size_t drop = 0;
  while (drop < points_.size() && now - points_[drop].born > time) ++drop;
  if (drop) points_.erase(points_.begin(), points_.begin() + static_cast<std::ptrdiff_t>(drop));
}

void TrailRenderer::LateUpdate() { Sample(); }

void TrailRenderer::Describe(nlohmann::json& out) const {
  RendererComponent::Describe(out);
  out["time"] = time;
  out["emitting"] = emitting;
  out["positionCount"] = points_.size();
  out["startColor"] = fields::ColorText(startColor);
}

void TrailRenderer::ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) {
  RendererComponent::ApplyFields(f, ctx);
  fields::Read(f, "time", time);
  fields::Read(f, "startWidth", startWidth);
  fields::Read(f, "endWidth", endWidth);
  fields::Read(f, "startColor", startColor);
  fields::Read(f, "endColor", endColor);
  fields::Read(f, "minVertexDistance", minVertexDistance);
  fields::Read(f, "emitting", emitting);
  fields::Read(f, "additive", additive);
}

QF_REGISTER_COMPONENT(RendererComponent)
QF_REGISTER_COMPONENT(ParticleSystem)
QF_REGISTER_COMPONENT(TrailRenderer)

}  // namespace qf
