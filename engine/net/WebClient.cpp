/*
 * Sends HTTP requests through libcurl and hands each answer to its callback on the thread that
 * calls Poll. Send builds a Transfer and gives it either to the client's multi handle, which Poll
 * drives, or to a process-wide worker thread, which returns it through a shared inbox. Callbacks
 * of off-frame requests stay with the client, so the worker never touches them. When a replay is
 * running no request reaches the network: Send only stores the callback and Poll answers it from
 * the recording. Ids link all these paths, and Cancel works by taking the id out of the tables.
 */
#include "engine/net/WebClient.h"

#ifndef __EMSCRIPTEN__  // the browser build has its own backend (WebClientFetch.cpp)
#include <curl/curl.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "engine/core/Engine.h"
#include "engine/net/Crypto.h"
#include "engine/replay/Replay.h"

namespace qf {

const std::string* FindHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& h : headers) {
    // The length check comes first because std::equal reads as many characters from name as the
    // header's name has.
    if (h.name.size() != name.size()) continue;
    bool same = std::equal(h.name.begin(), h.name.end(), name.begin(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    if (same) return &h.value;
  }
  return nullptr;
}

#ifndef __EMSCRIPTEN__

// Lives on the heap and must keep its address while curl uses it: the easy handle holds pointers
// to this object, its error buffer and its request body. Moving the unique_ptr is fine, since the
// object itself stays put.
struct WebClient::Transfer {
  Id id = 0;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  HttpRequest request;
  HttpResponse response;
  Done done;
  bool tooLarge = false;
  std::string setupError;  // set when the request could not be started
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // The easy handle goes first because it still refers to the header list.
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headerList) curl_slist_free_all(headerList);
  }
};

namespace {
// Where off-frame requests are performed: one thread for the process, made on first use and never
// stopped (it waits on its queue). Each client shares an inbox with it for the finished ones, which
// outlives the client when a reset drops it meanwhile.
struct OffFrameInbox {
  std::mutex mu;
  std::vector<std::unique_ptr<WebClient::Transfer>> done;
  // Size of done, written under mu but readable without it, so that a frame with nothing to
  // collect takes no lock.
  std::atomic<size_t> count{0};
};
struct OffFrameWorker {
  std::mutex mu;
  std::condition_variable wake;
  std::deque<std::pair<std::unique_ptr<WebClient::Transfer>, std::shared_ptr<OffFrameInbox>>> queue;
  bool started = false;
};
OffFrameWorker& Worker() {
  static auto* w = new OffFrameWorker();  // never destroyed: its thread may outlive main
  return *w;
}
}  // namespace

struct WebClient::Impl {
  CURLM* multi = nullptr;
  Engine::HookId hook = -1;
  // Starts at 1, which leaves 0 free to mean no request when a recorded answer lacks its id.
  Id nextId = 1;
  std::unordered_map<Id, std::unique_ptr<Transfer>> transfers;
  // These transfers also sit in the transfers table. Cancel leaves the id here, and Poll skips ids
  // it no longer finds there.
  std::vector<Id> failedAtSetup;  // answered in the next Poll, in order
  std::map<Id, Done> replayed;     // a replay's requests, answered from the recording
  // Off-frame requests: those in flight (cancelling takes the id out) and their callbacks.
  std::unordered_map<Id, Done> offFrame;
  std::shared_ptr<OffFrameInbox> inbox = std::make_shared<OffFrameInbox>();
};

namespace {

// Takes the body piece by piece. A body of exactly maxBodyBytes passes: with a limit of 4194304
// and 4194000 bytes held, a piece of 304 fits and one of 305 fails. The check runs before the
// append, so the stored body never exceeds the limit.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<WebClient::Transfer*>(user);
  const size_t n = size * count;
  if (!t->request.keepBody) return n;
  if (t->response.body.size() + n > t->request.maxBodyBytes) {
    t->tooLarge = true;
    return 0;  // stops the transfer
  }
  t->response.body.append(data, n);
  return n;
}

