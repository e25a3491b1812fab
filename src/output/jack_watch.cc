/*
 * Joins a running JACK server as a client of its own and judges the server's health by the cycles
 * it runs. JACK's callbacks write a timestamp and a shutdown flag into a shared Heard, and
 * trouble() and answers() read them from the caller's side. start() must succeed first: until then
 * both queries see a null client, trouble() returning an empty string and answers() false.
 */
#include "output/jack_watch.h"

#include <jack/jack.h>
#include <time.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/library_threads.h"

namespace wiretune {
namespace {

// A server runs a cycle every few milliseconds, even with nothing to do;
// one that has run none for this long has stopped.
constexpr std::int64_t kStoppedNanos = 1500000000;

// Monotonic, so that setting the wall clock cannot make a running server look stopped.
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

bool JackWatch::serverRuns() {
  const SignalsHeldBack held;
  jack_status_t status;
  jack_client_t* client =
      jack_client_open("wiretune-probe", JackNoStartServer, &status);
  if (!client) return false;
  jack_client_close(client);
  return true;
}

void JackWatch::close() {
  if (!client_) return;
  // Asked while client_ is still set, since trouble() is empty without one.
  if (trouble().empty()) {
    // Closed before its Heard is freed, because the callbacks write through that pointer.
    jack_client_close(static_cast<jack_client_t*>(client_));
    heard_.reset();
  } else {
    // Kept where a leak checker sees it held.
    static auto* const abandoned = new std::vector<Heard*>;
    abandoned->push_back(heard_.release());
  }
  client_ = nullptr;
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
  heard_ = std::make_unique<Heard>();
  jack_on_info_shutdown(
      client,
      [](jack_status_t code, const char* reason, void* heard) {
        onShutdown(static_cast<int>(code), reason, heard);
      },
      heard_.get());
  jack_set_process_callback(client, &JackWatch::onCycle, heard_.get());
  // Stamped before activation: left at 0, the first trouble() could report a stopped server before
  // any cycle had run.
  heard_->lastCycleNanos.store(monotonicNanos());
  if (jack_activate(client) != 0) {
    jack_client_close(client);
    heard_.reset();
    *error = "cannot watch the JACK server (it refused the watcher)";
    return false;
  }
  client_ = client;
  return true;
}

std::string JackWatch::trouble() const {
  if (!client_) return std::string();
  if (heard_->shutDown.load(std::memory_order_relaxed)) {
    return "the JACK server has shut down";
  }
  // With the last cycle at 10.0 s, the server counts as running up to 11.5 s and as stopped after
  // that.
  if (monotonicNanos() -
          heard_->lastCycleNanos.load(std::memory_order_relaxed) >
      kStoppedNanos) {
    return "the JACK server stopped responding";
  }
  return std::string();
}

bool JackWatch::answers() const {
  if (!client_) return false;
  const std::int64_t asked = monotonicNanos();
  for (;;) {
    if (heard_->shutDown.load(std::memory_order_relaxed)) return false;
    // An earlier stamp proves nothing about now, so only one later than the question counts.
    if (heard_->lastCycleNanos.load(std::memory_order_relaxed) > asked) {
      return true;
    }
    if (monotonicNanos() - asked > kStoppedNanos) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int JackWatch::onCycle(std::uint32_t, void* heard) {
  // Relaxed order is enough, as no other data is published through this value.
  static_cast<Heard*>(heard)->lastCycleNanos.store(monotonicNanos(),
                                                   std::memory_order_relaxed);
  return 0;
}

void JackWatch::onShutdown(int, const char*, void* heard) {
  static_cast<Heard*>(heard)->shutDown.store(true, std::memory_order_relaxed);
}

}  // namespace wiretune
