// The server's one I/O thread runs everything: accepting connections,
// answering requests, and a tick that pumps the run's events into the
// stream's history and lets every page write what it has not yet read.
// The walk never posts anything here: it writes into the stream's queue,
// which the tick reads (every kBusyTick while a page listens, every
// kIdleTick otherwise), so that an event costs the walk no system call.
//
// Each page reads the one history from a cursor of its own, one WebSocket
// frame at a time (an array of up to kFrameBytes of messages, copied into
// the page's own buffer, since the history may move on while the frame is
// being sent). A page that cannot keep up falls behind until the history
// lets go of messages it has not read: it skips to the oldest kept and is
// told how many it lost. No page waits for another, nor the walk for any.
#include "output/web_server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/library_threads.h"
#include "base/output_failure.h"
#include "output/web_request.h"

namespace wiretune {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr std::size_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kFrameBytes = 64 * 1024;
// What the system may hold for a page on its way: a second of a busy run's
// stream, so that a page that reads nothing costs the machine this much
// and the history, no more, however many such pages there are.
constexpr int kSendBufferBytes = 256 * 1024;
// What a page may send on its stream (it has nothing to say; its browser
// may still send a close or a pong).
constexpr std::size_t kLongestIncoming = 4 * 1024;
constexpr auto kRequestTime = 10s;  // to send a whole request
constexpr auto kKeptAlive = 30s;    // between two requests
constexpr auto kBusyTick = 2ms;
constexpr auto kIdleTick = 50ms;
constexpr auto kDrainTime = 1s;
// After the close frames, how long the last of them have to go out.
constexpr auto kClosingTime = 200ms;
constexpr char kThreadName[] = "wiretune-web";  // 15 characters at most
constexpr char kSoundFontName[] = "soundfont.sf2";
constexpr char kServerName[] = "wiretune";

// Beast's own string_view, as the standard's.
std::string_view viewOf(beast::string_view text) {
  return std::string_view(text.data(), text.size());
}

}  // namespace

struct WebServer::Impl {
  Impl(WebServerSettings given, WebStream& events)
      : settings(std::move(given)), stream(events) {
    for (std::string& name : settings.names) {
      for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
    }
  }

  class Exchange;
  class Page;

  void start();
  void accept();
  void scheduleTick();
  void tick();
  void beginStop();
  bool hostAllowed(std::string_view header) const {
    return wiretune::hostAllowed(header, settings.address, settings.names);
  }
  bool tokenAllowed(std::string_view given) const {
    return sameSecret(given, settings.token);
  }
  const WebFile* file(std::string_view name) const {
    for (const WebFile& each : settings.files) {
      if (each.name == name) return &each;
    }
    return nullptr;
  }

  // Before the I/O context: the pages and exchanges its handlers still hold
  // when it goes count themselves out here.
  std::size_t connections = 0;
  WebServerSettings settings;
  WebStream& stream;
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  net::steady_timer ticker{io};
  net::ip::address bound;
  std::uint16_t port = 0;
  std::string url;
  std::vector<std::shared_ptr<Page>> pages;  // streams open
  std::atomic<std::uint64_t> opened{0};
  bool stopping = false;
  bool closing = false;
  std::chrono::steady_clock::time_point deadline;
  mutable std::mutex talliesLock;
  std::vector<WebPageTally> tallies;
  std::thread thread;
  bool joined = false;
};

// One page's stream.
class WebServer::Impl::Page : public std::enable_shared_from_this<Page> {
 public:
  Page(Impl& server, tcp::socket socket)
      : server_(server), ws_(std::move(socket)) {
    ++server_.connections;
    beast::error_code ignored;
    const tcp::endpoint peer =
        beast::get_lowest_layer(ws_).socket().remote_endpoint(ignored);
    tally_.peer =
        peer.address().to_string() + ":" + std::to_string(peer.port());
    out_.reserve(kFrameBytes + 1024);
  }
  ~Page() { --server_.connections; }

  void accept(const http::request<http::empty_body>& request) {
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = 10s;
    // A page that neither reads nor answers pings for this long is gone.
    timeout.idle_timeout = 20s;
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.read_message_max(kLongestIncoming);
    ws_.set_option(
        websocket::stream_base::decorator([](websocket::response_type& res) {
          res.set(http::field::server, kServerName);
        }));
    ws_.async_accept(request,
                     [self = shared_from_this()](beast::error_code error) {
                       self->accepted(error);
                     });
  }

