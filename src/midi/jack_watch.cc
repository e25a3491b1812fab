/*
 * Watches a JACK server through a small client of its own. start() registers two callbacks and
 * activates the client; from then on onCycle() stores the time of the latest cycle and
 * onShutdown() sets a flag. trouble() reads both atomics and turns them into a message, empty
 * while all is well.
 */
#include "midi/jack_watch.h"

#include <jack/jack.h>
#include <time.h>

#include "midi/library_threads.h"

namespace wiretune {
namespace {

// A server runs a cycle every few milliseconds, even with nothing to do;
// one that has run none for this long has stopped.
constexpr std::int64_t kStoppedNanos = 1500000000;

// Unaffected by changes to the wall clock, which could otherwise look like a stall. 2 s and 5 ns
// become 2000000005.
std::int64_t monotonicNanos() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * std::int64_t{1000000000} + now.tv_nsec;
}

}  // namespace

void JackWatch::quietLibrary() {
  jack_set_error_function([](const char*) {});
  jack_set_info_function([](const char*) {});
}

// A client whose server is in trouble is left unclosed, since closing needs the server to take
// part.
JackWatch::~JackWatch() {
  if (client_ && trouble().empty()) {
    jack_client_close(static_cast<jack_client_t*>(client_));
  }
}

bool JackWatch::start(std::string* error) {
  // The client's threads must leave the interrupts to the main thread.
  const SignalsHeldBack held;
  jack_status_t status;
  jack_client_t* client =
      jack_client_open("wiretune-watch", JackNoStartServer, &status);
  if (!client) {
    *error = "cannot watch the JACK server (status " +
             std::to_string(static_cast<int>(status)) + ")";
    return false;
  }
  // JACK keeps the address of this object for both callbacks, so it must not move or go away while
  // the client runs. Callbacks have to be set before activation.
  jack_on_info_shutdown(
      client,
      [](jack_status_t code, const char* reason, void* self) {
        onShutdown(static_cast<int>(code), reason, self);
      },
      this);
  jack_set_process_callback(client, &JackWatch::onCycle, this);
  // Counts as a first cycle, so the time allowed before a stall is reported starts here.
  lastCycleNanos_.store(monotonicNanos());
  if (jack_activate(client) != 0) {
    jack_client_close(client);
    *error = "cannot watch the JACK server (it refused the watcher)";
    return false;
  }
  // Set only once the client is active; until then trouble() reports nothing and the destructor
  // has nothing to close.
  client_ = client;
  return true;
}

std::string JackWatch::trouble() const {
  if (!client_) return std::string();
  if (shutDown_.load(std::memory_order_relaxed)) {
    return "the JACK server has shut down";
  }
  // A gap of exactly 1.5 s still passes; one nanosecond more is reported. A later cycle clears
  // this trouble again.
  if (monotonicNanos() - lastCycleNanos_.load(std::memory_order_relaxed) >
      kStoppedNanos) {
    return "the JACK server stopped responding";
  }
  return std::string();
}

int JackWatch::onCycle(std::uint32_t, void* self) {
  static_cast<JackWatch*>(self)->lastCycleNanos_.store(
      monotonicNanos(), std::memory_order_relaxed);
  return 0;
}

void JackWatch::onShutdown(int, const char*, void* self) {
  static_cast<JackWatch*>(self)->shutDown_.store(true,
                                                 std::memory_order_relaxed);
}

}  // namespace wiretune
