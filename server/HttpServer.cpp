/*
 * Accepts TCP connections, reads HTTP/1.1 requests from them with Boost.Beast, hands each to a
 * handler and writes back its answer. The accept loop counts a connection against the caps and
 * gives it to a session, which goes round waiting, reading header and body, dispatching and
 * writing until it closes. Each pending operation holds a shared pointer to its session, so a
 * session with nothing pending is destroyed and gives its count back. Calls run either on a worker
 * pool or, inline, on the event loop that owns the connection. Bind has to succeed before Run,
 * which blocks until Stop.
 */
#include "server/HttpServer.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <strings.h>
#include <thread>
#include <unordered_map>

namespace qfserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// An absent header and one sent empty both read as "".
std::string HttpRequest::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  return "";
}

// Second 0 gives "Thu, 01 Jan 1970 00:00:00 GMT". strftime takes the day and month names from the
// process's locale, so the English names need the "C" one.
std::string HttpDate(long long secondsSince1970) {
  std::time_t t = static_cast<std::time_t>(secondsSince1970);
  std::tm g{};
  gmtime_r(&t, &g);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &g);
  return buf;
}

namespace {

// The date header of this second, formatted once a second per serving thread.
const std::string& DateNow() {
  // Being thread_local, the pair needs no lock; -1 makes a thread's first call format the text.
  // The returned reference is overwritten when a later call on the same thread meets a new second.
  thread_local std::time_t shown = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != shown) {
    shown = now;
    text = HttpDate(now);
  }
  return text;
}

// The message goes in without JSON escaping, so it must hold no quotes, backslashes or control
// characters.
std::string Envelope(int code, const std::string& msg) {
  return "{\"msg\":\"" + msg + "\",\"code\":" + std::to_string(code) + ",\"data\":null}";
}

}  // namespace

struct HttpServer::Impl {
  HttpLimits lim;
  // Called from several serving or worker threads at once, so it has to bear concurrent calls.
  Handler handler;
  Logger logger;
  // Counted per address; declared before the io_context so that sessions destroyed with it still
  // find them.
  std::mutex countMu;
  std::unordered_map<std::string, int> perAddress;
  std::atomic<int> total{0};
  std::atomic<bool> running{false}, stopped{false};
  int port = 0;
  // With calls inline: the event loops of the other serving threads (ioc serves too), connections
  // dealt to them in turn. Declared before ioc, so that they outlive it: an accept still pending
  // in ioc holds a socket of one of them.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
  // Used only with inline calls, where a single thread runs ioc and its accepts, so it needs no
  // lock.
  size_t nextLoop = 0;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  asio::steady_timer retry{ioc};
  std::optional<asio::thread_pool> workers;

  explicit Impl(HttpLimits l) : lim(l) {
    if (!lim.inlineCalls) return;
    // Starts at 1 because ioc is the first loop: with ioThreads 4 and workers 8 this makes 7
    // loops, 8 with ioc. The work guards keep a loop's run() from returning while it has no
    // connection.
    for (int i = 1; i < std::max(lim.ioThreads, lim.workers); ++i) {
      loops.push_back(std::make_unique<asio::io_context>(1));
      keepRunning.push_back(asio::make_work_guard(*loops.back()));
    }
  }
  asio::any_io_executor LoopForNext() {
    // Several threads run ioc in this mode; the strand keeps the handlers of one connection from
    // running at the same time.
    if (!lim.inlineCalls) return asio::make_strand(ioc);
    // With 7 extra loops, connection 0 goes to ioc, 1 to loops[0], 7 to loops[6], and 8 to ioc
    // again.
    const size_t i = nextLoop++ % (loops.size() + 1);
    return i == 0 ? asio::any_io_executor(ioc.get_executor()) : asio::any_io_executor(loops[i - 1]->get_executor());
  }
  void Accept();
  // Undoes one admission made in Accept. Entries that reach zero are erased, so the map holds only
  // addresses with open connections.
  void Release(const std::string& address) {
    std::lock_guard lock(countMu);
    auto it = perAddress.find(address);
    if (it != perAddress.end() && --it->second <= 0) perAddress.erase(it);
    --total;
  }
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  // The connection is already counted under this peer text; the destructor must release the same
  // text.
  Session(HttpServer::Impl* srv, tcp::socket socket, std::string peer)
      : srv_(srv), stream_(std::move(socket)), peer_(std::move(peer)) {}
  ~Session() { srv_->Release(peer_); }

  void Start() { WaitForRequest(); }

 private:
  std::chrono::milliseconds Ms(int ms) { return std::chrono::milliseconds(ms); }