// Curl passes one header line per call, without a terminating zero, so the length must come from
// size and count. Returning anything but n would make curl abort the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<WebClient::Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    t->response.headers.clear();  // a new answer (after an interim one) starts over
    return n;
  }
  size_t colon = line.find(':');
  // Skips the blank line that ends the headers and lines that have no name.
  if (colon == std::string_view::npos || colon == 0) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Headers past the 200th are dropped, but the transfer goes on.
  if (t->response.headers.size() < 200) t->response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return n;
}

// Rounds to the nearest millisecond: 0.0126 seconds gives 13. Zero and negative values give 0,
// which curl reads as its default connect timeout or as no limit on the whole exchange.
long Millis(double seconds) { return seconds <= 0 ? 0 : static_cast<long>(seconds * 1000.0 + 0.5); }

// The outcome of a finished transfer in its response.
void Conclude(WebClient::Transfer& t, CURLcode code) {
  HttpResponse& res = t.response;
  // CURLE_OK means only that the exchange completed. A 404 therefore lands here, with its status
  // set and error left empty.
  if (code == CURLE_OK) {
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &res.status);
  } else {
    // When OnBody stops a transfer curl reports a mere write error, so the flag is checked first
    // to name the real cause.
    if (t.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
      res.error = "answer larger than " + std::to_string(t.request.maxBodyBytes) + " bytes";
    else
      res.error = t.errorBuffer[0] ? t.errorBuffer : curl_easy_strerror(code);
    // A failed exchange shows no partial answer, even if headers or some of the body had arrived.
    res.status = 0;
    res.body.clear();
    res.headers.clear();
  }
}

// Body of the worker thread: takes one request at a time, performs it to the end and puts it into
// the inbox of the client that sent it.
void RunOffFrame() {
  OffFrameWorker& w = Worker();
  std::unique_lock lock(w.mu);
  for (;;) {
    w.wake.wait(lock, [&] { return !w.queue.empty(); });
    auto [t, inbox] = std::move(w.queue.front());
    w.queue.pop_front();
    // Released during the transfer, which may block for its whole timeout; otherwise Send would
    // stall the main thread in QueueOffFrame.
    lock.unlock();
    if (t->setupError.empty()) Conclude(*t, curl_easy_perform(t->easy));
    else t->response.error = t->setupError;
    {
      // If the client is gone meanwhile, the answer is simply freed together with the inbox when
      // its last owner lets go.
      std::lock_guard in(inbox->mu);
      inbox->done.push_back(std::move(t));
      inbox->count.store(inbox->done.size(), std::memory_order_release);
    }
    lock.lock();
  }
}

void QueueOffFrame(std::unique_ptr<WebClient::Transfer> t, std::shared_ptr<OffFrameInbox> inbox) {
  OffFrameWorker& w = Worker();
  std::lock_guard lock(w.mu);
  // Checked under the queue's lock, so only one thread is ever started. The new thread waits for
  // that lock and then finds the request already queued.
  if (!w.started) {
    w.started = true;
    std::thread(RunOffFrame).detach();
  }
  w.queue.emplace_back(std::move(t), std::move(inbox));
  w.wake.notify_one();
}

}  // namespace

WebClient::WebClient() : impl_(std::make_unique<Impl>()) {
  static std::once_flag once;
  // Curl's global set-up is done once for the process, however many clients are made and dropped.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  impl_->multi = curl_multi_init();
  // The hook captures this, so the destructor has to remove it before anything is torn down.
  impl_->hook = Engine::Get().AddHook(Engine::Phase::Input, [this] { Poll(); });
}

// Pending callbacks are dropped without being called. Easy handles leave the multi handle before
// they are freed, and the multi handle goes last. An off-frame request still running is not waited
// for; its thread holds its own share of the inbox.
WebClient::~WebClient() {
  Engine::Get().RemoveHook(impl_->hook);
  for (auto& [id, t] : impl_->transfers)
    if (t->easy && t->setupError.empty()) curl_multi_remove_handle(impl_->multi, t->easy);
  impl_->transfers.clear();
  curl_multi_cleanup(impl_->multi);
}

