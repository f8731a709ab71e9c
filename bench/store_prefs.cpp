#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/store/Prefs.h"

namespace {

// A fresh store in a temporary directory for one benchmark.
class BenchStore {
 public:
  BenchStore() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qf-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) dir_ = tmpl;
    std::string err;
    qf::Prefs::Open(dir_ / "prefs.sqlite3", &err);
  }
  ~BenchStore() {
    qf::Prefs::Close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
};

// The game writes a counter or the balance on most player actions; each write is one commit.
void BM_PrefsSetInt(benchmark::State& state) {
  BenchStore store;
  int i = 0;
  for (auto _ : state) qf::Prefs::SetInt("key_current_money", ++i);
}
BENCHMARK(BM_PrefsSetInt);

void BM_PrefsSetString(benchmark::State& state) {
  BenchStore store;
  std::string v(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) qf::Prefs::SetString("key_config", v);
}
BENCHMARK(BM_PrefsSetString)->Arg(16)->Arg(4096);

// Analytics rebuilds its super properties from several reads per event.
void BM_PrefsGetInt(benchmark::State& state) {
  BenchStore store;
  for (int k = 0; k < 100; ++k) qf::Prefs::SetInt("k" + std::to_string(k), k);
  int sum = 0;
  for (auto _ : state) benchmark::DoNotOptimize(sum += qf::Prefs::GetInt("k42"));
}
BENCHMARK(BM_PrefsGetInt);

}  // namespace

BENCHMARK_MAIN();
