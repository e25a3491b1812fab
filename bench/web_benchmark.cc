// What --web costs the walk for each packet it plays: the packet's facts and
// line and a note change (a note-off and a note-on), handed to the stream's
// queue, which the server's thread pumps into the history and sends to every
// page. Measured in bursts that the queue holds (a thousand packets, then
// time for the server to take them), with 1 and 50 pages reading what they
// are sent, each a plain socket that did the WebSocket handshake and reads
// and drops every byte after it. What --web adds is the difference to
// BM_OscNoOutput (osc_benchmark.cc), the same packets into no output.
//   build-bench/bench/wiretune_bench --benchmark_filter=Web
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/steady_clock.h"
#include "midi/message_stream.h"
#include "output/web_output.h"

namespace wiretune {
namespace {

const std::vector<std::uint8_t>& frame() {
  static const std::vector<std::uint8_t> bytes = [] {
    // An Ethernet frame of an IPv4 UDP datagram, so that its line is a
    // packet's usual one.
    std::vector<std::uint8_t> b(1514, 0x5A);
    const std::uint8_t head[] = {
        0,    0, 0,    0,    0, 0, 0,    0,    0,  0,  0,    0,    8,   0,
        0x45, 0, 0x05, 0xdc, 0, 1, 0x40, 0,    64, 17, 0,    0,    127, 0,
        0,    1, 127,  0,    0, 1, 0x9c, 0x40, 0,  53, 0x05, 0xc8, 0,   0};
    std::memcpy(b.data(), head, sizeof head);
    return b;
  }();
  return bytes;
}

// A page: a socket that asked for the stream and reads whatever comes.
class Page {
 public:
  Page(std::uint16_t port, const std::string& token) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address),
                  sizeof address) != 0) {
      return;
    }
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string request =
        "GET /stream?token=" + token + " HTTP/1.1\r\nHost: " + host +
        "\r\nOrigin: http://" + host +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
        "Sec-WebSocket-Version: 13\r\n\r\n";
    if (::send(socket_, request.data(), request.size(), 0) < 0) return;
    reader_ = std::thread([this] {
      char buffer[65536];
      while (::recv(socket_, buffer, sizeof buffer, 0) > 0) {
      }
    });
  }
  ~Page() {
    ::shutdown(socket_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    ::close(socket_);
  }

 private:
  int socket_ = -1;
  std::thread reader_;
};

void BM_WebPacketBurst(benchmark::State& state) {
  constexpr int kBurst = 1000;
  static volatile std::sig_atomic_t never = 0;
  SteadyClock clock(never);
  OutputContext context;
  context.clock = &clock;
  context.title = "bench";
  context.voices = {{"default", 0, "flute"}};
  WebOutput web("0", context);
  const std::string& url = web.url();
  const std::string token = url.substr(url.find("token=") + 6);
  const auto port = static_cast<std::uint16_t>(
      std::stoi(url.substr(url.rfind(':') + 1, url.find('/', 7))));
  std::vector<std::unique_ptr<Page>> pages;
  for (int i = 0; i < state.range(0); ++i) {
    pages.push_back(std::make_unique<Page>(port, token));
  }
  for (int wait = 0;
       wait < 2000 &&
       web.streamsOpened() < static_cast<std::uint64_t>(pages.size());
       ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  MidiSink* output = &web;
  PlayerListener* listener = &web;
  benchmark::DoNotOptimize(output);
  benchmark::DoNotOptimize(listener);
  MidiMessage message{0xB0, 0x00, 0x64};
  const Packet packet{frame().data(), 1514, 1514, 1765800000000000};
  int note = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBurst; ++i) {
      listener->hear(
          PlayerEvent::ofPacket(packet, 0, "", 0x5A, PacketFate::kPlayed));
      sendNoteOff(*output, message, note);
      note = (note + 1) & 127;
      sendNoteOn(*output, message, note, 100);
    }
    const std::chrono::duration<double> burst =
        std::chrono::steady_clock::now() - start;
    state.SetIterationTime(burst.count());
    seconds += burst.count();
    // Time for the server's thread to take the burst and send it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string error;
  web.close(&error);
  pages.clear();
  state.SetItemsProcessed(state.iterations() * kBurst);
  state.counters["ns_per_packet"] =
      seconds * 1e9 / static_cast<double>(state.iterations() * kBurst);
}
BENCHMARK(BM_WebPacketBurst)
    ->ArgName("pages")
    ->Arg(1)
    ->Arg(50)
    ->UseManualTime()
    ->Iterations(200);

}  // namespace
}  // namespace wiretune