  // An idle connection waits for the first byte of its next request, then the header must follow
  // within the header time: a client dripping bytes cannot keep a connection for long.
  void WaitForRequest() {
    // A Beast parser reads one message, so each request gets a fresh one, while buffer_ stays
    // because it may hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(srv_->lim.maxHeaderBytes));
    parser_->body_limit(srv_->lim.maxBodyBytes);
    if (buffer_.size() > 0) return ReadHeader();  // the next request came with the last one
    stream_.expires_after(Ms(srv_->lim.idleTimeoutMs));
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec) return self->Close();
      self->buffer_.commit(n);
      self->ReadHeader();
    });
  }

  void ReadHeader() {
    start_ = Clock::now();
    // The deadline is set once for the whole read, so further bytes do not extend it.
    stream_.expires_after(Ms(srv_->lim.headerTimeoutMs));
    http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Failed(ec);
      self->ReadBody();
    });
  }

  void ReadBody() {
    const auto& h = parser_->get();
    auto expect = h.find(http::field::expect);
    // is_done() is true when the request has no body to wait for, and then no interim answer is
    // sent.
    if (expect != h.end() && beast::iequals(expect->value(), "100-continue") && !parser_->is_done()) {
      // The client waits for a word before it sends the body.
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(Ms(srv_->lim.writeTimeoutMs));
      asio::async_write(stream_, asio::buffer(kContinue), [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) return self->Close();
        self->ReadRest();
      });
      return;
    }
    ReadRest();
  }

  void ReadRest() {
    stream_.expires_after(Ms(srv_->lim.bodyTimeoutMs));
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Failed(ec);
      self->Dispatch();
    });
  }

  void Failed(beast::error_code ec) {
    if (ec == http::error::body_limit) return Refuse(413, "the body is too large");
    if (ec == http::error::header_limit) return Refuse(431, "the header is too large");
    // The peer has gone or ran out of time, so there is nobody to answer.
    if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == http::error::partial_message)
      return Close();
    Refuse(400, "bad request");
  }

  // An answer of the HTTP layer itself; the connection closes after it.
  void Refuse(int status, const std::string& msg) {
    // req_ may still hold the connection's previous request; emptying it leaves the method blank,
    // which keeps Write from logging that request again.
    if (!parser_->is_header_done()) req_ = HttpRequest{};
    else FillRequest(false);
    HttpResponse r;
    r.status = status;
    r.body = Envelope(status, msg);
    Write(std::move(r), false);
  }

  // Splits the target at the first "?": "/a/b?x=1" gives path "/a/b" and query "x=1", with no
  // percent-decoding. Refuse leaves the body out, as it may have arrived only in part.
  void FillRequest(bool withBody) {
    auto& m = parser_->get();
    req_ = HttpRequest{};
    req_.method = std::string(m.method_string());
    std::string_view target(m.target().data(), m.target().size());
    size_t q = target.find('?');
    req_.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) req_.query = std::string(target.substr(q + 1));
    for (const auto& f : m) req_.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    if (withBody) req_.body = std::move(m.body());
    req_.peer = peer_;
  }

  void Dispatch() {
    FillRequest(true);
    const bool keep = parser_->get().keep_alive();
    ++served_;
    if (srv_->lim.inlineCalls) {
      HttpResponse r;
      // An exception leaving a completion handler would pass through run() and end the process, so
      // it becomes a 500 instead.
      try {
        r = srv_->handler(req_);
      } catch (...) {
        r = HttpResponse{};
        r.status = 500;
        r.body = Envelope(500, "server error");
      }
      // served_ already counts this request: with a limit of 10000, the 10000th answer closes the
      // connection.
      return Write(std::move(r), keep && served_ < srv_->lim.maxRequestsPerConnection && !srv_->stopped);
    }
    // Calls may wait on the database: they run on the workers, the answer is written back here.
    asio::post(*srv_->workers, [self = shared_from_this(), keep] {
      HttpResponse r;
      try {
        r = self->srv_->handler(self->req_);
      } catch (...) {
        r = HttpResponse{};
        r.status = 500;
        r.body = Envelope(500, "server error");
      }
      // The stream may only be used from its own executor, so the answer goes back there before it
      // is written.
      asio::post(self->stream_.get_executor(), [self, r = std::move(r), keep]() mutable {
        self->Write(std::move(r), keep && self->served_ < self->srv_->lim.maxRequestsPerConnection &&
                                      !self->srv_->stopped);
      });
    });
  }

  // out_ and res_ are members because the write and the logger use them after this method returns.
  void Write(HttpResponse r, bool keep) {
    res_ = std::move(r);
    out_ = {};
    out_.version(11);
    out_.result(static_cast<unsigned>(res_.status));
    out_.set(http::field::date, DateNow());
    out_.set(http::field::content_type, res_.contentType);
    // insert keeps repeated names apart, so two "Set-Cookie" headers both go out; set would
    // replace the first.
    for (const auto& [k, v] : res_.headers) out_.insert(k, v);
    out_.body() = std::move(res_.body);  // the logger reads the status, never the body
    out_.keep_alive(keep);
    // Works out Content-Length from the body, so it must come after the body is in place.
    out_.prepare_payload();
    stream_.expires_after(Ms(srv_->lim.writeTimeoutMs));
    http::async_write(stream_, out_, [self = shared_from_this(), keep](beast::error_code ec, size_t) {
      // A failed write is logged too; a refusal whose header never parsed has no method and is
      // not.
      if (self->srv_->logger && !self->req_.method.empty())
        self->srv_->logger(self->req_, self->res_,
                           std::chrono::duration<double, std::milli>(Clock::now() - self->start_).count());
      if (ec || !keep) return self->Close();
      self->WaitForRequest();
    });
  }

  void Close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
  }

  HttpServer::Impl* srv_;
  beast::tcp_stream stream_;
  std::string peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> out_;
  HttpRequest req_;
  HttpResponse res_;
  Clock::time_point start_ = Clock::now();
  int served_ = 0;
};

}  // namespace

