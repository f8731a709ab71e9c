// The browser's backend of WebClient: emscripten's fetch (XMLHttpRequest underneath). Answers
// arrive from the browser's event loop between frames; they wait here and their callbacks run in
// the next Poll, in the order they arrived, as with the desktop backend.
#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#include <emscripten/fetch.h>

#include <cstring>
#include <unordered_map>

#include "engine/core/Engine.h"
#include "engine/net/WebClient.h"

namespace qf {

// A browser sends no "Set-Cookie" request header and shows no "Set-Cookie" answer header to a
// page. The game's session travels in that header, so here it goes by a name of its own both
// ways; the reference server reads and writes both.
constexpr const char* kSessionHeader = "X-Qf-Session";

struct WebClient::Transfer {
  Id id = 0;
  emscripten_fetch_t* fetch = nullptr;
  HttpRequest request;
  HttpResponse response;
  Done done;
  std::vector<std::string> headerStore;
  std::vector<const char*> headerPtrs;
  std::string setupError;
};

struct WebClient::Impl {
  Engine::HookId hook = -1;
  Id nextId = 1;
  std::unordered_map<Id, std::unique_ptr<Transfer>> transfers;
  std::vector<Id> arrived;  // finished (or failed at set-up), in order
};

namespace {

WebClient::Impl* g_impl = nullptr;  // the one live client; fetch callbacks find their transfer by id

HttpHeaders ParseHeaders(const char* raw) {
  HttpHeaders out;
  std::string_view all(raw);
  size_t pos = 0;
  while (pos < all.size() && out.size() < 200) {
    size_t end = all.find('\n', pos);
    std::string_view line = all.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? all.size() : end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    std::string name(line.substr(0, colon));
    if (strcasecmp(name.c_str(), kSessionHeader) == 0) name = "Set-Cookie";
    out.push_back({std::move(name), std::string(value)});
  }
  return out;
}

void OnFinished(emscripten_fetch_t* f) {
  const auto id = static_cast<WebClient::Id>(reinterpret_cast<uintptr_t>(f->userData));
  auto it = g_impl ? g_impl->transfers.find(id) : decltype(g_impl->transfers.end()){};
  if (!g_impl || it == g_impl->transfers.end() || it->second->fetch != f) {
    emscripten_fetch_close(f);
    return;
  }
  WebClient::Transfer& t = *it->second;
  HttpResponse& res = t.response;
  // Status 0: no answer reached the page (no connection, refused by the browser's cross-origin
  // rules, timed out); the browser does not say which.
  if (f->status == 0) {
    res.error = f->readyState == 4 && t.request.timeoutSeconds > 0 ? "no answer (network error, refused or timed out)"
                                                                   : "no answer";
  } else if (f->numBytes > t.request.maxBodyBytes) {
    res.error = "answer larger than " + std::to_string(t.request.maxBodyBytes) + " bytes";
  } else {
    res.status = f->status;
    size_t n = emscripten_fetch_get_response_headers_length(f);
    std::string raw(n + 1, '\0');
    emscripten_fetch_get_response_headers(f, raw.data(), raw.size());
    res.headers = ParseHeaders(raw.c_str());
    if (t.request.keepBody && f->data) res.body.assign(f->data, static_cast<size_t>(f->numBytes));
  }
  // The page says when the network is down and when it is back (index.html).
  EM_ASM({ if (Module.qfNetwork) Module.qfNetwork($0 != 0); }, f->status != 0);
  t.fetch = nullptr;
  emscripten_fetch_close(f);
  g_impl->arrived.push_back(id);
}

}  // namespace

WebClient::WebClient() : impl_(std::make_unique<Impl>()) {
  g_impl = impl_.get();
  impl_->hook = Engine::Get().AddHook(Engine::Phase::Input, [this] { Poll(); });
}

WebClient::~WebClient() {
  Engine::Get().RemoveHook(impl_->hook);
  for (auto& [id, t] : impl_->transfers)
    if (t->fetch) emscripten_fetch_close(t->fetch);
  impl_->transfers.clear();
  if (g_impl == impl_.get()) g_impl = nullptr;
}

WebClient::Id WebClient::Send(HttpRequest request, Done done) {
  auto t = std::make_unique<Transfer>();
  t->id = impl_->nextId++;
  t->request = std::move(request);
  t->done = std::move(done);
  const HttpRequest& r = t->request;
  const Id id = t->id;

  if (r.url.rfind("http://", 0) != 0 && r.url.rfind("https://", 0) != 0)
    t->setupError = "not an http or https address";
  else if (r.method.empty() || r.method.size() >= sizeof(emscripten_fetch_attr_t{}.requestMethod))
    t->setupError = "bad request method";
  if (t->setupError.empty()) {
    for (const auto& h : r.headers) {
      t->headerStore.push_back(strcasecmp(h.name.c_str(), "Set-Cookie") == 0 ? kSessionHeader : h.name);
      t->headerStore.push_back(h.value);
    }
    for (const auto& s : t->headerStore) t->headerPtrs.push_back(s.c_str());
    t->headerPtrs.push_back(nullptr);

    emscripten_fetch_attr_t attr;
    emscripten_fetch_attr_init(&attr);
    std::strcpy(attr.requestMethod, r.method.c_str());
    attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
    attr.onsuccess = OnFinished;
    attr.onerror = OnFinished;
    attr.userData = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
    attr.requestHeaders = t->headerPtrs.data();
    // One limit for the whole exchange: XMLHttpRequest has no separate connect timeout.
    attr.timeoutMSecs = r.timeoutSeconds > 0 ? static_cast<unsigned long>(r.timeoutSeconds * 1000) : 0;
    if (r.body) {
      attr.requestData = r.body->data();
      attr.requestDataSize = r.body->size();
    }
    t->fetch = emscripten_fetch(&attr, r.url.c_str());
    if (!t->fetch) t->setupError = "the request could not be started";
  }
  if (!t->setupError.empty()) impl_->arrived.push_back(id);
  impl_->transfers.emplace(id, std::move(t));
  return id;
}

void WebClient::Cancel(Id id) {
  auto it = impl_->transfers.find(id);
  if (it == impl_->transfers.end()) return;
  // Closing an unfinished fetch aborts it; its callbacks no longer find the transfer.
  if (it->second->fetch) emscripten_fetch_close(it->second->fetch);
  impl_->transfers.erase(it);
}

size_t WebClient::inFlight() const { return impl_->transfers.size(); }

void WebClient::Poll() {
  std::vector<std::unique_ptr<Transfer>> finished;
  for (Id id : impl_->arrived) {
    auto it = impl_->transfers.find(id);
    if (it == impl_->transfers.end()) continue;
    if (!it->second->setupError.empty()) it->second->response.error = it->second->setupError;
    finished.push_back(std::move(it->second));
    impl_->transfers.erase(it);
  }
  impl_->arrived.clear();
  for (auto& t : finished)
    if (t->done) t->done(t->response);
}

// Nothing can wait here: answers come only when control goes back to the browser.
void WebClient::WaitForActivity(double) {}

}  // namespace qf
#endif  // __EMSCRIPTEN__
