// jack_receiver: a small JACK MIDI receiver for the end-to-end tests.
//
// Usage: jack_receiver CLIENT_NAME [--connect SOURCE_PORT]...
//
// Opens a JACK client named CLIENT_NAME (never starts a server), registers one
// MIDI input port `in`, activates, connects each SOURCE_PORT to it, then prints
// `ready` on its own line. Every MIDI event received is printed as one line
//
//   <t_us> <hex bytes>        e.g. `1234567890 90 40 7f`
//
// where t_us is CLOCK_MONOTONIC in microseconds, read in the process callback
// of the cycle that delivered the event (the clock of Python's
// time.monotonic()). The process callback neither blocks nor allocates: it
// copies each event into a lock-free ring buffer that the main thread drains.
//
// Ends cleanly (deactivate, print what is left, close) on SIGTERM or SIGINT,
// at the end of standard input, or when the server shuts down (exit status 1
// then). Events lost because the ring buffer was full are reported on stderr
// and make the exit status 1.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One event in the ring buffer: this header, then `size` bytes of data.
struct EventHeader {
  std::int64_t t_us;
  std::uint32_t size;
};

// 4 MiB holds tens of thousands of short messages, or a few large SysEx.
constexpr size_t kRingBytes = size_t{4} << 20;

volatile sig_atomic_t g_stop_signal = 0;
std::atomic<bool> g_server_gone{false};
std::atomic<std::uint64_t> g_dropped{0};

jack_port_t* g_port = nullptr;
jack_ringbuffer_t* g_ring = nullptr;

void OnSignal(int) { g_stop_signal = 1; }

// libjack's own messages: silent until the client is open, so that a missing
// server gives the one line of ours; after that, passed on to stderr.
std::atomic<bool> g_jack_messages{false};

void OnJackMessage(const char* message) {
  if (g_jack_messages.load()) std::fprintf(stderr, "jack: %s\n", message);
}

std::int64_t MonotonicMicros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

int Process(jack_nframes_t nframes, void*) {
  void* buffer = jack_port_get_buffer(g_port, nframes);
  const jack_nframes_t count = jack_midi_get_event_count(buffer);
  if (count == 0) return 0;
  const std::int64_t now = MonotonicMicros();
  for (jack_nframes_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0) continue;
    const EventHeader header{now, static_cast<std::uint32_t>(event.size)};
    // Only this thread writes, so the space checked here stays available.
    if (jack_ringbuffer_write_space(g_ring) < sizeof header + event.size) {
      g_dropped.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    jack_ringbuffer_write(g_ring, reinterpret_cast<const char*>(&header),
                          sizeof header);
    jack_ringbuffer_write(g_ring, reinterpret_cast<const char*>(event.buffer),
                          event.size);
  }
  return 0;
}

void OnShutdown(void*) { g_server_gone.store(true); }