void HttpServer::Impl::Accept() {
  acceptor.async_accept(LoopForNext(), [this](beast::error_code ec, tcp::socket socket) {
    // The acceptor was closed: returning without another Accept ends the loop.
    if (!acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or a passing fault: try again shortly rather than spin.
      retry.expires_after(std::chrono::milliseconds(ec == asio::error::no_descriptors ? 50 : 1));
      retry.async_wait([this](beast::error_code) { Accept(); });
      return;
    }
    beast::error_code pe;
    auto remote = socket.remote_endpoint(pe);
    // Connections whose remote address cannot be read share one count under "?".
    std::string address = pe ? std::string("?") : remote.address().to_string();
    bool admit = false;
    {
      std::lock_guard lock(countMu);
      // Looking up a new address creates an entry at zero; if the total cap then refuses the
      // connection, the entry is erased below, so refused addresses do not pile up.
      int& n = perAddress[address];
      if (n < lim.maxConnectionsPerAddress && total < lim.maxConnections) {
        ++n;
        ++total;
        admit = true;
      } else if (n == 0) {
        perAddress.erase(address);
      }
    }
    if (admit) {
      socket.set_option(tcp::no_delay(true), pe);
      std::make_shared<Session>(this, std::move(socket), address)->Start();
    } else {
      socket.close(pe);  // over its share: refused at once, no thread or timer spent on it
    }
    Accept();
  });
}

HttpServer::HttpServer(HttpLimits limits, Handler handler, Logger logger) : impl_(std::make_shared<Impl>(limits)) {
  impl_->handler = std::move(handler);
  impl_->logger = std::move(logger);
  // At least one worker, even for a setting of 0. Inline calls leave the pool empty, and Dispatch
  // then never touches it.
  if (!limits.inlineCalls) impl_->workers.emplace(static_cast<size_t>(std::max(1, limits.workers)));
}

// Joining the workers lets calls already handed over finish while the Impl they use still exists.
HttpServer::~HttpServer() {
  Stop();
  if (impl_->workers) impl_->workers->join();
}

bool HttpServer::Bind(const std::string& address, int port, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  beast::error_code ec;
  tcp::endpoint ep;
  // A literal address is used directly; anything else is resolved as a name, and its first result
  // taken.
  auto ip = asio::ip::make_address(address, ec);
  if (!ec) {
    ep = tcp::endpoint(ip, static_cast<unsigned short>(port));
  } else {
    tcp::resolver resolver(impl_->ioc);
    auto found = resolver.resolve(address, std::to_string(port), ec);
    if (ec || found.empty()) return fail("cannot resolve the address '" + address + "'");
    ep = *found.begin();
  }
  auto& a = impl_->acceptor;
  a.open(ep.protocol(), ec);
  if (ec) return fail("cannot open a socket: " + ec.message());
  // Lets a restart bind while old connections linger in TIME_WAIT; on Linux it never lets two
  // listeners share a port (that would be SO_REUSEPORT, which stays off).
  a.set_option(tcp::acceptor::reuse_address(true), ec);
  a.bind(ep, ec);
  if (ec == asio::error::address_in_use)
    return fail("port " + std::to_string(port) + " on " + address +
                " is in use (is another quillfern-server running there?)");
  if (ec) return fail("cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message());
  a.listen(impl_->lim.backlog, ec);
  if (ec) return fail("cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message());
  // Read back from the socket, since port 0 lets the system choose one.
  impl_->port = a.local_endpoint().port();
  return true;
}

int HttpServer::port() const { return impl_->port; }

void HttpServer::Run() {
  if (!impl_->acceptor.is_open() || impl_->stopped) return;
  // The first accept is queued before run(), which would otherwise return at once for lack of
  // work.
  impl_->Accept();
  impl_->running = true;
  std::vector<std::thread> threads;
  if (impl_->lim.inlineCalls) {
    for (auto& loop : impl_->loops) threads.emplace_back([l = loop.get()] { l->run(); });
  } else {
    // Starts at 1 because the calling thread serves as well: ioThreads 4 starts three more.
    for (int i = 1; i < impl_->lim.ioThreads; ++i) threads.emplace_back([this] { impl_->ioc.run(); });
  }
  impl_->ioc.run();
  for (auto& t : threads) t.join();
  impl_->running = false;
}

bool HttpServer::running() const { return impl_->running; }

// Only the first call acts. It does not wait for Run to return, and open connections are not
// drained: their pending operations are dropped with the loops.
void HttpServer::Stop() {
  if (impl_->stopped.exchange(true)) return;
  asio::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
    impl->retry.cancel();
  });
  impl_->ioc.stop();
  for (auto& loop : impl_->loops) loop->stop();
}

int HttpServer::connections() const { return impl_->total; }

}  // namespace qfserver
