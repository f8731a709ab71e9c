#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Service.h"

namespace qf {

struct HttpHeader {
  std::string name, value;
};
using HttpHeaders = std::vector<HttpHeader>;

// The first header of that name, compared without regard to case; nullptr when there is none.
const std::string* FindHeader(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;              // sent in this order, after the library's own
  std::optional<std::string> body;  // nothing: no body at all
  double connectTimeoutSeconds = 10;  // 0: the library's default
  double timeoutSeconds = 15;         // the whole exchange; 0: no limit
  size_t maxBodyBytes = 4u << 20;     // a longer answer fails the request
  bool keepBody = true;               // false: the answer body is read and dropped
  // Done on the web client's own thread rather than in the frame loop's Poll: a request whose
  // connect may fail or hang again and again (a public site asked on a timer) costs the frames
  // nothing. Its callback still runs on the main thread, in a Poll after it finished.
  bool offFrame = false;
};

struct HttpResponse {
  long status = 0;          // 0 when no answer came
  std::string error;        // not empty when the exchange failed (no connection, timeout, cut off)
  HttpHeaders headers;      // of the final answer, in the order received
  std::string body;
  bool failed() const { return !error.empty(); }
};

// Web requests over libcurl's multi interface, driven from the frame loop: each frame's input phase
// moves every transfer on and runs the callbacks of the finished ones on the main thread, in the
// order they finished. Several requests may be in flight. Requests marked `offFrame` run one at a
// time on a thread of their own instead; only their callbacks come back to the frame loop.
class WebClient : public Service<WebClient> {
  friend class Service<WebClient>;

 public:
  using Id = uint64_t;
  using Done = std::function<void(HttpResponse&)>;

  // Starts the request; `done` runs exactly once in a later Poll, unless the request is cancelled.
  // A request that cannot even be set up (bad URL) fails in the next Poll, never synchronously.
  Id Send(HttpRequest request, Done done);
  // Stops a request in flight; its callback is not called. Unknown ids are ignored.
  void Cancel(Id id);
  size_t inFlight() const;

  // Moves every transfer on; calls the callbacks of finished requests. Runs each frame.
  void Poll();
  // Sleeps until a transfer has socket activity or `seconds` (real time) have passed; for tests and
  // tools that wait on the network without a frame loop.
  void WaitForActivity(double seconds);

  ~WebClient();

  struct Transfer;  // one request in flight (internal)
  struct Impl;      // the backend's state (internal)

 private:
  WebClient();
  std::unique_ptr<Impl> impl_;
};

}  // namespace qf