// Prints every complete event in the ring buffer. Returns false when stdout
// can no longer be written.
bool Drain(std::vector<unsigned char>& data) {
  static const char kHex[] = "0123456789abcdef";
  std::string line;
  for (;;) {
    EventHeader header;
    if (jack_ringbuffer_read_space(g_ring) < sizeof header) return true;
    // The writer puts the header in before the data: wait for both.
    jack_ringbuffer_peek(g_ring, reinterpret_cast<char*>(&header),
                         sizeof header);
    if (jack_ringbuffer_read_space(g_ring) < sizeof header + header.size) {
      return true;
    }
    jack_ringbuffer_read_advance(g_ring, sizeof header);
    data.resize(header.size);
    if (header.size > 0) {
      jack_ringbuffer_read(g_ring, reinterpret_cast<char*>(data.data()),
                           header.size);
    }
    line = std::to_string(header.t_us);
    for (unsigned char byte : data) {
      line += ' ';
      line += kHex[byte >> 4];
      line += kHex[byte & 0x0f];
    }
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
        std::fflush(stdout) != 0) {
      return false;
    }
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: jack_receiver CLIENT_NAME [--connect SOURCE_PORT]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return Usage();
  const char* client_name = argv[1];
  std::vector<const char*> sources;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--connect") == 0 && i + 1 < argc) {
      sources.push_back(argv[++i]);
    } else {
      return Usage();
    }
  }

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  jack_set_error_function(OnJackMessage);
  jack_set_info_function(OnJackMessage);
  jack_status_t status;
  jack_client_t* client =
      jack_client_open(client_name, JackNoStartServer, &status);
  g_jack_messages.store(true);
  if (client == nullptr) {
    std::fprintf(stderr,
                 "jack_receiver: cannot open client %s: %s (status 0x%x)\n",
                 client_name,
                 (status & JackServerFailed) ? "no JACK server running"
                                             : "JACK refused the client",
                 static_cast<unsigned>(status));
    return 1;
  }

  g_ring = jack_ringbuffer_create(kRingBytes);
  if (g_ring == nullptr) {
    std::fprintf(stderr, "jack_receiver: cannot create the ring buffer\n");
    jack_client_close(client);
    return 1;
  }
  jack_ringbuffer_mlock(g_ring);

  g_port = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE,
                              JackPortIsInput, 0);
  if (g_port == nullptr) {
    std::fprintf(stderr, "jack_receiver: cannot register the port `in`\n");
    jack_client_close(client);
    jack_ringbuffer_free(g_ring);
    return 1;
  }
  jack_set_process_callback(client, Process, nullptr);
  jack_on_shutdown(client, OnShutdown, nullptr);
  if (jack_activate(client) != 0) {
    std::fprintf(stderr, "jack_receiver: cannot activate the client\n");
    jack_client_close(client);
    jack_ringbuffer_free(g_ring);
    return 1;
  }
  for (const char* source : sources) {
    const int rc = jack_connect(client, source, jack_port_name(g_port));
    if (rc != 0 && rc != EEXIST) {
      std::fprintf(stderr, "jack_receiver: cannot connect %s to %s\n", source,
                   jack_port_name(g_port));
      jack_deactivate(client);
      jack_client_close(client);
      jack_ringbuffer_free(g_ring);
      return 1;
    }
  }

  std::printf("ready\n");
  std::fflush(stdout);

  int exit_status = 0;
  bool stdout_ok = true;
  bool watch_stdin = true;
  std::vector<unsigned char> data;
  data.reserve(256);
  for (;;) {
    if (!Drain(data)) {
      stdout_ok = false;
      exit_status = 1;
      break;
    }
    if (g_stop_signal) break;
    if (g_server_gone.load()) {
      std::fprintf(stderr, "jack_receiver: the JACK server shut down\n");
      exit_status = 1;
      break;
    }
    if (watch_stdin) {
      pollfd fd{STDIN_FILENO, POLLIN, 0};
      const int ready = poll(&fd, 1, 2);
      if (ready > 0) {
        if (fd.revents & POLLNVAL) {
          watch_stdin = false;  // No standard input: run until a signal.
        } else {
          char discard[256];
          const ssize_t n = read(STDIN_FILENO, discard, sizeof discard);
          if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
        }
      }
    } else {
      const timespec pause{0, 2000000};
      nanosleep(&pause, nullptr);
    }
  }

  // After deactivation the callback no longer runs: whatever it delivered is
  // in the ring buffer, and is printed before the client goes.
  if (!g_server_gone.load()) jack_deactivate(client);
  if (stdout_ok && !Drain(data)) exit_status = 1;
  jack_client_close(client);
  jack_ringbuffer_free(g_ring);

  const std::uint64_t dropped = g_dropped.load();
  if (dropped > 0) {
    std::fprintf(stderr,
                 "jack_receiver: %llu events dropped (ring buffer full)\n",
                 static_cast<unsigned long long>(dropped));
    exit_status = 1;
  }
  return exit_status;
}
