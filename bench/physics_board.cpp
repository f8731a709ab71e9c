// One frame of the real main scene with 0 to 60 real balls (the ball template, at its depth below
// the canvas, with its images, texts, particles and trail) through Engine::Tick, against Box2D alone
// stepping a copy of the same bodies, both in this process:
//   awake    the balls may not sleep, so the solver works on every one of them each step;
//   resting  the pile has gone to sleep, as it does between drops.
// BM_FramePaired times the game's frame and Box2D's step of the copy in turn in one loop, so that
// both see the same load; the closing table is made from its figures (the two separate cases give
// the same figures one at a time, for a profile of either). This machine's speed changes for
// seconds at a time with what else runs on its host, and the game's frame slows more than Box2D in
// the slow spells: the ratio is taken per stretch of 500 frames (both medians from the same
// stretch), and the median of those is the case's ratio; `quiet_ratio` is that of the stretches
// where Box2D ran within 3% of its fastest stretch.
// The closing table gives each frame against its floor, and what a ball adds to the frame of the
// empty board against what Box2D alone spends on it.
// Merging is switched off (Config.isMerga) so the board stays the same over the run; the contact
// callbacks still run up to that check.
#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench/InGame.h"
#include "engine/physics/Physics2D.h"
#include "engine/physics/PhysicsWorld.h"
#include "engine/store/Prefs.h"
#include "game/gameplay/ClassSphere.h"

using namespace qf;