  // Sends what the page has not read, unless a frame is on its way.
  void pump() {
    if (!open_) return;
    // Counted as the history lets go of them, even while a frame is stuck
    // on its way: a page that reads nothing loses everything after it.
    const WebHistory& history = server_.stream.history();
    if (cursor_ < history.oldest()) {
      lostNow_ += history.oldest() - cursor_;
      tally_.lost += history.oldest() - cursor_;
      cursor_ = history.oldest();
    }
    if (writing_) return;
    if (cursor_ == history.next() && lostNow_ == 0) return;
    out_.assign("[");
    if (lostNow_ > 0) {
      out_.append("{\"t\":\"lost\",\"n\":" + std::to_string(lostNow_) + "}");
      lostNow_ = 0;
    }
    std::uint64_t messages = 0;
    while (cursor_ < history.next()) {
      const std::string_view message = history.at(cursor_);
      if (messages > 0 && out_.size() + message.size() + 2 > kFrameBytes) {
        break;
      }
      if (out_.size() > 1) out_.push_back(',');
      out_.append(message);
      ++cursor_;
      ++messages;
    }
    out_.push_back(']');
    write(messages);
  }

  const WebPageTally& tally() const { return tally_; }

  // Whether it has been sent all there is.
  bool caughtUp() const {
    return !open_ || (!writing_ && cursor_ == server_.stream.history().next());
  }

  // Ends the stream: a close frame when nothing is on its way, else the
  // connection itself (a frame that has not gone by now will not).
  void close() {
    if (!open_) return;
    if (writing_) {
      beast::get_lowest_layer(ws_).close();
      return;
    }
    closing_ = true;
    ws_.async_close(
        websocket::close_reason(websocket::close_code::normal,
                                "the run has ended"),
        [self = shared_from_this()](beast::error_code) { self->finish(); });
  }

 private:
  void accepted(beast::error_code error) {
    if (error) return;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(
        net::socket_base::send_buffer_size(kSendBufferBytes), ignored);
    open_ = true;
    server_.pages.push_back(shared_from_this());
    server_.opened.fetch_add(1, std::memory_order_relaxed);
    // What the page needs from now on, then everything after it.
    std::string hello;
    server_.stream.writeHello(&hello);
    out_.assign("[");
    out_.append(hello);
    out_.push_back(']');
    cursor_ = server_.stream.history().next();
    read();
    write(1);
  }

  void write(std::uint64_t messages) {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(out_),
                    [self = shared_from_this(), messages](
                        beast::error_code error, std::size_t) {
                      self->written(error, messages);
                    });
  }

  void written(beast::error_code error, std::uint64_t messages) {
    writing_ = false;
    if (error) {
      finish();
      return;
    }
    tally_.sent += messages;
    if (!server_.stopping || !closing_) pump();
  }

  // What the page sends is read so that pings, pongs and its close are
  // heard, and dropped.
  void read() {
    ws_.async_read(
        in_, [self = shared_from_this()](beast::error_code error, std::size_t) {
          self->in_.consume(self->in_.size());
          if (error) {
            self->finish();
            return;
          }
          self->read();
        });
  }

  void finish() {
    if (!open_) return;
    open_ = false;
    {
      const std::lock_guard<std::mutex> hold(server_.talliesLock);
      server_.tallies.push_back(tally_);
    }
    auto& pages = server_.pages;
    pages.erase(std::remove(pages.begin(), pages.end(), shared_from_this()),
                pages.end());
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  Impl& server_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer in_{kLongestIncoming};
  std::string out_;
  std::uint64_t cursor_ = 0;
  std::uint64_t lostNow_ = 0;
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
  WebPageTally tally_;
};