namespace {

using json = nlohmann::json;

// The body is Base64 because JSON strings must be valid UTF-8 and a body may be any bytes. A
// request without a body has no "body" key, while an empty body gives an empty string. Headers and
// timeouts are not part of the line.
json RequestLine(WebClient::Id id, const HttpRequest& r) {
  json j{{"id", id}, {"method", r.method}, {"url", r.url}};
  if (r.body) j["body"] = crypto::Base64Encode(*r.body);
  return j;
}

json AnswerLine(WebClient::Id id, const HttpResponse& r) {
  json headers = json::array();
  // Pairs in an array rather than an object, so that order and repeated names survive.
  for (const auto& h : r.headers) headers.push_back({h.name, h.value});
  return json{{"id", id}, {"status", r.status}, {"error", r.error}, {"headers", std::move(headers)},
              {"body", crypto::Base64Encode(r.body)}};
}

// The inverse of AnswerLine. Missing fields take their defaults, header entries that are not pairs
// are skipped, and a body that does not decode becomes empty.
HttpResponse ResponseOf(const json& j) {
  HttpResponse r;
  r.status = j.value("status", 0L);
  r.error = j.value("error", "");
  for (const auto& h : j.value("headers", json::array()))
    if (h.is_array() && h.size() == 2) r.headers.push_back({h[0].get<std::string>(), h[1].get<std::string>()});
  r.body = crypto::Base64Decode(j.value("body", "")).value_or("");
  return r;
}

}  // namespace

WebClient::Id WebClient::Send(HttpRequest request, Done done) {
  // Taken before the replay branch, so ids count up the same way when recording and when
  // replaying; Poll matches recorded answers by them.
  const Id id0 = impl_->nextId++;
  // What goes out and what comes back are kept for a replay, which answers from them instead.
  replay::Expect("http_request", RequestLine(id0, request));
  if (replay::replaying()) {
    impl_->replayed[id0] = std::move(done);
    return id0;
  }
  // The wrapper notes the answer just before the caller's callback, which gets a mutable reference
  // and could change it. A request cancelled before its answer is collected notes nothing, as its
  // callback is gone.
  if (replay::recording())
    done = [id0, inner = std::move(done)](HttpResponse& res) {
      replay::Note("http", AnswerLine(id0, res));
      if (inner) inner(res);
    };
  auto t = std::make_unique<Transfer>();
  t->id = id0;
  t->request = std::move(request);
  t->done = std::move(done);
  // Refers to the stored request, since the parameter has been moved from. Curl keeps a pointer to
  // this body.
  const HttpRequest& r = t->request;

  CURL* e = curl_easy_init();
  t->easy = e;
  if (!e) t->setupError = "the web request facility could not start a request";
  if (e) {
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    // Any other scheme, such as file, is refused by curl. Redirects are not followed, as that
    // option stays off, so a 302 comes back as the answer itself.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for timeouts, which does not go together with transfers on
    // several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, Millis(r.connectTimeoutSeconds));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, Millis(r.timeoutSeconds));
    // Lets curl refuse an answer by its announced length, before the body is read. OnBody covers
    // answers that announce none.
    if (r.maxBodyBytes > 0) curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.maxBodyBytes));
    if (r.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
    } else if (r.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    if (r.body) {
      // With an explicit size the body may contain zero bytes. Curl does not copy the data, so the
      // request must live as long as the transfer.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body->data());
    } else if (r.method == "POST") {
      // Without this, a POST that has no body would make curl ask its read callback for data,
      // which by default reads standard input.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    }
    for (const auto& h : r.headers) {
      // Curl's form for a header with an empty value is "Name;". Writing "Name:" would remove the
      // header instead.
      std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
      t->headerList = curl_slist_append(t->headerList, line.c_str());
    }
    // No "Expect: 100-continue" round trip: the peer gets the body at once.
    t->headerList = curl_slist_append(t->headerList, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);
    // Lets Poll get from a finished easy handle back to its Transfer.
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    // An off-frame handle must stay out of the multi handle, because the worker runs it with
    // curl_easy_perform.
    if (!r.offFrame && curl_multi_add_handle(impl_->multi, e) != CURLM_OK) t->setupError = "the request could not be queued";
  }
  Id id = t->id;
  if (t->request.offFrame) {
    // The callback stays here and only the transfer goes to the worker. A set-up error travels
    // with it and is reported from there.
    impl_->offFrame[id] = std::move(t->done);
    QueueOffFrame(std::move(t), impl_->inbox);
    return id;
  }
  if (!t->setupError.empty()) impl_->failedAtSetup.push_back(id);
  impl_->transfers.emplace(id, std::move(t));
  return id;
}

