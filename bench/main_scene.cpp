// The main scene's costs:
//   BM_Merge             one merge with its saves and events (the survivor's doubling, the absorbed
//                        ball's removal, the squash and burst, the score, experience and lifetime
//                        counter written to disk, the labels, and the merge-done handler), as the
//                        median and 99th percentile and their share of a 60 fps frame;
//   BM_MergeSavedBoard   the same with thirty balls in the saved record, as after a restart;
//   BM_MergeBatch        the worst frame of the real loop while five queued merges run, one a frame,
//                        against the worst frame of the same balls in unequal pairs;
//   BM_ColdStart         a fresh process up to the first drawn frame of the main scene, against the
//                        same process started and ended at once (what the scene adds, as a ratio);
//                        on a fresh data directory (first launch) and again on the same one;
//   BM_PeakMemory        peak resident memory of a two-minute headless bot run, against a one-frame
//                        run of the same program, and the bot's game seconds per wall second.
//   BM_AutoplayRate      game seconds of a ten-minute headless bot run per wall second.
// The data directories lie below the build tree, on the disk the game writes to.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/InGame.h"
#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/physics/Rigidbody2D.h"
#include "engine/store/Prefs.h"
#include "game/data/DataManager.h"
#include "game/startup/AppOptions.h"
#include "game/startup/StartScene.h"
#include "game/gameplay/ClassSphere.h"
#include "game/gameplay/Config.h"
#include "game/gameplay/ObjectPool.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path Binary() { return fs::path(QF_BINARY_DIR) / "quillfern"; }
fs::path Settings() { return fs::path(QF_SOURCE_DIR) / "config" / "quillfern.conf"; }

using bench::FreshDir;
using bench::InGameOnMainScene;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(std::min<double>(v.size() - 1, p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

ClassSphere* Ball(float num, float x) {
  Config* c = Config::Instance();
  ClassSphere* b = c->CreateSphere(c->SphereParent.get(), num, {x, -500}, ClassSphere::Type::nomal);
  if (b && b->m_Rigidbody) b->m_Rigidbody->setConstraints(qf::RigidbodyConstraints2D::FreezeAll);
  return b;
}

}  // namespace

// `savedBalls`: balls in the saved record (the board of the last pause or quit, which every save
// of the record writes again until the next one).
static void MergeCase(benchmark::State& state, int savedBalls) {
  fs::path data = FreshDir("merge");
  if (!InGameOnMainScene(data)) {
    state.SkipWithError("the main scene did not come up");
    return;
  }
  Config* config = Config::Instance();
  if (savedBalls > 0) {
    std::vector<SphereInfo> balls;
    // Places as the board keeps them: floats, which read as long decimals when widened.
    for (int i = 0; i < savedBalls; ++i)
      balls.push_back({1000 + i,
                       {static_cast<double>(static_cast<float>(i % 6) * 151.37f - 375.3f),
                        static_cast<double>(static_cast<float>(i / 6) * 117.91f - 640.7f)},
                       static_cast<double>(2 << (i % 8))});
    DataManager::setSphereInfo(balls);
  }
  std::vector<double> us, cpu;
  auto threadCpuUs = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
  };
  for (auto _ : state) {
    state.PauseTiming();
    if (DataManager::getExp() >= 40) DataManager::setExp(0);  // no level-up dialog in the way
    ClassSphere* older = Ball(8, -300);
    ClassSphere* later = Ball(8, 300);
    state.ResumeTiming();
    auto t0 = Clock::now();
    double c0 = threadCpuUs();
    later->RefreshSphere(older);
    config->QQMergaDone.Invoke();
    double c1 = threadCpuUs();
    auto t1 = Clock::now();
    state.PauseTiming();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    cpu.push_back(c1 - c0);
    qf::GameObject::DestroyImmediate(later->gameObject());
    qf::Engine::Get().Tick();  // the absorbed ball goes at the end of the frame
    state.ResumeTiming();
  }
  double med = Percentile(us, 0.5), p99 = Percentile(us, 0.99);
  state.counters["median_us"] = med;
  state.counters["p99_us"] = p99;
  state.counters["p99_frame_share"] = p99 / (1e6 / 60);
  // The game's own work, apart from waits for the disk and for a shared machine's cores.
  state.counters["cpu_median_us"] = Percentile(cpu, 0.5);
  qf::Engine::Reset();
  qf::Prefs::Close();
  fs::remove_all(data);
}
static void BM_Merge(benchmark::State& state) { MergeCase(state, 0); }
BENCHMARK(BM_Merge)->Iterations(400)->Unit(benchmark::kMicrosecond);
static void BM_MergeSavedBoard(benchmark::State& state) { MergeCase(state, 30); }
BENCHMARK(BM_MergeSavedBoard)->Iterations(400)->Unit(benchmark::kMicrosecond);