// One connection's requests, one after another, until it asks for the
// stream (then it becomes a Page), closes, or takes too long.
class WebServer::Impl::Exchange
    : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)) {
    ++server_.connections;
  }
  ~Exchange() { --server_.connections; }

  void read(bool first = true) {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(0);
    stream_.expires_after(first ? std::chrono::seconds(kRequestTime)
                                : std::chrono::seconds(kKeptAlive));
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code error, std::size_t) {
          self->heard(error);
        });
  }

 private:
  using Request = http::request<http::empty_body>;

  void heard(beast::error_code error) {
    if (error) {
      // A request too large, malformed, or never finished: the connection
      // goes without an answer, which a browser shows as a failure.
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      return;
    }
    stream_.expires_after(std::chrono::seconds(kRequestTime));
    answer(parser_->release());
  }

  void answer(Request request) {
    const bool keepAlive = request.keep_alive();
    const unsigned version = request.version();
    if (!server_.hostAllowed(viewOf(request[http::field::host]))) {
      return refuse(http::status::forbidden,
                    "This server answers to its own names only.\n", request);
    }
    if (request.method() != http::verb::get &&
        request.method() != http::verb::head) {
      return refuse(http::status::method_not_allowed, "GET only.\n", request);
    }
    const std::string_view target = viewOf(request.target());
    const std::size_t question = target.find('?');
    const std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? "" : target.substr(question + 1);

    if (path == "/stream") return openStream(std::move(request), query);
    if (path == "/") {
      if (!server_.tokenAllowed(queryValue(query, "token"))) {
        return refuse(http::status::forbidden, kWithoutToken, request);
      }
      // On to the folder whose name is the token, so that the page's
      // relative addresses carry it.
      auto response =
          headed<http::empty_body>(http::status::see_other, version, keepAlive);
      response.set(http::field::location, "/" + server_.settings.token + "/");
      response.prepare_payload();
      return send(std::move(response));
    }
    // /TOKEN/NAME
    const std::size_t slash = path.find('/', 1);
    if (slash == std::string_view::npos ||
        !server_.tokenAllowed(path.substr(1, slash - 1))) {
      return refuse(http::status::forbidden, kWithoutToken, request);
    }
    std::string_view name = path.substr(slash + 1);
    if (name.empty()) name = server_.settings.files.front().name;
    const bool head = request.method() == http::verb::head;
    if (name == kSoundFontName) return sendSoundFont(request, head);
    const WebFile* file = server_.file(name);
    if (file == nullptr) {
      return refuse(http::status::not_found, "No such file.\n", request);
    }
    auto response =
        headed<http::string_body>(http::status::ok, version, keepAlive);
    response.set(http::field::content_type, file->type);
    if (!head) response.body() = file->body;
    response.prepare_payload();
    if (head) response.content_length(file->body.size());
    send(std::move(response));
  }

  void openStream(Request request, std::string_view query) {
    if (!server_.tokenAllowed(queryValue(query, "token"))) {
      return refuse(http::status::forbidden, kWithoutToken, request);
    }
    // The page's own origin is this server as the browser named it.
    if (!originAllowed(viewOf(request[http::field::origin]),
                       viewOf(request[http::field::host]))) {
      return refuse(http::status::forbidden,
                    "The stream is for this server's own page.\n", request);
    }
    if (!websocket::is_upgrade(request)) {
      return refuse(http::status::bad_request, "A WebSocket only.\n", request);
    }
    if (server_.stopping || server_.pages.size() >= kMostStreams) {
      return refuse(http::status::service_unavailable,
                    "Too many pages listen already.\n", request);
    }
    auto page = std::make_shared<Page>(server_, stream_.release_socket());
    page->accept(request);
  }

  void sendSoundFont(const Request& request, bool head) {
    http::file_body::value_type body;
    beast::error_code error;
    body.open(server_.settings.soundFont.c_str(), beast::file_mode::scan,
              error);
    if (error) {
      return refuse(http::status::not_found, "The SoundFont cannot be read.\n",
                    request);
    }
    const std::uint64_t size = body.size();
    if (head) {
      auto response = headed<http::empty_body>(
          http::status::ok, request.version(), request.keep_alive());
      response.set(http::field::content_type, "application/octet-stream");
      response.content_length(size);
      return send(std::move(response));
    }
    http::response<http::file_body> response{
        std::piecewise_construct, std::make_tuple(std::move(body)),
        std::make_tuple(http::status::ok, request.version())};
    decorate(response);
    response.keep_alive(request.keep_alive());
    response.set(http::field::content_type, "application/octet-stream");
    response.content_length(size);
    send(std::move(response));
  }

  template <typename Body>
  static http::response<Body> headed(http::status status, unsigned version,
                                     bool keepAlive) {
    http::response<Body> response{status, version};
    decorate(response);
    response.keep_alive(keepAlive);
    return response;
  }

  // What every answer says: nothing is to be kept, sniffed, framed, sent
  // on as a referrer, or loaded from anywhere but here.
  template <typename Response>
  static void decorate(Response& response) {
    response.set(http::field::server, kServerName);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    response.set("Cross-Origin-Resource-Policy", "same-origin");
    response.set("Content-Security-Policy",
                 "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; "
                 "img-src 'self' data:; "
                 "connect-src 'self'; object-src 'none'; base-uri 'none'; "
                 "form-action 'none'; frame-ancestors 'none'");
  }

  void refuse(http::status status, const char* why, const Request& request) {
    auto response = headed<http::string_body>(status, request.version(),
                                              request.keep_alive());
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = why;
    response.prepare_payload();
    send(std::move(response));
  }

  template <typename Response>
  void send(Response&& given) {
    auto response =
        std::make_shared<std::decay_t<Response>>(std::forward<Response>(given));
    http::async_write(
        stream_, *response,
        [self = shared_from_this(), response](beast::error_code error,
                                              std::size_t) {
          if (error || response->need_eof() || self->server_.stopping) {
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_send,
                                            ignored);
            return;
          }
          self->read(false);
        });
  }

  static constexpr const char* kWithoutToken =
      "Open the address wiretune printed, with its token.\n";

  Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kHeaderLimit};
  std::optional<http::request_parser<http::empty_body>> parser_;
};