void WebClient::Cancel(Id id) {
  impl_->replayed.erase(id);
  impl_->offFrame.erase(id);  // its transfer ends on its thread and is dropped unanswered
  auto it = impl_->transfers.find(id);
  if (it == impl_->transfers.end()) return;
  // A transfer that failed at set-up was never added to the multi handle and may have no easy
  // handle at all.
  if (it->second->setupError.empty()) curl_multi_remove_handle(impl_->multi, it->second->easy);
  impl_->transfers.erase(it);
}

size_t WebClient::inFlight() const {
  return impl_->transfers.size() + impl_->replayed.size() + impl_->offFrame.size();
}

void WebClient::Poll() {
  if (replay::replaying()) {
    for (const json& a : replay::Due("http")) {
      auto it = impl_->replayed.find(a.value("id", Id{0}));
      if (it == impl_->replayed.end()) continue;  // cancelled since, or never asked: the digest tells
      // Moved out and erased before the call, because the callback may call Send or Cancel and
      // change this map.
      Done done = std::move(it->second);
      impl_->replayed.erase(it);
      HttpResponse res = ResponseOf(a);
      if (done) done(res);
    }
    return;
  }
  std::vector<std::unique_ptr<Transfer>> finished;
  for (Id id : impl_->failedAtSetup) {
    auto it = impl_->transfers.find(id);
    if (it == impl_->transfers.end()) continue;
    it->second->response.error = it->second->setupError;
    finished.push_back(std::move(it->second));
    impl_->transfers.erase(it);
  }
  impl_->failedAtSetup.clear();

  if (!impl_->transfers.empty()) {
    int running = 0;
    // Does whatever can be done without waiting and returns, so a slow peer does not hold up the
    // frame.
    curl_multi_perform(impl_->multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(impl_->multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* raw = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
      // Copied before the handle is removed, since removal invalidates msg.
      CURLcode code = msg->data.result;
      curl_multi_remove_handle(impl_->multi, msg->easy_handle);
      if (!raw) continue;
      auto it = impl_->transfers.find(raw->id);
      if (it == impl_->transfers.end()) continue;
      std::unique_ptr<Transfer> t = std::move(it->second);
      impl_->transfers.erase(it);
      Conclude(*t, code);
      finished.push_back(std::move(t));
    }
  }
  // Off-frame requests that finished meanwhile: one load when there are none.
  if (impl_->inbox->count.load(std::memory_order_acquire) > 0) {
    std::vector<std::unique_ptr<Transfer>> done;
    {
      std::lock_guard lock(impl_->inbox->mu);
      // Swapping keeps the lock short. The count is reset under the same lock, so an answer added
      // just afterwards is counted anew.
      done.swap(impl_->inbox->done);
      impl_->inbox->count.store(0, std::memory_order_release);
    }
    for (auto& t : done) {
      auto it = impl_->offFrame.find(t->id);
      if (it == impl_->offFrame.end()) continue;  // cancelled
      // The callback rejoins its transfer here, so the final loop treats both kinds of request
      // alike.
      t->done = std::move(it->second);
      impl_->offFrame.erase(it);
      finished.push_back(std::move(t));
    }
  }
  // Callbacks last: they may start or cancel requests.
  for (auto& t : finished)
    if (t->done) t->done(t->response);
}

void WebClient::WaitForActivity(double seconds) {
  // Answers are already waiting for Poll, so sleeping would only delay them.
  if (!impl_->failedAtSetup.empty() || impl_->inbox->count.load(std::memory_order_acquire) > 0) return;
  if (impl_->transfers.empty()) {
    // Only off-frame requests, or none: they finish on their own thread; look again shortly.
    if (!impl_->offFrame.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(Millis(seconds), 5L)));
    return;
  }
  int numfds = 0;
  curl_multi_poll(impl_->multi, nullptr, 0, static_cast<int>(Millis(seconds)), &numfds);
}

#endif  // __EMSCRIPTEN__

}  // namespace qf
