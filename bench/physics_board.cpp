// One frame of a full board (40 resting balls and a few falling, through Engine::Tick with the
// components and their contact callbacks) against Box2D stepping the same bodies alone.
#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/Random.h"
#include "engine/physics/Physics2D.h"

using namespace qf;

namespace {
constexpr float kWidth = 1080, kHeight = 1600;
constexpr int kResting = 40, kFalling = 4;
constexpr float kDropY = 1500;

// Stands in for a ball's game component: looks at the other's tag and component on every contact.
class BallProbe : public Component {
  QF_COMPONENT_TYPE(BallProbe)
 public:
  static inline int64_t enters = 0, stays = 0;
  int number = 2;
  int merges = 0;
  void OnCollisionEnter2D(const Collision2D& c) override {
    ++enters;
    Look(c);
  }
  void OnCollisionStay2D(const Collision2D& c) override {
    ++stays;
    Look(c);
  }

 private:
  void Look(const Collision2D& c) {
    GameObject* other = c.gameObject();
    if (!other || !other->CompareTag("m_Sphere")) return;
    if (auto* p = other->GetComponent<BallProbe>(); p && p->number == number) ++merges;
  }
};

struct BallSpec {
  Vector2 pos;
  Vector2 vel;
  float diameter;
  float mass;
  bool awake;
};

struct Board {
  std::vector<GameObject*> falling;
  std::vector<BallSpec> specs;  // the settled state, for the Box2D-only run
};

GameObject* Wall(const char* name, Vector2 c, Vector2 size) {
  auto* go = GameObject::Create(name);
  go->setTag("Border");
  go->transform()->setPosition(c);
  go->AddComponent<BoxCollider2D>()->setSize(size);
  return go;
}

GameObject* MakeBall(int i, Vector2 pos, float d) {
  auto* go = GameObject::Create("Sphere_" + std::to_string(i));
  go->setTag("m_Sphere");
  go->transform()->setPosition(pos);
  auto* rb = go->AddComponent<Rigidbody2D>();
  rb->setMass(40 + 40 * (d - 120) / 10);
  rb->setConstraints(RigidbodyConstraints2D::FreezeRotation);
  go->AddComponent<CircleCollider2D>()->setRadius(d / 2);
  go->AddComponent<BallProbe>()->number = 1 << (1 + i % 6);
  return go;
}

float Diameter(int i) { return 120.f + 10.f * static_cast<float>(i % 11); }
Vector2 DropPoint(int k) { return {200.f + 220.f * static_cast<float>(k), kDropY}; }

Board BuildBoard() {
  Engine::Reset();
  Log::SetEcho(false);
  Wall("Floor", {kWidth / 2, 0}, {kWidth + 400, 200});
  Wall("Left", {-100, kHeight / 2}, {200, kHeight + 200});
  Wall("Right", {kWidth + 100, kHeight / 2}, {200, kHeight + 200});
  Board b;
  std::vector<GameObject*> all;
  for (int i = 0; i < kResting; ++i)
    all.push_back(MakeBall(i, {140.f + static_cast<float>(i % 7) * 135, 250.f + static_cast<float>(i / 7) * 160}, Diameter(i)));
  Engine::Get().RunSeconds(8);  // the pile settles
  for (int k = 0; k < kFalling; ++k) {
    auto* go = MakeBall(kResting + k, DropPoint(k), Diameter(k * 3));
    b.falling.push_back(go);
    all.push_back(go);
  }
  for (auto* go : all) {
    auto* rb = go->GetComponent<Rigidbody2D>();
    b.specs.push_back({Vector2(go->transform()->position()), rb->velocity(),
                       go->GetComponent<CircleCollider2D>()->radius() * 2, rb->mass(), !rb->IsSleeping()});
  }
  return b;
}

// Every 1.5 s each of the few balls goes back up and drops again, as the next drops would come in:
// there are always some falling or landing on the pile.
constexpr int kDropPeriod = 90;
int DropDue(int64_t frame) {
  int k = static_cast<int>(frame % kDropPeriod) / (kDropPeriod / kFalling);
  return frame % (kDropPeriod / kFalling) == 0 && k < kFalling ? k : -1;
}

void Respawn(std::vector<GameObject*>& falling, int64_t frame) {
  int k = DropDue(frame);
  if (k < 0) return;
  GameObject* go = falling[static_cast<size_t>(k)];
  go->transform()->setPosition(DropPoint(k));
  go->GetComponent<Rigidbody2D>()->setVelocity({0, 0});
}

void BM_BoardFrameThroughEngine(benchmark::State& state) {
  Board b = BuildBoard();
  if (state.range(0) == 0)  // the physics components alone, no game behaviour on the balls
    for (auto& root : Engine::Get().roots())
      if (auto* p = root->GetComponent<BallProbe>()) GameObject::DestroyImmediate(p);
  int64_t frame = 0;
  BallProbe::enters = BallProbe::stays = 0;
  for (auto _ : state) {
    Respawn(b.falling, frame++);
    Engine::Get().Tick();
  }
  state.counters["enters/frame"] = static_cast<double>(BallProbe::enters) / static_cast<double>(frame);
  state.counters["stays/frame"] = static_cast<double>(BallProbe::stays) / static_cast<double>(frame);
  int sleeping = 0;
  for (auto& root : Engine::Get().roots())
    if (auto* rb = root->GetComponent<Rigidbody2D>()) sleeping += rb->IsSleeping();
  state.counters["sleeping"] = sleeping;
  state.counters["contacts"] = Physics2D::touchingContactCount();
  Engine::Reset();
}
BENCHMARK(BM_BoardFrameThroughEngine)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_BoardStepBox2DAlone(benchmark::State& state) {
  Board b = BuildBoard();
  std::vector<BallSpec> specs = b.specs;
  Engine::Reset();
  constexpr float m = Physics2D::kUnitsPerMeter;
  b2World world(b2Vec2(0, -9.81f));
  auto wall = [&](Vector2 c, Vector2 size) {
    b2BodyDef def;
    def.position.Set(c.x / m, c.y / m);
    b2Body* body = world.CreateBody(&def);
    b2PolygonShape box;
    box.SetAsBox(size.x / 2 / m, size.y / 2 / m);
    body->CreateFixture(&box, 0);
  };
  wall({kWidth / 2, 0}, {kWidth + 400, 200});
  wall({-100, kHeight / 2}, {200, kHeight + 200});
  wall({kWidth + 100, kHeight / 2}, {200, kHeight + 200});
  std::vector<b2Body*> balls;
  for (const BallSpec& s : specs) {
    b2BodyDef def;
    def.type = b2_dynamicBody;
    def.position.Set(s.pos.x / m, s.pos.y / m);
    def.linearVelocity.Set(s.vel.x, s.vel.y);
    def.fixedRotation = true;
    def.awake = s.awake;
    b2Body* body = world.CreateBody(&def);
    b2CircleShape circle;
    circle.m_radius = s.diameter / 2 / m;
    b2FixtureDef fd;
    fd.shape = &circle;
    fd.density = 1;
    fd.friction = 0.4f;
    body->CreateFixture(&fd);
    b2MassData md;
    body->GetMassData(&md);
    md.mass = s.mass;
    body->SetMassData(&md);
    balls.push_back(body);
  }
  int64_t frame = 0;
  for (auto _ : state) {
    int k = DropDue(frame++);
    if (k >= 0) {
      b2Body* body = balls[static_cast<size_t>(kResting + k)];
      Vector2 p = DropPoint(k);
      body->SetTransform(b2Vec2(p.x / m, p.y / m), 0);
      body->SetLinearVelocity(b2Vec2(0, 0));
      body->SetAwake(true);
    }
    world.Step(Time::fixedDeltaTime(), Physics2D::kVelocityIterations, Physics2D::kPositionIterations);
  }
  int sleeping = 0;
  for (b2Body* body : balls) sleeping += !body->IsAwake();
  state.counters["sleeping"] = sleeping;
  state.counters["contacts"] = world.GetContactCount();
}
BENCHMARK(BM_BoardStepBox2DAlone)->Unit(benchmark::kMicrosecond);

// Console output plus the ratio of the two runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> times;
  std::set<std::string> medians;
  void ReportRuns(const std::vector<Run>& runs) override {
    // One run each, or the median of repetitions.
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      std::string key = r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
      if (r.run_type == Run::RT_Iteration && !medians.count(key)) times[key] = r.GetAdjustedRealTime();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times[key] = r.GetAdjustedRealTime();
        medians.insert(key);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};
}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto b = reporter.times.find("BM_BoardStepBox2DAlone");
  for (auto [arg, what] : {std::pair{"1", "with ball behaviours"}, std::pair{"0", "physics components only"}}) {
    auto e = reporter.times.find(std::string("BM_BoardFrameThroughEngine/") + arg);
    if (e != reporter.times.end() && b != reporter.times.end() && b->second > 0)
      std::printf("full board frame through the engine (%s) / Box2D step alone: %.2fx (%.1f us vs %.1f us)\n", what,
                  e->second / b->second, e->second, b->second);
  }
  benchmark::Shutdown();
  return 0;
}