// Frames of the real loop around merges: five pairs of equal balls queued for merging at once (as
// their contacts queue them), run one per frame as the board runs them, against the same ten balls
// in unequal pairs over as many frames. The worst frame of each batch, as the median over batches.
static void BM_MergeBatch(benchmark::State& state) {
  fs::path data = FreshDir("batch");
  if (!InGameOnMainScene(data)) {
    state.SkipWithError("the main scene did not come up");
    return;
  }
  Config* config = Config::Instance();
  ObjectPool* pool = ObjectPool::Instance();
  auto frameMs = [] {
    auto t0 = Clock::now();
    qf::Engine::Get().Tick();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  std::vector<double> worstMerge, worstPlain, allMerge;
  int mergedFrames = 0;
  for (auto _ : state) {
    for (bool merging : {true, false}) {
      if (DataManager::getExp() >= 30) DataManager::setExp(0);  // no level-up dialog in the way
      std::vector<qf::Ref<ClassSphere>> balls;  // empty once merged away
      for (int pair = 0; pair < 5; ++pair) {
        float num = static_cast<float>(2 << pair);
        ClassSphere* older = Ball(num, -400.f + 200.f * static_cast<float>(pair));
        ClassSphere* later = Ball(merging ? num : num * 4, -400.f + 200.f * static_cast<float>(pair));
        balls.insert(balls.end(), {older, later});
        if (merging) pool->MergeEvents.emplace_back(later, older);
      }
      double worst = 0;
      int frames = 0;
      // Five merges, each waiting for the one before it to finish its flourish.
      for (; frames < 600 && (frames < 120 || !pool->MergeEvents.empty() || !pool->Cando); ++frames) {
        double ms = frameMs();
        worst = std::max(worst, ms);
        if (merging) allMerge.push_back(ms);
      }
      if (merging) mergedFrames = frames;
      (merging ? worstMerge : worstPlain).push_back(worst);
      for (auto& b : balls)
        if (b && !b->gameObject()->IsPendingDestroy()) qf::GameObject::DestroyImmediate(b->gameObject());
      config->mList.clear();
      qf::Engine::Get().Tick();
    }
  }
  double wm = Percentile(worstMerge, 0.5), wp = Percentile(worstPlain, 0.5);
  state.counters["worst_merge_frame_ms"] = wm;
  state.counters["worst_plain_frame_ms"] = wp;
  state.counters["worst_ratio"] = wp > 0 ? wm / wp : 0;
  state.counters["merge_batch_frame_p50_ms"] = Percentile(allMerge, 0.5);
  state.counters["frames_per_batch"] = mergedFrames;
  qf::Engine::Reset();
  qf::Prefs::Close();
  fs::remove_all(data);
}
BENCHMARK(BM_MergeBatch)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {

struct Child {
  pid_t pid = -1;
  int in = -1, out = -1;
};

Child Spawn(const std::vector<std::string>& args, bool pipes) {
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1};
  if (pipes && (::pipe(inPipe) != 0 || ::pipe(outPipe) != 0)) std::abort();
  Child c;
  c.pid = ::fork();
  if (c.pid == 0) {
    if (pipes) {
      ::dup2(inPipe[0], 0);
      ::dup2(outPipe[1], 1);
      ::close(inPipe[1]);
      ::close(outPipe[0]);
    }
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    if (!pipes) ::dup2(devnull, 1);
    std::vector<char*> argv;
    std::string bin = Binary().string();
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  if (pipes) {
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    c.in = inPipe[1];
    c.out = outPipe[0];
  }
  return c;
}

std::string Ask(Child& c, const std::string& line) {
  std::string l = line + "\n";
  if (::write(c.in, l.data(), l.size()) < 0) return "";
  std::string answer;
  char ch;
  while (::read(c.out, &ch, 1) == 1 && ch != '\n') answer += ch;
  return answer;
}

int WaitFor(Child& c, rusage* usage) {
  int status = 0;
  ::wait4(c.pid, &status, 0, usage);
  if (c.in >= 0) ::close(c.in);
  if (c.out >= 0) ::close(c.out);
  return status;
}

std::vector<std::string> Base(const fs::path& data) {
  return {"--headless", "--data-dir", data.string(), "--settings", Settings().string()};
}

}  // namespace

namespace {
// Starts the game on `data` and asks for frames until the main scene has its waiting ball, then
// draws that frame and quits. Milliseconds from the start, or a negative value if it never came.
double ToFirstMainFrame(const fs::path& data) {
  auto args = Base(data);
  args.push_back("--drive");
  fs::path shot = data / "first.png";
  auto t0 = Clock::now();
  Child g = Spawn(args, true);
  bool up = false;
  for (int i = 0; i < 600 && !up; ++i) {
    auto a = nlohmann::json::parse(Ask(g, R"({"cmd":"board"})"), nullptr, false);
    up = a.is_object() && a.value("ok", false) && a.contains("waiting") && !a["waiting"].is_null();
    if (!up) Ask(g, R"({"cmd":"frames","n":1})");
  }
  Ask(g, nlohmann::json{{"cmd", "screenshot"}, {"file", shot.string()}}.dump());
  Ask(g, R"({"cmd":"quit"})");
  WaitFor(g, nullptr);
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  return up ? ms : -1;
}
}  // namespace

static void BM_ColdStart(benchmark::State& state) {
  std::vector<double> scene, later, bare;
  for (auto _ : state) {
    // Started and ended at once: the program's own start-up and shut-down.
    fs::path d0 = FreshDir("bare");
    auto args = Base(d0);
    args.insert(args.end(), {"--frames", "1"});
    auto t0 = Clock::now();
    Child b = Spawn(args, false);
    WaitFor(b, nullptr);
    bare.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    fs::remove_all(d0);

    // Up to the first drawn frame of the main scene, and ended: a first launch on a fresh data
    // directory, then a later launch on the same one (what it kept from the first).
    fs::path d1 = FreshDir("cold");
    double first = ToFirstMainFrame(d1);
    double again = ToFirstMainFrame(d1);
    if (first < 0 || again < 0) state.SkipWithError("the main scene did not come up");
    scene.push_back(first);
    later.push_back(again);
    fs::remove_all(d1);
  }
  double s = Percentile(scene, 0.5), b = Percentile(bare, 0.5);
  state.counters["to_first_main_frame_ms"] = s;
  state.counters["later_start_ms"] = Percentile(later, 0.5);
  state.counters["bare_start_ms"] = b;
  state.counters["ratio_to_bare"] = b > 0 ? s / b : 0;
}
BENCHMARK(BM_ColdStart)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_PeakMemory(benchmark::State& state) {
  long peak = 0, bare = 0;
  double wall = 0;
  for (auto _ : state) {
    fs::path d0 = FreshDir("membare");
    auto args = Base(d0);
    args.insert(args.end(), {"--frames", "1"});
    rusage ru{};
    Child b = Spawn(args, false);
    WaitFor(b, &ru);
    bare = ru.ru_maxrss;
    fs::remove_all(d0);

    fs::path d1 = FreshDir("mem");
    args = Base(d1);
    args.insert(args.end(), {"--autoplay", "120", "--seed", "7"});
    auto t0 = Clock::now();
    Child g = Spawn(args, false);
    WaitFor(g, &ru);
    wall = std::chrono::duration<double>(Clock::now() - t0).count();
    peak = ru.ru_maxrss;
    fs::remove_all(d1);
  }
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
  state.counters["one_frame_MB"] = static_cast<double>(bare) / 1024.0;
  state.counters["game_s_per_wall_s"] = wall > 0 ? 120 / wall : 0;
  state.counters["ratio_to_one_frame"] = bare > 0 ? static_cast<double>(peak) / static_cast<double>(bare) : 0;
}
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Game seconds of a headless ten-minute bot run per wall second, start-up included, on a fresh
// data directory and again on the same one.
static void BM_AutoplayRate(benchmark::State& state) {
  constexpr double kSeconds = 600;
  double rate[2] = {0, 0}, cpuRate[2] = {0, 0};
  for (auto _ : state) {
    fs::path d = FreshDir("auto");
    auto args = Base(d);
    args.insert(args.end(), {"--autoplay", "600", "--seed", "7"});
    for (int run = 0; run < 2; ++run) {
      rusage ru{};
      auto t0 = Clock::now();
      Child g = Spawn(args, false);
      WaitFor(g, &ru);
      double wall = std::chrono::duration<double>(Clock::now() - t0).count();
      double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
      rate[run] = wall > 0 ? kSeconds / wall : 0;
      cpuRate[run] = cpu > 0 ? kSeconds / cpu : 0;
    }
    fs::remove_all(d);
  }
  state.counters["game_s_per_wall_s"] = rate[0];
  state.counters["later_run_game_s_per_wall_s"] = rate[1];
  // Per second of the program's own CPU time, which a busy machine does not change.
  state.counters["game_s_per_cpu_s"] = cpuRate[0];
  state.counters["later_run_game_s_per_cpu_s"] = cpuRate[1];
}
BENCHMARK(BM_AutoplayRate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
