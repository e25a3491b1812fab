// What the OSC output costs the walk for each packet it plays: the packet's
// message and a note change (a note-off and a note-on). The walk only
// encodes them into the output's queue; its thread sends them. Measured:
//   - at a flood rate (packet after packet, as when a file plays as fast as
//     it is read), into a port where nobody listens (as when wiretune runs
//     before its patch: the system refuses datagrams) and into a receiver
//     that reads nothing; "lost" is the share of messages lost there, most
//     for want of room in the queue;
//   - in bursts that the queue holds, so that every message is queued;
//   - one packet at a time, each finding the sender asleep, so that the walk
//     pays the call that wakes it;
// and beside them the same three messages only encoded, and three bare
// send() calls of their sizes: what the walk paid before it had a thread to
// send for it; and the same packets, flooding and one at a time, with no
// output but a null one, which is what --osc adds to.
//   build-bench/bench/wiretune_bench --benchmark_filter=Osc
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "midi/message_stream.h"
#include "output/osc_encoding.h"
#include "output/osc_output.h"
#include "testing/null_stage.h"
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

// The walk's part of one packet: its message and a note change. Without a
// listener (no output that hears of packets, as a run without --osc), only
// the note change, into whatever output is given.
class PlayedPacket {
 public:
  explicit PlayedPacket(OscOutput* osc) : PlayedPacket(osc, osc) {}
  PlayedPacket(MidiSink* output, PlayerListener* listener)
      : output_(output), listener_(listener) {
    // Reached through the interfaces, as the walk reaches its outputs.
    benchmark::DoNotOptimize(output_);
    benchmark::DoNotOptimize(listener_);
  }
  void play() {
    if (listener_ != nullptr) {
      listener_->hear(
          PlayerEvent::ofPacket(packet_, 0, "", 0x5A, PacketFate::kPlayed));
    }
    sendNoteOff(*output_, message_, note_);
    note_ = (note_ + 1) & 127;
    sendNoteOn(*output_, message_, note_, 100);
  }

 private:
  MidiSink* output_;
  PlayerListener* listener_;
  MidiMessage message_{0xB0, 0x00, 0x64};
  const Packet packet_{frame().data(), 1514, 1514, 1765800000000000};
  int note_ = 0;
};

// The same packets with no output of its own: the note change into a null
// output, no listener. What --osc adds is the difference.
void BM_OscNoOutput(benchmark::State& state) {
  NullSink output;
  PlayedPacket walk(&output, nullptr);
  for (auto _ : state) walk.play();
  benchmark::DoNotOptimize(output.checksum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OscNoOutput);

// The share of the messages lost, once the output is closed and has
// counted them all.
double lostShare(OscOutput* osc) {
  std::string error;
  osc->close(&error);
  return static_cast<double>(osc->lost()) /
         static_cast<double>(osc->sent() + osc->lost());
}

// range(0): 1 to send each packet's bytes too; range(1): 1 for a receiver
// that reads nothing rather than a port where nobody listens.
void BM_OscPacket(benchmark::State& state) {
  OscReceiver deaf;
  OscOutput osc(state.range(1) != 0
                    ? deaf.url()
                    : "127.0.0.1:" + std::to_string(closedPort()),
                state.range(0) != 0);
  PlayedPacket walk(&osc);
  for (auto _ : state) walk.play();
  state.SetItemsProcessed(state.iterations());
  state.counters["lost"] = lostShare(&osc);
}
BENCHMARK(BM_OscPacket)
    ->ArgNames({"bytes", "deaf"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1});

// Bursts of 1,000 packets (3,000 messages: with the bytes, 1.6 MB, within
// the queue's 4 MiB), each into an empty queue: every message is queued,
// none dropped, and the sender, woken by the first, is busy for the rest.
// Only the bursts are timed; "ns_per_packet" is the walk's cost of one.
// range(0): 1 to send each packet's bytes too.
void BM_OscPacketBurst(benchmark::State& state) {
  constexpr int kBurst = 1000;
  OscOutput osc("127.0.0.1:" + std::to_string(closedPort()),
                state.range(0) != 0);
  PlayedPacket walk(&osc);
  std::uint64_t queued = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBurst; ++i) walk.play();
    const std::chrono::duration<double> burst =
        std::chrono::steady_clock::now() - start;
    state.SetIterationTime(burst.count());
    seconds += burst.count();
    queued += 3 * kBurst;
    // Until the sender has taken every message (for at most a second).
    for (int wait = 0; wait < 1000 && osc.sent() + osc.lost() < queued;
         ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  state.counters["ns_per_packet"] =
      seconds * 1e9 / static_cast<double>(state.iterations() * kBurst);
  state.counters["lost"] = lostShare(&osc);
}
BENCHMARK(BM_OscPacketBurst)->ArgName("bytes")->Arg(0)->Arg(1)->UseManualTime();

// Plays one packet at a time, each a fifth of a millisecond after the one
// before (as in a quiet capture); only the packets are timed.
void playAfterSleeping(benchmark::State& state, PlayedPacket& walk) {
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto start = std::chrono::steady_clock::now();
    walk.play();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count());
  }
  state.SetItemsProcessed(state.iterations());
}

// Each packet comes when the sender has sent the last one's messages and
// gone to sleep: the walk pays the call that wakes it.
void BM_OscPacketWakingTheSender(benchmark::State& state) {
  OscOutput osc("127.0.0.1:" + std::to_string(closedPort()), false);
  PlayedPacket walk(&osc);
  playAfterSleeping(state, walk);
  state.counters["lost"] = lostShare(&osc);
}
BENCHMARK(BM_OscPacketWakingTheSender)->UseManualTime()->Iterations(5000);

// The same pace with no output but a null one: what a packet costs just
// after a sleep (its code and data out of the caches) without --osc.
void BM_OscNoOutputAfterSleeping(benchmark::State& state) {
  NullSink output;
  PlayedPacket walk(&output, nullptr);
  playAfterSleeping(state, walk);
  benchmark::DoNotOptimize(output.checksum);
}
BENCHMARK(BM_OscNoOutputAfterSleeping)->UseManualTime()->Iterations(5000);

void BM_OscPacketEncodingOnly(benchmark::State& state) {
  auto buffer = std::make_unique<std::uint8_t[]>(kOscMaxMessage);
  const Packet packet{frame().data(), 1514, 1514, 1765800000000000};
  int note = 0;
  for (auto _ : state) {
    std::size_t size = encodeOscPacket(
        buffer.get(),
        PlayerEvent::ofPacket(packet, 0, "", 0x5A, PacketFate::kPlayed), false);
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

// Three send() calls of the messages' sizes (52, 36 and 36 bytes) on a
// connected non-blocking UDP socket, to the same kind of port: what the
// sending thread now pays, and the walk no longer does.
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
