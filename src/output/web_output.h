// --web [ADDR:]PORT: a page in a browser that plays the run with a General
// MIDI synthesizer of its own and draws it as it plays. The output hands
// each message and packet to the stream (web_stream.h) as the walk meets
// it, without a system call; the server (web_server.h) sends the stream to
// every page that listens, from a thread of its own.
//
// The page's files are the top-level web/ folder of the source tree, with
// the synthesizer the page runs (js-synthesizer and FluidSynth compiled for
// the browser, installed from npm by scripts/install-deps), as the build
// copies them: found where they are installed (share/wiretune/web), or, for
// a program run from its build, in the build tree.
#ifndef WIRETUNE_OUTPUT_WEB_OUTPUT_H_
#define WIRETUNE_OUTPUT_WEB_OUTPUT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/midi_sink.h"
#include "output/output_kind.h"
#include "output/web_server.h"
#include "output/web_stream.h"
#include "packet/player_event.h"

namespace wiretune {

// Where --web listens: a numeric address (127.0.0.1 unless one is given)
// and a port (0: any free one).
struct WebAddress {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;
};

// Reads PORT, ADDR:PORT or [IPV6]:PORT; `localhost` stands for 127.0.0.1.
// False with the reason when malformed; the address is checked when bound.
bool parseWebAddress(const std::string& text, WebAddress* address,
                     std::string* error);

// 128 bits from the system's random source, in base64url (22 characters,
// letters, digits, '-' and '_'); false with the reason when it gives none.
bool drawWebToken(std::string* token, std::string* error);

// The page's files, in the order of their table, read from the first of
// `folders` (separated by ':') that holds them all. False with what is
// missing when none does.
bool loadPageFiles(const std::string& folders, std::vector<WebFile>* files,
                   std::string* error);

class WebOutput : public MidiSink, public PlayerListener {
 public:
  // Throws OutputError when the address is malformed, the page's files are
  // missing, no token can be drawn, or the server cannot be started.
  WebOutput(const std::string& where, const OutputContext& context);
  ~WebOutput() override;

  void send(const MidiMessage& message) override { stream_.midi(message); }
  void hear(const PlayerEvent& event) override { stream_.hear(event); }
  // Tells the pages the run has ended, lets them read the rest for at most
  // a second, and stops the server; true.
  bool close(std::string* error) override;

  const std::string& url() const { return server_->url(); }
  std::uint64_t streamsOpened() const { return server_->streamsOpened(); }
  // -v: the pages, what each was sent and lost.
  std::string summary() const;

 private:
  WebStream stream_;
  std::unique_ptr<WebServer> server_;
  bool closed_ = false;
};

// --web [ADDR:]PORT: says where to listen, and, for a capture file, lets the
// run wait for a page (see MadeOutput::listened).
MadeOutput makeWebOutput(const std::string& where,
                         const OutputContext& context);

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_WEB_OUTPUT_H_
