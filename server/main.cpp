// quillfern-server: the reference game server.
#include <pthread.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include <thread>

#include "BuildInfo.h"
#include "game/settings/BuildSettings.h"
#include "server/GameServer.h"

namespace {

// Idle connections cost a descriptor each: take as many as the system allows.
void RaiseDescriptorLimit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

const char* kHelp =
    "Usage: quillfern-server [options]\n"
    "The reference game server of Quillfern: answers the game's calls on HTTP.\n"
    "\n"
    "  --address ADDR     address to listen on (default 127.0.0.1)\n"
    "  --port N           port to listen on; 0 takes a free one (default 8765)\n"
    "  --trusted-proxy A  a balancer at address A whose X-Real-IP header names the client (repeatable)\n"
    "  --db FILE|URL      SQLite database file, made when missing (default quillfern-server.db), or a\n"
    "                     PostgreSQL connection string (postgresql://USER@HOST:PORT/DB or key=value ...)\n"
    "  --settings FILE    the game's settings file, for the AES key and IV and the ad-platform token\n"
    "                     (default: config/quillfern.conf of the source tree)\n"
    "  --config FILE      the configuration record served to the game (default: server/data/config.json)\n"
    "  --tables DIR       folder of the reward tables number1.json and number2.json\n"
    "                     (default: assets/Resources/File of the source tree)\n"
    "  --port-file FILE   write the port listened on to FILE once listening\n"
    "  --threads N        threads running calls, and PostgreSQL connections (default 8);\n"
    "                     on SQLite each also serves its share of the connections\n"
    "  --io-threads N     threads serving the connections beside them on PostgreSQL (default 4)\n"
    "  --quiet            no request log\n"
    "  --help             this text\n"
    "\n"
    "Logs one line per request (method, path, status, time) on standard error.\n";

}  // namespace

int main(int argc, char** argv) {
  qfserver::ServerOptions opt;
  std::string settings = std::string(QF_SOURCE_DIR) + "/config/quillfern.conf";
  std::string config = std::string(QF_SOURCE_DIR) + "/server/data/config.json";
  std::string tables = std::string(QF_SOURCE_DIR) + "/assets/Resources/File";
  std::string portFile;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        std::cerr << "quillfern-server: " << a << " needs a value\n";
        std::exit(2);
      }
      out = argv[++i];
    };
    auto number = [&](int& out, int lo, int hi) {
      std::string v;
      value(v);
      char* end = nullptr;
      long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || n < lo || n > hi) {
        std::cerr << "quillfern-server: " << a << " wants a number from " << lo << " to " << hi << ", not '" << v
                  << "'\n";
        std::exit(2);
      }
      out = static_cast<int>(n);
    };
    std::string db;
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (a == "--trusted-proxy") {
      std::string p;
      value(p);
      opt.trustedProxies.push_back(p);
    } else if (a == "--address") {
      value(opt.address);
    } else if (a == "--port") {
      number(opt.port, 0, 65535);
    } else if (a == "--db") {
      value(db);
      opt.database = db;
    } else if (a == "--settings") {
      value(settings);
    } else if (a == "--config") {
      value(config);
    } else if (a == "--tables") {
      value(tables);
    } else if (a == "--port-file") {
      value(portFile);
    } else if (a == "--threads") {
      number(opt.threads, 2, 1024);
    } else if (a == "--io-threads") {
      number(opt.ioThreads, 1, 256);
    } else if (a == "--quiet") {
      opt.logRequests = false;
    } else {
      std::cerr << "quillfern-server: unknown option '" << a << "' (see --help)\n";
      return 2;
    }
  }
  std::string error;
  // The same file the game reads, checked as the game checks it: a key the game would refuse is
  // refused here too, before anything starts.
  if (!BuildSettings::Parse(settings, &error)) {
    std::cerr << "quillfern-server: " << error << "\n";
    return 1;
  }
  RaiseDescriptorLimit();
  // SIGINT and SIGTERM are taken by a thread of their own, which stops the server.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  auto loaded = qfserver::LoadServerFiles(opt, settings, config, tables, &error);
  if (!loaded) {
    std::cerr << "quillfern-server: " << error << "\n";
    return 1;
  }
  qfserver::GameServer server(std::move(*loaded));
  if (!server.Bind(&error)) {
    std::cerr << "quillfern-server: " << error << "\n";
    return 1;
  }
  if (!portFile.empty()) {
    std::ofstream out(portFile + ".tmp");
    out << server.port() << "\n";
    out.close();
    std::rename((portFile + ".tmp").c_str(), portFile.c_str());
  }
  std::cerr << "quillfern-server: listening on http://" << opt.address << ":" << server.port() << "\n";
  // Joined before the server goes away: Listen returns as soon as Stop has stopped the loop, while
  // Stop may still be running on the signal thread.
  std::thread stopper([&server, stopSignals] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.Stop();
  });
  bool ok = server.Listen();
  // Wakes the signal thread if Listen ended on its own; a signal it already took makes this one moot.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return ok ? 0 : 1;
}
