// Watches the JACK server that a JACK MIDI port plays through. RtMidi's
// JACK back end never learns that its server is gone: killed, it plays on
// into a buffer nobody reads; stopped, it waits. A client of our own, with
// no ports, hears the server's shutdown notice and counts its cycles, so a
// send can tell that the server has ended or stopped responding. The only
// file that includes JACK's header.
#ifndef WIRETUNE_OUTPUT_JACK_WATCH_H_
#define WIRETUNE_OUTPUT_JACK_WATCH_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace wiretune {

class JackWatch {
 public:
  JackWatch() = default;
  // Leaves the server as close() does.
  ~JackWatch() { close(); }
  JackWatch(const JackWatch&) = delete;
  JackWatch& operator=(const JackWatch&) = delete;

  // Joins the server the environment names (as RtMidi's client did), never
  // starting one. False with the reason.
  bool start(std::string* error);

  // Keeps the JACK library's own messages (a server that cannot be reached,
  // a socket that closed) off the console, for every JACK client of the
  // process: what matters of them reaches the user in a line of ours, or of
  // RtMidi's.
  static void quietLibrary();

  // Whether a server runs where the environment points (JACK_DEFAULT_SERVER
  // or the default), without starting one: RtMidi's client reports no
  // server only as an empty port list, like a server with no MIDI input.
  static bool serverRuns();

  // Empty while the server runs; else what became of it, in a line for the
  // user. Cheap enough for every send.
  std::string trouble() const;

  // Whether the server still runs, waiting for a cycle begun after the
  // call (a few milliseconds on a running server) at most as long as
  // trouble() takes to call a server stopped. A server can stop just before
  // a run ends, too soon for trouble() to tell.
  bool answers() const;

  // Leaves the server: closes the watcher, or abandons it when the server
  // is gone or stopped, as closing would wait on it for ever (the
  // process's end takes the client with it).
  void close();

 private:
  // What the client's threads tell, apart from the watch, so that it can
  // outlive an abandoned watch whose server comes back.
  struct Heard {
    std::atomic<std::int64_t> lastCycleNanos{0};
    std::atomic<bool> shutDown{false};
  };

  static int onCycle(std::uint32_t frames, void* heard);
  static void onShutdown(int code, const char* reason, void* heard);

  void* client_ = nullptr;  // jack_client_t, kept out of this header
  std::unique_ptr<Heard> heard_;
};

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_JACK_WATCH_H_
