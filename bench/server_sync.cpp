// The reference server under the game's most frequent call, the encrypted balance sync
// (PUT lw/user/info), from N clients on kept-alive loopback connections, each sending as fast as
// answers come; beside it, in the same run, the floor: a bare cpp-httplib server answering the
// same requests with a fixed body. Also syncs that each write, the sync while 2,000 idle and 200
// dripping connections are held open, and (QF_BENCH_PG set to a PostgreSQL connection string)
// the PostgreSQL store.
// Reports requests per second, the share of the floor's, the 50th and 99th percentiles, and the
// process's CPU time per request.
#include <benchmark/benchmark.h>
// The floor listens with the backlog the server uses: httplib's default of 5 makes 200 clients that
// connect at once wait for SYN retries, a floor that measures the kernel's retry time.
#define CPPHTTPLIB_LISTEN_BACKLOG 4096
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "engine/net/Crypto.h"
#include "server/GameServer.h"

namespace {

constexpr int kRequests = 20000;  // bounded: per run, spread over the clients

std::string Seal(const qfserver::ServerOptions& o, const std::string& text) {
  return qf::crypto::Base64Encode(*qf::crypto::Aes128CbcEncrypt(o.aesKey, o.aesIv, text));
}

void RaiseDescriptorLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "qf-bench-XXXXXX").string();
    if (::mkdtemp(t.data())) path = t;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

std::optional<qfserver::ServerOptions> Options(const std::string& database, std::string* err) {
  qfserver::ServerOptions base;
  base.port = 0;
  base.database = database;
  base.threads = std::getenv("QF_BENCH_WORKERS") ? std::atoi(std::getenv("QF_BENCH_WORKERS")) : 8;
  base.ioThreads = 4;
  base.logRequests = false;
  auto o = qfserver::LoadServerFiles(base, std::string(QF_SOURCE_DIR) + "/config/quillfern.conf",
                                   std::string(QF_SOURCE_DIR) + "/server/data/config.json",
                                   std::string(QF_SOURCE_DIR) + "/assets/Resources/File", err);
  // The clients all sign in from loopback at once, over and over in one run.
  if (o) o->loginsPerMinutePerAddress = 0;
  return o;
}

// Runs `clients` clients against the ports (client c uses ports[c % n]) and fills the counters.
void Drive(benchmark::State& state, const std::vector<int>& ports, int clients,
           const std::vector<std::string>& cookies, const std::vector<std::string>& bodies, const std::string& iv) {
  const int perClient = kRequests / clients;
  std::vector<std::vector<double>> latency(static_cast<size_t>(clients));
  std::atomic<int> failures{0};
  std::atomic<bool> go{false};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", ports[static_cast<size_t>(c) % ports.size()]);
      cli.set_keep_alive(true);
      cli.set_tcp_nodelay(true);  // as libcurl does; otherwise delayed ACKs hold each body back
      cli.set_connection_timeout(5);
      cli.set_read_timeout(10);
      httplib::Headers headers{{"lang", "cn"}, {"iv", iv}, {"Pkg-Name", "com.quillfern.puzzle"},
                               {"Set-Cookie", cookies[static_cast<size_t>(c) % cookies.size()]}};
      cli.Get("/");  // connect before the clock starts
      ++ready;
      while (!go) std::this_thread::yield();
      auto& mine = latency[static_cast<size_t>(c)];
      mine.reserve(static_cast<size_t>(perClient));
      for (int i = 0; i < perClient; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        auto res = cli.Put("/lw/user/info", headers, bodies[static_cast<size_t>(c + i) % bodies.size()],
                           "application/json;charset=utf-8");
        auto t1 = std::chrono::steady_clock::now();
        if (!res || res->status != 200) ++failures;
        mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      }
    });
  }
  for (int i = 0; i < 2000 && ready < clients; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto cpu = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  const double cpu0 = cpu();
  auto start = std::chrono::steady_clock::now();
  go = true;
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpuUs = cpu() - cpu0;
  state.SetIterationTime(seconds);
  std::vector<double> all;
  for (auto& l : latency) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  state.counters["failures"] = failures.load();
  state.counters["req_per_s"] = static_cast<double>(all.size()) / seconds;
  // CPU of the whole process (clients and server) per request: less at the mercy of the machine's
  // load than the rate; the server's cost is its figure less the floor's.
  state.counters["cpu_us_per_req"] = cpuUs / static_cast<double>(all.size());
  state.counters["p50_ms"] = all[all.size() / 2];
  state.counters["p99_ms"] = all[std::min(all.size() - 1, all.size() * 99 / 100)];
}

