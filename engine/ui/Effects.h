#pragma once
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/core/Component.h"
#include "engine/resources/Assets.h"

namespace qf {

// Part of an effect that draws at its own sorting order. Until an order is set, it draws with the
// canvas it sits in, after the graphics met before it in the hierarchy (an effect on a canvas's own
// object draws just under that canvas's graphics).
class RendererComponent : public Component {
  QF_COMPONENT_TYPE(RendererComponent)
 public:
  int sortingOrder() const { return sortingOrder_; }
  void setSortingOrder(int o) {
    if (!hasOrder_ || o != sortingOrder_) SceneStructureChanged();
    sortingOrder_ = o;
    hasOrder_ = true;
  }
  bool hasSortingOrder() const { return hasOrder_; }
  void ClearSortingOrder() {
    if (hasOrder_) SceneStructureChanged();
    hasOrder_ = false;
    sortingOrder_ = 0;
  }
  struct Material {
    std::shared_ptr<Texture2D> mainTexture;  // nothing: a soft round dot / a soft strip
    Color color = Color::white();
  };
  Material& material() { return material_; }
  const Material& material() const { return material_; }
  bool SetTexturePath(std::string_view path);

  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) override;

 protected:
  int sortingOrder_ = 0;
  bool hasOrder_ = false;
  Material material_;
};

// A simple particle effect: bursts and a steady rate of round sprites that fly out, slow down, grow or
// shrink and fade. Simulated in game time, in canvas units, with its own random source (it does not
// disturb the game's seeded one).
class ParticleSystem : public RendererComponent {
  QF_COMPONENT_TYPE(ParticleSystem)
 public:
  // Small on purpose: every ball carries several effects and each merge makes a burst, where a
  // Mersenne Twister's 5 KB state took a microsecond to seed and another to fill at the first draw.
  using Random = std::minstd_rand;
  struct MinMax {
    float min = 0, max = 0;
    float Pick(Random& rng) const;
  };
  struct MainModule {
    float duration = 1;
    bool loop = false;
    bool playOnAwake = true;
    MinMax startLifetime{0.6f, 0.9f};
    MinMax startSpeed{150, 350};  // canvas units per second
    MinMax startSize{20, 40};     // canvas units
    MinMax startRotation{0, 0};   // degrees
    Color startColor = Color::white();
    Color startColor2 = Color::white();  // picked between the two per particle
    bool randomBetweenColors = false;
    float gravityModifier = 0;  // canvas units per second squared, downwards
    float drag = 1.5f;          // speed lost per second (fraction)
    bool worldSpace = true;     // particles stay where they were born when the object moves
    int maxParticles = 200;
  };
  struct Burst {
    float time = 0;
    int count = 20;
  };
  enum class Shape { Circle, Cone, Edge, Point };
  struct ShapeModule {
    Shape shape = Shape::Circle;
    float radius = 10;  // canvas units
    float angle = 25;   // cone half-angle, degrees (cone points up)
    float arc = 360;
  };

  MainModule& main() { return main_; }
  const MainModule& main() const { return main_; }
  ShapeModule& shape() { return shape_; }
  float rateOverTime = 0;
  std::vector<Burst> bursts{{0, 20}};
  float sizeOverLifetimeEnd = 0.2f;  // size factor at the end of life (1 = constant)
  float alphaOverLifetimeEnd = 0;    // alpha factor at the end of life
  bool additive = false;             // glowing blend

  void Play(bool withChildren = true);
  void Stop(bool withChildren = true, bool clear = false);
  // Freezes the effect where it is (particles stay, nothing moves or emits) until the next Play.
  void Pause(bool withChildren = true);
  bool isPaused() const { return paused_; }
  void Clear(bool withChildren = true);
  void Emit(int count);
  bool isPlaying() const { return playing_; }
  bool isEmitting() const { return playing_ && !stopping_; }
  bool IsAlive() const { return playing_ || !particles_.empty(); }
  int particleCount() const { return static_cast<int>(particles_.size()); }
  void SetSeed(uint32_t seed) { rng_.seed(seed); }

  struct Particle {
    Vector2 pos, vel;  // canvas units (world) or local units, as main().worldSpace says
    float life, age, size, rotation;
    Color color;
  };
  const std::vector<Particle>& particles() const { return particles_; }
  // Where a particle is drawn, in canvas units.
  Vector2 ParticleWorldPos(const Particle& p) const;

  // Steps the simulation by dt seconds (Update does it with the game's frame time).
  void Simulate(float dt);

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;
  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) override;

 private:
  void Spawn(int count);
  MainModule main_;
  ShapeModule shape_;
  std::vector<Particle> particles_;
  Random rng_{0x51f3u};
  float time_ = 0;
  float emitCarry_ = 0;
  size_t nextBurst_ = 0;
  bool playing_ = false, stopping_ = false;
  bool paused_ = false;
};

// A fading ribbon behind a moving object: points dropped along the object's path live `time`
// seconds; width and colour run from start to end along the ribbon.
class TrailRenderer : public RendererComponent {
  QF_COMPONENT_TYPE(TrailRenderer)
 public:
  float time = 0.35f;
  float startWidth = 40, endWidth = 0;  // canvas units
  Color startColor = Color::white();
  Color endColor{1, 1, 1, 0};
  float minVertexDistance = 4;
  bool emitting = true;
  bool additive = false;

  struct Point {
    Vector2 pos;
    double born;
  };
  const std::vector<Point>& points() const { return points_; }
  int positionCount() const { return static_cast<int>(points_.size()); }
  void Clear() { points_.clear(); }
  // Records the object's current position (LateUpdate does it each frame) and drops old points.
  void Sample();

  void OnEnable() override;
  void LateUpdate() override;
  void Describe(nlohmann::json& out) const override;
  void ApplyFields(const nlohmann::json& f, const TemplateContext& ctx) override;

 private:
  std::vector<Point> points_;
};

}  // namespace qf
