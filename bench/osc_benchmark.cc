// What the OSC output adds to each packet the walk plays: the packet's
// message and a note change (a note-off and a note-on), sent to a port on
// 127.0.0.1 where nobody listens, as when wiretune runs before its patch.
// Beside it, the same three messages only encoded, and three bare send()
// calls of their sizes: the part the system takes, which no encoding can
// save.
//   build-bench/bench/wiretune_bench --benchmark_filter=Osc
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/message_stream.h"
#include "midi/osc_encoding.h"
#include "midi/osc_output.h"
#include "testing/osc_receiver.h"

namespace wiretune {
namespace {

// A port that was just bound and let go: nothing listens there.
int closedPort() { return OscReceiver().port(); }

// A full Ethernet frame.
const std::vector<std::uint8_t>& frame() {
  static const std::vector<std::uint8_t> bytes(1514, 0x5A);
  return bytes;
}

// range(0): 1 to send each packet's bytes too.
void BM_OscPacket(benchmark::State& state) {
  OscOutput osc("127.0.0.1:" + std::to_string(closedPort()),
                state.range(0) != 0);
  // Reached through the interfaces, as the walk reaches its outputs.
  MidiSink* output = &osc;
  PacketListener* listener = &osc;
  benchmark::DoNotOptimize(output);
  benchmark::DoNotOptimize(listener);
  MidiMessage message{0xB0, 0x00, 0x64};
  const Packet packet{frame().data(), 1514, 1514, 1765800000000000};
  int note = 0;
  for (auto _ : state) {
    listener->packet(PacketEvent{packet, 0, "", 0x5A, false});
    sendNoteOff(*output, message, note);
    note = (note + 1) & 127;
    sendNoteOn(*output, message, note, 100);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["lost"] =
      benchmark::Counter(static_cast<double>(osc.lost()) /
                         static_cast<double>(osc.sent() + osc.lost()));
}
BENCHMARK(BM_OscPacket)->Arg(0)->Arg(1);

void BM_OscPacketEncodingOnly(benchmark::State& state) {
  auto buffer = std::make_unique<std::uint8_t[]>(kOscMaxMessage);
  const Packet packet{frame().data(), 1514, 1514, 1765800000000000};
  int note = 0;
  for (auto _ : state) {
    std::size_t size = encodeOscPacket(
        buffer.get(), PacketEvent{packet, 0, "", 0x5A, false}, false);
    benchmark::DoNotOptimize(size);
    size = encodeOscNote(buffer.get(), 1, note, 0);
    benchmark::DoNotOptimize(size);
    note = (note + 1) & 127;
    size = encodeOscNote(buffer.get(), 1, note, 100);
    benchmark::DoNotOptimize(size);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OscPacketEncodingOnly);

// The floor: three send() calls of the messages' sizes (52, 36 and 36
// bytes) on a connected non-blocking UDP socket, to the same kind of port.
void BM_OscThreeBareSends(benchmark::State& state) {
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(closedPort()));
  connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  std::uint8_t datagram[52] = {};
  for (auto _ : state) {
    benchmark::DoNotOptimize(::send(socket, datagram, 52, MSG_DONTWAIT));
    benchmark::DoNotOptimize(::send(socket, datagram, 36, MSG_DONTWAIT));
    benchmark::DoNotOptimize(::send(socket, datagram, 36, MSG_DONTWAIT));
  }
  ::close(socket);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OscThreeBareSends);

}  // namespace
}  // namespace wiretune