// The floor's rate of each repetition per client count; the server's share is of their median, as
// the server's own figure is a median.
std::map<int, std::vector<double>>& FloorRates() {
  static std::map<int, std::vector<double>> m;
  return m;
}

void BM_Floor(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  httplib::Server floor;
  floor.new_task_queue = [clients] { return new httplib::ThreadPool(static_cast<size_t>(clients + 8)); };
  floor.set_keep_alive_max_count(100000);
  floor.set_keep_alive_timeout(60);  // as the server: clients that connected early stay connected
  floor.set_tcp_nodelay(true);
  const std::string fixed = std::string(120, 'A');
  floor.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  floor.Put("/lw/user/info", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(fixed, "text/plain;charset=utf-8");
  });
  int port = floor.bind_to_any_port("127.0.0.1");
  std::thread t([&] { floor.listen_after_bind(); });
  while (!floor.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<std::string> bodies{std::string(108, 'B')};
  for (auto _ : state) Drive(state, {port}, clients, {"qfsid=0"}, bodies, "0");
  FloorRates()[clients].push_back(state.counters["req_per_s"]);
  floor.stop();
  t.join();
}

struct Cluster {
  std::vector<std::unique_ptr<qfserver::GameServer>> nodes;
  std::vector<int> ports;
  qfserver::ServerOptions opt;
};

// `nodes` servers on one database, each client signed in as its own device. The syncs claim what
// the ledger can hold (after the first few, which credit, nothing changes: a read), or with
// `writes` more money than it holds, so that every sync counts an anomaly (a write).
bool StartNodes(benchmark::State& state, const std::string& database, int nodes, int clients, Cluster* out,
                std::vector<std::string>* cookies, std::vector<std::string>* bodies, bool writes = false) {
  std::string err;
  auto opt = Options(database, &err);
  if (!opt) return state.SkipWithError(err.c_str()), false;
  out->opt = *opt;
  for (int n = 0; n < nodes; ++n) {
    out->nodes.push_back(std::make_unique<qfserver::GameServer>(*opt));
    if (!out->nodes.back()->Start(&err)) return state.SkipWithError(err.c_str()), false;
    out->ports.push_back(out->nodes.back()->port());
  }
  for (int c = 0; c < clients; ++c) {
    httplib::Client cli("127.0.0.1", out->ports[static_cast<size_t>(c) % out->ports.size()]);
    std::string id = "bench-device-" + std::to_string(c);
    auto res = cli.Post("/lw/auth", Seal(*opt, R"({"openid":")" + id + R"(","device_id":")" + id + R"("})"),
                        "application/json;charset=utf-8");
    if (!res || !res->has_header("Set-Cookie")) return state.SkipWithError("login failed"), false;
    cookies->push_back(res->get_header_value("Set-Cookie"));
  }
  for (int i = 0; i < 8; ++i)
    bodies->push_back(Seal(*opt, R"({"coin":")" + std::to_string(i) + R"(","coin_today":"0","money":")" +
                                     std::to_string(writes ? 9000 + i : i) + R"(.25","money_today":"0"})"));
  return true;
}

void ShareOfFloor(benchmark::State& state, int clients) {
  auto f = FloorRates().find(clients);
  if (f == FloorRates().end() || f->second.empty()) return;
  std::vector<double> r = f->second;
  std::sort(r.begin(), r.end());
  const size_t n = r.size();
  const double median = n % 2 != 0 ? r[n / 2] : (r[n / 2 - 1] + r[n / 2]) / 2;
  if (median > 0) state.counters["of_floor"] = state.counters["req_per_s"] / median;
}