void WebServer::Impl::start() {
  beast::error_code error;
  bound = net::ip::make_address(settings.address, error);
  const std::string where = (settings.address.find(':') != std::string::npos
                                 ? "[" + settings.address + "]"
                                 : settings.address) +
                            ":" + std::to_string(settings.port);
  const auto failed = [&where](const std::string& why) {
    return OutputError("cannot serve the page on " + where + ": " + why);
  };
  if (error) throw failed("not an address");
  const tcp::endpoint endpoint(bound, settings.port);
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(net::socket_base::reuse_address(true));
  if (!error && bound.is_v6()) {
    // [::] takes IPv4's connections too.
    acceptor.set_option(net::ip::v6_only(false), error);
  }
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) throw failed(error.message());
  port = acceptor.local_endpoint().port();

  // The address to open: a loopback one when bound to all.
  std::string host = settings.address;
  if (bound.is_unspecified()) host = bound.is_v6() ? "::1" : "127.0.0.1";
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  url = "http://" + host + ":" + std::to_string(port) +
        "/?token=" + settings.token;

  accept();
  scheduleTick();
  try {
    // The thread must not take the interrupts meant for the main thread.
    const SignalsHeldBack held;
    thread = std::thread([this] { io.run(); });
  } catch (const std::system_error& cause) {
    throw failed(std::string("cannot start its thread: ") + cause.what());
  }
  pthread_setname_np(thread.native_handle(), kThreadName);
}

void WebServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (error) {
      // Closed for the end, or a passing failure (no descriptors left):
      // then take a breath rather than spin.
      if (!acceptor.is_open()) return;
      auto pause = std::make_shared<net::steady_timer>(io, 100ms);
      pause->async_wait([this, pause](beast::error_code) { accept(); });
      return;
    }
    if (connections < kMostConnections && !stopping) {
      std::make_shared<Exchange>(*this, std::move(socket))->read();
    }
    accept();
  });
}

void WebServer::Impl::scheduleTick() {
  ticker.expires_after(pages.empty() && !stopping
                           ? std::chrono::milliseconds(kIdleTick)
                           : std::chrono::milliseconds(kBusyTick));
  ticker.async_wait([this](beast::error_code error) {
    if (!error) tick();
  });
}

void WebServer::Impl::tick() {
  stream.pump();
  // A copy: a page that fails while pumping leaves the list.
  const std::vector<std::shared_ptr<Page>> now = pages;
  for (const auto& page : now) page->pump();
  if (stopping) {
    const bool allCaughtUp =
        std::all_of(now.begin(), now.end(),
                    [](const auto& page) { return page->caughtUp(); });
    if (!closing &&
        (allCaughtUp || std::chrono::steady_clock::now() >= deadline)) {
      closing = true;
      for (const auto& page : now) page->close();
      deadline = std::chrono::steady_clock::now() + kClosingTime;
    }
    if (closing &&
        (pages.empty() || std::chrono::steady_clock::now() >= deadline)) {
      io.stop();
      return;
    }
  }
  scheduleTick();
}

void WebServer::Impl::beginStop() {
  stopping = true;
  deadline = std::chrono::steady_clock::now() + kDrainTime;
  beast::error_code ignored;
  acceptor.close(ignored);
}

WebServer::WebServer(WebServerSettings settings, WebStream& stream)
    : impl_(std::make_unique<Impl>(std::move(settings), stream)) {
  impl_->start();
}

WebServer::~WebServer() { stop(); }

const std::string& WebServer::url() const { return impl_->url; }

std::uint16_t WebServer::port() const { return impl_->port; }

std::uint64_t WebServer::streamsOpened() const {
  return impl_->opened.load(std::memory_order_relaxed);
}

void WebServer::stop() {
  if (impl_->joined) return;
  impl_->joined = true;
  Impl* impl = impl_.get();
  net::post(impl->io, [impl] { impl->beginStop(); });
  impl->thread.join();
  // Pages still open when time ran out are told as they stand.
  const std::lock_guard<std::mutex> hold(impl->talliesLock);
  for (const auto& page : impl->pages) impl->tallies.push_back(page->tally());
}

std::vector<WebPageTally> WebServer::pages() const {
  const std::lock_guard<std::mutex> hold(impl_->talliesLock);
  return impl_->tallies;
}

}  // namespace wiretune