namespace {
// Up to forty balls of 2 to 16, in seven columns, fill the board to about two thirds. Fifty and
// sixty are of the two smallest numbers, 2 and 4, laid out packed from the floor (rows of seven and
// six, each row in the gaps of the one below), as a pile of them settles: dropped in plain columns,
// sixty stand in stacks that reach the lid.
constexpr int kBallCounts[] = {0, 10, 20, 30, 40, 50, 60};

struct Game {
  std::filesystem::path data;
  std::vector<ClassSphere*> balls;
  bool ok = false;
  std::string error;
  float top = 0;     // the highest ball's top, world units
  float lidGap = 0;  // from there to the lid's underside
};

int AwakeBodies(b2World& w) {
  int n = 0;
  for (b2Body* b = w.GetBodyList(); b; b = b->GetNext()) n += b->GetType() == b2_dynamicBody && b->IsAwake();
  return n;
}

int TouchingContacts(b2World& w) {
  int n = 0;
  for (b2Contact* c = w.GetContactList(); c; c = c->GetNext()) n += c->IsTouching();
  return n;
}

// Whether every ball's top stays below the lid's underside (a ball touching it loses the game).
bool BelowLid(Game& g) {
  Config* config = Config::Instance();
  float lid = config->SphereParent->TransformPoint({0, static_cast<float>(Config::kBoardLidY), 0}).y;
  float top = -1e9f;
  for (ClassSphere* b : g.balls)
    top = std::max(top, b->transform()->position().y + b->m_CircleRadius * std::fabs(b->transform()->lossyScale().y));
  g.top = top;
  g.lidGap = lid - top;
  if (top < lid) return true;
  g.error = "the pile reaches the lid (highest top at " + std::to_string(static_cast<int>(top)) + ", the lid at " +
            std::to_string(static_cast<int>(lid)) + ")";
  return false;
}

// The main scene with `balls` balls of 2 to 16 settled on the board.
Game Start(bool awake, int balls) {
  Game g;
  g.data = bench::FreshDir("board");
  if (!bench::InGameOnMainScene(g.data)) {
    g.error = "the main scene did not come up";
    return g;
  }
  Config* config = Config::Instance();
  config->isMerga = false;
  const bool packed = balls > 40;
  const int kinds = packed ? 2 : 4;
  for (int i = 0; i < balls; ++i) {
    // Seven columns over the board's inner width, rows upwards from just above the floor; packed:
    // rows of seven and six in turn, each in the gaps of the row below.
    Vector2 at{-390.f + 130.f * static_cast<float>(i % 7), -480.f + 140.f * static_cast<float>(i / 7)};
    if (packed) {
      int pair = i / 13, k = i % 13;
      bool odd = k >= 7;
      int col = odd ? k - 7 : k;
      at = {-390.f + 130.f * static_cast<float>(col) + (odd ? 65.f : 0.f),
            -520.f + 230.f * static_cast<float>(pair) + (odd ? 115.f : 0.f)};
    }
    ClassSphere* ball = config->CreateSphere(config->SphereParent.get(), 2 << (i % kinds), at, ClassSphere::Type::nomal);
    if (!ball || !ball->m_Rigidbody) {
      g.error = "no ball could be made";
      return g;
    }
    ball->m_Rigidbody->setConstraints(RigidbodyConstraints2D::FreezeRotation);  // on the board, as after a drop
    if (auto* c = ball->GetComponent<CircleCollider2D>()) c->setEnabled(true);
    g.balls.push_back(ball);
  }
  Engine::Get().RunSeconds(1);  // the bodies are made and the balls fall into a pile
  for (ClassSphere* b : g.balls)
    if (b->m_Rigidbody->body()) b->m_Rigidbody->body()->SetSleepingAllowed(!awake);
  b2World& w = PhysicsWorld::Get().world();
  for (int i = 0; i < 60 * 30 && (awake || AwakeBodies(w) > 0); ++i) Engine::Get().Tick();
  if (!BelowLid(g)) return g;
  g.ok = true;
  return g;
}

void Stop(Game& g) {
  Engine::Reset();
  Prefs::Close();
  std::filesystem::remove_all(g.data);
}

b2Shape* CopyShape(const b2Shape* s, b2PolygonShape& poly, b2CircleShape& circle, b2EdgeShape& edge, b2ChainShape& chain) {
  switch (s->GetType()) {
    case b2Shape::e_circle: circle = *static_cast<const b2CircleShape*>(s); return &circle;
    case b2Shape::e_polygon: poly = *static_cast<const b2PolygonShape*>(s); return &poly;
    case b2Shape::e_edge: edge = *static_cast<const b2EdgeShape*>(s); return &edge;
    case b2Shape::e_chain: {
      auto* c = static_cast<const b2ChainShape*>(s);
      chain.Clear();
      chain.CreateChain(c->m_vertices, c->m_count, c->m_prevVertex, c->m_nextVertex);
      return &chain;
    }
    default: return nullptr;
  }
}

// Every body, fixture, mass and joint of the engine's world in a world of its own.
std::unique_ptr<b2World> CopyWorld(b2World& src, int* joints) {
  auto dst = std::make_unique<b2World>(src.GetGravity());
  dst->SetAllowSleeping(src.GetAllowSleeping());
  dst->SetContinuousPhysics(src.GetContinuousPhysics());
  dst->SetWarmStarting(src.GetWarmStarting());
  dst->SetSubStepping(src.GetSubStepping());
  std::map<const b2Body*, b2Body*> copies;
  for (b2Body* b = src.GetBodyList(); b; b = b->GetNext()) {
    b2BodyDef def;
    def.type = b->GetType();
    def.position = b->GetPosition();
    def.angle = b->GetAngle();
    def.linearVelocity = b->GetLinearVelocity();
    def.angularVelocity = b->GetAngularVelocity();
    def.linearDamping = b->GetLinearDamping();
    def.angularDamping = b->GetAngularDamping();
    def.allowSleep = b->IsSleepingAllowed();
    def.awake = b->IsAwake();
    def.fixedRotation = b->IsFixedRotation();
    def.bullet = b->IsBullet();
    def.enabled = b->IsEnabled();
    def.gravityScale = b->GetGravityScale();
    b2Body* c = dst->CreateBody(&def);
    for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext()) {
      b2PolygonShape poly;
      b2CircleShape circle;
      b2EdgeShape edge;
      b2ChainShape chain;
      b2FixtureDef fd;
      fd.shape = CopyShape(f->GetShape(), poly, circle, edge, chain);
      if (!fd.shape) continue;
      fd.density = f->GetDensity();
      fd.friction = f->GetFriction();
      fd.restitution = f->GetRestitution();
      fd.restitutionThreshold = f->GetRestitutionThreshold();
      fd.isSensor = f->IsSensor();
      fd.filter = f->GetFilterData();
      c->CreateFixture(&fd);
    }
    if (def.type == b2_dynamicBody) {
      b2MassData md;
      b->GetMassData(&md);
      c->SetMassData(&md);
    }
    c->SetAwake(b->IsAwake());
    copies[b] = c;
  }
  *joints = 0;
  for (b2Joint* j = src.GetJointList(); j; j = j->GetNext()) {
    if (j->GetType() != e_wheelJoint) continue;  // the engine's one kind: a frozen axis
    auto* w = static_cast<b2WheelJoint*>(j);
    b2WheelJointDef def;
    def.bodyA = copies[j->GetBodyA()];
    def.bodyB = copies[j->GetBodyB()];
    def.localAnchorA = w->GetLocalAnchorA();
    def.localAnchorB = w->GetLocalAnchorB();
    def.localAxisA = w->GetLocalAxisA();
    def.stiffness = w->GetStiffness();
    def.damping = w->GetDamping();
    def.enableLimit = w->IsLimitEnabled();
    def.lowerTranslation = w->GetLowerLimit();
    def.upperTranslation = w->GetUpperLimit();
    def.enableMotor = w->IsMotorEnabled();
    def.maxMotorTorque = w->GetMaxMotorTorque();
    def.motorSpeed = w->GetMotorSpeed();
    def.collideConnected = j->GetCollideConnected();
    dst->CreateJoint(&def);
    ++*joints;
  }
  return dst;
}

void BallArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"awake", "balls"});
  for (int awake : {1, 0})
    for (int n : kBallCounts) b->Args({awake, n});
}

// A board that could not be set up skips its case, saying why.
bool SetUp(benchmark::State& state, Game& g) {
  if (g.ok) return true;
  state.SkipWithError(g.error.c_str());
  Stop(g);
  return false;
}

void BM_MainSceneFrame(benchmark::State& state) {
  Game g = Start(state.range(0) == 1, static_cast<int>(state.range(1)));
  if (!SetUp(state, g)) return;
  for (auto _ : state) Engine::Get().Tick();
  state.counters["awake_bodies"] = AwakeBodies(PhysicsWorld::Get().world());
  state.counters["contacts"] = TouchingContacts(PhysicsWorld::Get().world());
  Stop(g);
}
BENCHMARK(BM_MainSceneFrame)->Apply(BallArgs)->Unit(benchmark::kMicrosecond);

void BM_Box2DAlone(benchmark::State& state) {
  Game g = Start(state.range(0) == 1, static_cast<int>(state.range(1)));
  if (!SetUp(state, g)) return;
  int joints = 0;
  std::unique_ptr<b2World> world = CopyWorld(PhysicsWorld::Get().world(), &joints);
  Stop(g);
  for (auto _ : state)
    world->Step(Time::fixedDeltaTime(), Physics2D::kVelocityIterations, Physics2D::kPositionIterations);
  state.counters["awake_bodies"] = AwakeBodies(*world);
  state.counters["contacts"] = TouchingContacts(*world);
  state.counters["joints"] = joints;
}
BENCHMARK(BM_Box2DAlone)->Apply(BallArgs)->Unit(benchmark::kMicrosecond);

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The game's frame and Box2D alone on a copy of its bodies, one after the other in each iteration.
// The copy is made once the pile has settled and steps alongside the game's own world, which it
// does not touch; each keeps its bodies as they are (awake or asleep).
void BM_FramePaired(benchmark::State& state) {
  Game g = Start(state.range(0) == 1, static_cast<int>(state.range(1)));
  if (!SetUp(state, g)) return;
  int joints = 0;
  std::unique_ptr<b2World> world = CopyWorld(PhysicsWorld::Get().world(), &joints);
  using Clock = std::chrono::steady_clock;
  std::vector<double> game, box;
  game.reserve(1 << 16);
  box.reserve(1 << 16);
  for (auto _ : state) {
    auto t0 = Clock::now();
    Engine::Get().Tick();
    auto t1 = Clock::now();
    world->Step(Time::fixedDeltaTime(), Physics2D::kVelocityIterations, Physics2D::kPositionIterations);
    auto t2 = Clock::now();
    double gs = std::chrono::duration<double>(t1 - t0).count(), bs = std::chrono::duration<double>(t2 - t1).count();
    game.push_back(gs);
    box.push_back(bs);
    state.SetIterationTime(gs);
  }
  double gm = Median(game) * 1e6, bm = Median(box) * 1e6;
  state.counters["game_us"] = gm;
  state.counters["box2d_us"] = bm;
  // Per stretch: the game's and Box2D's medians of the same frames.
  constexpr size_t kStretch = 500;
  std::vector<double> ratios, floors;
  for (size_t k = 0; k + kStretch <= game.size(); k += kStretch) {
    double g2 = Median({game.begin() + static_cast<std::ptrdiff_t>(k), game.begin() + static_cast<std::ptrdiff_t>(k + kStretch)});
    double b2 = Median({box.begin() + static_cast<std::ptrdiff_t>(k), box.begin() + static_cast<std::ptrdiff_t>(k + kStretch)});
    if (b2 <= 0) continue;
    ratios.push_back(g2 / b2);
    floors.push_back(b2);
  }
  if (ratios.empty()) {  // a short run: the whole of it as one stretch
    ratios.push_back(bm > 0 ? gm / bm : 0);
    floors.push_back(bm);
  }
  const double fastest = *std::min_element(floors.begin(), floors.end());
  std::vector<double> quiet;
  for (size_t i = 0; i < ratios.size(); ++i)
    if (floors[i] <= fastest * 1.03) quiet.push_back(ratios[i]);
  state.counters["ratio"] = Median(ratios);
  state.counters["quiet_ratio"] = Median(quiet);
  state.counters["stretches"] = static_cast<double>(ratios.size());
  state.counters["awake_bodies"] = AwakeBodies(PhysicsWorld::Get().world());
  state.counters["box2d_awake"] = AwakeBodies(*world);
  // Still below the lid at the end: the board measured is the board set up.
  if (!BelowLid(g)) state.SkipWithError(g.error.c_str());
  state.counters["lid_gap"] = g.lidGap;
  Stop(g);
}
BENCHMARK(BM_FramePaired)->Apply(BallArgs)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Console output plus the ratio of the two runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> times;
  std::map<std::string, std::pair<double, double>> paired;  // game, Box2D (us), per run or median
  std::map<std::string, std::pair<double, double>> pairedRatio;  // ratio, quiet ratio
  std::set<std::string> medians;
  void ReportRuns(const std::vector<Run>& runs) override {
    // One run each, or the median of repetitions.
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      std::string key = r.run_name.function_name + "/" + r.run_name.args;
      if (r.run_type == Run::RT_Iteration && !medians.count(key)) times[key] = r.GetAdjustedRealTime();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times[key] = r.GetAdjustedRealTime();
        medians.insert(key);
      }
      if (r.run_name.function_name == "BM_FramePaired" && (r.run_type == Run::RT_Iteration ? !medians.count(key + "#") : r.aggregate_name == "median")) {
        auto counter = [&](const char* name) {
          auto it = r.counters.find(name);
          return it == r.counters.end() ? -1.0 : it->second.value;
        };
        paired[key] = {counter("game_us"), counter("box2d_us")};
        pairedRatio[key] = {counter("ratio"), counter("quiet_ratio")};
        if (r.run_type == Run::RT_Aggregate) medians.insert(key + "#");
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
  auto time = [&](const char* fn, int awake, int n) {
    auto it = reporter.times.find(std::string(fn) + "/awake:" + std::to_string(awake) + "/balls:" + std::to_string(n));
    return it == reporter.times.end() ? -1.0 : it->second;
  };
  // Paired figures where that case ran, else the two separate cases.
  auto pair = [&](int awake, int n) -> std::pair<double, double> {
    auto it = reporter.paired.find("BM_FramePaired/awake:" + std::to_string(awake) + "/balls:" + std::to_string(n));
    if (it != reporter.paired.end()) return it->second;
    return {time("BM_MainSceneFrame", awake, n), time("BM_Box2DAlone", awake, n)};
  };
  // The paired case's own ratios where it ran (median of its stretches, and of its quiet ones).
  auto ratios = [&](int awake, int n, double e, double b) -> std::pair<double, double> {
    auto it = reporter.pairedRatio.find("BM_FramePaired/awake:" + std::to_string(awake) + "/balls:" + std::to_string(n));
    if (it != reporter.pairedRatio.end() && it->second.first > 0) return it->second;
    double r = b > 0 ? e / b : 0;
    return {r, r};
  };
  std::printf("\n%-6s %-8s %10s %10s %7s %7s   %s\n", "balls", "", "game us", "Box2D us", "ratio", "quiet",
              "per ball over the empty board: game / Box2D alone (us)");
  for (int awake : {1, 0})
    for (int n : kBallCounts) {
      auto [e, b] = pair(awake, n);
      if (e < 0 || b < 0) continue;
      auto [ratio, quiet] = ratios(awake, n, e, b);
      std::printf("%-6d %-8s %10.2f %10.2f %6.2fx %6.2fx", n, awake ? "awake" : "resting", e, b, ratio, quiet);
      double e0 = pair(awake, 0).first;
      if (n > 0 && e0 >= 0 && b > 0)
        std::printf("   %.3f / %.3f = %.2fx", (e - e0) / n, b / n, (e - e0) / b);
      std::printf("\n");
    }
  benchmark::Shutdown();
  return 0;
}
