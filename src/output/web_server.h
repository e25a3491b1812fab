// The HTTP and WebSocket server of --web: one page, its fixed files, the
// run's SoundFont, and the stream of the run's events (web_stream.h), served
// from one I/O thread of its own. web_server.cc is the only file of the
// program that includes Boost.Beast and Boost.Asio.
//
// What it answers, and to whom:
//  - Every request must name this server in its Host: `localhost`, the
//    address it is bound to (any address when bound to all of them: an
//    address cannot be rebound by a name server), or a name given with
//    --web-host. Anything else is refused (403), so that a name that a hostile
//    name server points at this machine (DNS rebinding) reads nothing.
//  - Every request must carry the run's token, compared in constant time:
//    the page is /?token=TOKEN, which sends the browser on to /TOKEN/, where
//    the page's files are (so that their relative addresses carry it), and
//    the stream is /stream?token=TOKEN. Without it, or with a wrong one, 403.
//  - The stream is refused (403) unless the request's Origin is the page's
//    own: a page from elsewhere that learnt the token still cannot read it.
//  - Only the files of a fixed table are served, read when the server is
//    made: no part of a request names a file. GET and HEAD only; requests
//    are bounded (8 KiB of header, no body), as are connections (at most
//    kMostConnections, of which kMostStreams streams) and their time.
//  - Nothing a page sends changes the run: what arrives on a stream is read
//    and dropped.
#ifndef WIRETUNE_OUTPUT_WEB_SERVER_H_
#define WIRETUNE_OUTPUT_WEB_SERVER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output/web_stream.h"

namespace wiretune {

// One of the page's files: its name under /TOKEN/, its media type and its
// bytes.
struct WebFile {
  std::string name;
  std::string type;
  std::string body;
};

struct WebServerSettings {
  std::string address = "127.0.0.1";  // numeric
  std::uint16_t port = 0;             // 0: a free port, as the system picks
  std::string token;
  // Host names the server answers to besides localhost and its address.
  std::vector<std::string> names;
  // The page's files; the first is the page itself.
  std::vector<WebFile> files;
  // Served as soundfont.sf2: the file the run's synthesizer reads.
  std::string soundFont;
};

// What one page was sent of the stream, and what it lost being slow.
struct WebPageTally {
  std::string peer;  // its address and port
  std::uint64_t sent = 0;
  std::uint64_t lost = 0;
};

class WebServer {
 public:
  static constexpr std::size_t kMostStreams = 64;
  static constexpr std::size_t kMostConnections = 128;

  // Binds and starts the I/O thread, which pumps `stream` (it must outlive
  // the server). Throws OutputError, "cannot serve the page on ADDR:PORT:
  // why", when it cannot.
  WebServer(WebServerSettings settings, WebStream& stream);
  // Stops as stop() does.
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // The page's address, with its token: http://127.0.0.1:8637/?token=...
  const std::string& url() const;
  std::uint16_t port() const;
  // Streams opened so far, by any page; read by any thread.
  std::uint64_t streamsOpened() const;
  // Lets the pages read what the stream holds (its end among it) for at most
  // a second, closes them and ends the thread. At most once has an effect.
  void stop();
  // Each page that opened a stream, in order; complete once stopped.
  std::vector<WebPageTally> pages() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_WEB_SERVER_H_
