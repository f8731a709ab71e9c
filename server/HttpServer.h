#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qfserver {

struct HttpRequest {
  std::string method, path, query, body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string peer;  // the client's address
  // The first header of that name (any case), or "".
  std::string Header(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string contentType = "application/json;charset=utf-8";
};

// What one client may hold, and for how long. An idle kept-alive connection costs a socket and a
// timer, not a thread; a request has to arrive whole within the header and body times.
struct HttpLimits {
  int ioThreads = 4;       // threads reading and writing sockets
  int workers = 8;         // threads running calls (the store's connections are theirs)
  // Calls run on the thread that serves their connection, each thread with an event loop of its
  // own: no hand-off between threads, for calls that never wait long (a local database). The
  // serving threads are then max(ioThreads, workers).
  bool inlineCalls = false;
  int backlog = 4096;
  int idleTimeoutMs = 60000;    // a kept-alive connection with no request starting
  int headerTimeoutMs = 5000;   // from the first byte of a request to the end of its header
  int bodyTimeoutMs = 10000;    // from the end of the header to the end of the body
  int writeTimeoutMs = 10000;
  size_t maxHeaderBytes = 16 * 1024;
  size_t maxBodyBytes = 64 * 1024;
  int maxConnections = 16000;
  int maxConnectionsPerAddress = 1024;
  int maxRequestsPerConnection = 10000;  // then the answer says "Connection: close"
};

// An event-driven HTTP/1.1 server on Boost.Beast: a few threads wait on every socket, calls run on
// a pool of their own, so neither idle nor slow clients hold a thread. One listener per port: a port
// in use is an error, never shared.
class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  // After each answer went out: the request, the answer (its status and headers; the body has gone
  // out with it) and the time from the request's first byte.
  using Logger = std::function<void(const HttpRequest&, const HttpResponse&, double ms)>;

  HttpServer(HttpLimits limits, Handler handler, Logger logger = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens; false with the reason (a port in use says so).
  bool Bind(const std::string& address, int port, std::string* error);
  int port() const;
  // Serves until Stop (blocking).
  void Run();
  bool running() const;
  void Stop();
  int connections() const;

  struct Impl;  // the listener and its connections (HttpServer.cpp)

 private:
  std::shared_ptr<Impl> impl_;
};

// Calls by method and exact path. A path the router does not know is a 404; a known path asked with
// another method is a 405 with the methods it takes. A method of "*" takes any.
template <class Handler>
class Router {
 public:
  void Add(std::string method, std::string path, Handler handler) {
    routes_[std::move(path)].push_back({std::move(method), std::move(handler)});
  }
  struct Match {
    const Handler* handler = nullptr;  // null: refused with `status`
    int status = 404;
    std::string allow;  // for a 405: the methods the path takes, as an "Allow" header says them
  };
  Match Find(std::string_view method, std::string_view path) const {
    Match m;
    auto it = routes_.find(std::string(path));
    if (it == routes_.end()) return m;
    for (const auto& r : it->second) {
      if (r.method == method || r.method == "*") {
        m.handler = &r.handler;
        return m;
      }
      m.allow += (m.allow.empty() ? "" : ", ") + r.method;
    }
    m.status = 405;
    return m;
  }

 private:
  struct Route {
    std::string method;
    Handler handler;
  };
  std::unordered_map<std::string, std::vector<Route>> routes_;
};

// The standard date text of an HTTP "Date" header.
std::string HttpDate(long long secondsSince1970);

}  // namespace qfserver
