// The reference server under the game's most frequent call: 50 clients, each on its own kept-alive
// loopback connection, sending the encrypted balance sync (PUT lw/user/info) as fast as answers come.
// Reports requests per second and the 99th percentile of the request latency.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "engine/net/Crypto.h"
#include "server/GameServer.h"

namespace {

constexpr int kClients = 50;
constexpr int kRequestsPerClient = 400;  // bounded: 20,000 requests a run

std::string Seal(const qfserver::ServerOptions& o, const std::string& text) {
  return qf::crypto::Base64Encode(*qf::crypto::Aes128CbcEncrypt(o.aesKey, o.aesIv, text));
}

void BM_SyncFiftyClients(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qf-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::filesystem::path dir = tmpl;
  qfserver::ServerOptions base;
  base.port = 0;
  base.database = dir / "server.db";
  base.threads = kClients + 8;
  base.logRequests = false;
  std::string err;
  auto opt = qfserver::LoadServerFiles(base, std::string(QF_SOURCE_DIR) + "/config/quillfern.conf",
                                       std::string(QF_SOURCE_DIR) + "/server/data/config.json",
                                       std::string(QF_SOURCE_DIR) + "/assets/Resources/File", &err);
  if (!opt) {
    state.SkipWithError(err.c_str());
    return;
  }
  qfserver::GameServer server(*opt);
  if (!server.Start(&err)) {
    state.SkipWithError(err.c_str());
    return;
  }
  const int port = server.port();

  // Each client signs in as its own device first.
  std::vector<std::string> cookies(kClients);
  for (int c = 0; c < kClients; ++c) {
    httplib::Client cli("127.0.0.1", port);
    std::string id = "bench-device-" + std::to_string(c);
    auto res = cli.Post("/lw/auth", Seal(*opt, R"({"openid":")" + id + R"(","device_id":")" + id + R"("})"),
                        "application/json;charset=utf-8");
    if (!res || !res->has_header("Set-Cookie")) {
      state.SkipWithError("login failed");
      return;
    }
    cookies[c] = res->get_header_value("Set-Cookie");
  }
  std::vector<std::string> bodies;
  for (int i = 0; i < 8; ++i)
    bodies.push_back(Seal(*opt, R"({"coin":")" + std::to_string(i) + R"(","coin_today":"0","money":")" +
                                    std::to_string(i) + R"(.25","money_today":"0"})"));

  for (auto _ : state) {
    std::vector<std::vector<double>> latency(kClients);
    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        httplib::Client cli("127.0.0.1", port);
        cli.set_keep_alive(true);
        cli.set_tcp_nodelay(true);  // as libcurl does; otherwise delayed ACKs hold each body back
        cli.set_connection_timeout(2);
        cli.set_read_timeout(5);
        httplib::Headers headers{{"lang", "cn"}, {"iv", opt->aesIv}, {"Pkg-Name", "com.quillfern.puzzle"},
                                 {"Set-Cookie", cookies[c]}};
        cli.Get("/");  // connect before the clock starts
        while (!go) std::this_thread::yield();
        auto& mine = latency[c];
        mine.reserve(kRequestsPerClient);
        for (int i = 0; i < kRequestsPerClient; ++i) {
          auto t0 = std::chrono::steady_clock::now();
          auto res = cli.Put("/lw/user/info", headers, bodies[(c + i) % bodies.size()], "application/json;charset=utf-8");
          auto t1 = std::chrono::steady_clock::now();
          if (!res || res->status != 200) ++failures;
          mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto start = std::chrono::steady_clock::now();
    go = true;
    for (auto& t : clients) t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);

    std::vector<double> all;
    for (auto& l : latency) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    state.counters["requests"] = static_cast<double>(all.size());
    state.counters["failures"] = failures.load();
    state.counters["req_per_s"] = static_cast<double>(all.size()) / seconds;
    state.counters["p50_ms"] = all[all.size() / 2];
    state.counters["p99_ms"] = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  server.Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_SyncFiftyClients)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