void BM_SyncSqlite(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  TempDir dir;
  Cluster cl;
  std::vector<std::string> cookies, bodies;
  if (!StartNodes(state, (dir.path / "server.db").string(), 1, clients, &cl, &cookies, &bodies)) return;
  for (auto _ : state) Drive(state, cl.ports, clients, cookies, bodies, cl.opt.aesIv);
  ShareOfFloor(state, clients);
}

// Every sync a write transaction: the cost of the ones that change the ledger.
void BM_SyncSqliteWrites(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  TempDir dir;
  Cluster cl;
  std::vector<std::string> cookies, bodies;
  if (!StartNodes(state, (dir.path / "server.db").string(), 1, clients, &cl, &cookies, &bodies, true)) return;
  for (auto _ : state) Drive(state, cl.ports, clients, cookies, bodies, cl.opt.aesIv);
  ShareOfFloor(state, clients);
}

// A loopback connection from 127.0.0.X that sends nothing (or drips).
int Connect(const std::string& from, int port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(port));
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      ::connect(s, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    if (s >= 0) ::close(s);
    return -1;
  }
  return s;
}

void BM_SyncUnderAttack(benchmark::State& state) {
  RaiseDescriptorLimit();
  const int clients = static_cast<int>(state.range(0));
  TempDir dir;
  Cluster cl;
  std::vector<std::string> cookies, bodies;
  if (!StartNodes(state, (dir.path / "server.db").string(), 1, clients, &cl, &cookies, &bodies)) return;
  std::vector<int> idle, drip;
  for (int i = 0; i < 2000; ++i) idle.push_back(Connect("127.0.0." + std::to_string(2 + i % 4), cl.ports[0]));
  for (int i = 0; i < 200; ++i) drip.push_back(Connect("127.0.0.6", cl.ports[0]));
  if (std::count(idle.begin(), idle.end(), -1) + std::count(drip.begin(), drip.end(), -1) > 0)
    return state.SkipWithError("could not open the attacking connections");
  std::atomic<bool> done{false};
  std::thread dripper([&] {
    const std::string request = "PUT /lw/user/info HTTP/1.1\r\nHost: x\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    for (size_t i = 0; i < 60 && !done; ++i) {  // one byte every 500 ms, for at most 30 s
      for (int s : drip) ::send(s, &request[i % request.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      for (int w = 0; w < 10 && !done; ++w) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  for (auto _ : state) Drive(state, cl.ports, clients, cookies, bodies, cl.opt.aesIv);
  done = true;
  dripper.join();
  int open = 0;
  for (int s : idle) {
    char c;
    open += ::recv(s, &c, 1, MSG_DONTWAIT) < 0 ? 1 : 0;
    ::close(s);
  }
  for (int s : drip) ::close(s);
  state.counters["idle_still_open"] = open;
  ShareOfFloor(state, clients);
}

// PostgreSQL: one node, then three nodes on the same database (clients spread over them).
void BM_SyncPostgres(benchmark::State& state) {
  const char* pg = std::getenv("QF_BENCH_PG");
  if (!pg || !*pg) return state.SkipWithError("QF_BENCH_PG (a PostgreSQL connection string) is not set");
  const int nodes = static_cast<int>(state.range(0)), clients = static_cast<int>(state.range(1));
  Cluster cl;
  std::vector<std::string> cookies, bodies;
  if (!StartNodes(state, pg, nodes, clients, &cl, &cookies, &bodies)) return;
  for (auto _ : state) Drive(state, cl.ports, clients, cookies, bodies, cl.opt.aesIv);
  ShareOfFloor(state, clients);
}

BENCHMARK(BM_Floor)->Arg(50)->Arg(200)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncSqlite)->Arg(50)->Arg(200)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncSqliteWrites)->Arg(50)->Arg(200)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncUnderAttack)->Arg(50)->Arg(200)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncPostgres)
    ->Args({1, 50})->Args({1, 200})->Args({3, 50})->Args({3, 200})
    ->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
