// What voices cost each packet: the voice chooser's matching (which tries
// the packet against the voices' filters in order until one matches) and
// the player's walk into a null output, with no voices and with
// the first 1, 4 and 16 of the ready voices (voices/common.voices, in its
// order; the first, of what is new, with its table, as in a run: the
// packets of a host it heard lately go on to the voices below), on the same
// capture of mixed traffic.
//
// The capture is written as a file and read back through libpcap, as a run
// reads it, and its packets are then held in memory: only matching and
// playing are timed, not reading. Its mix is that of a desktop's traffic,
// mostly TCP and QUIC to port 443 and DNS, with some of every kind the
// ready voices name, and a few frames none of them matches (which are tried
// against every filter). "filters_tried" is the mean number of filters a
// packet was tried against, which the cost per filter is counted over.
//
// BM_VoicesListening: what the voices' limits (voice_limits.h) add to a
// packet on top of that: all the ready voices with their ranges, lengths
// and rates (and their instruments' defaults for what they leave out), as
// a run sets them,
// against the same voices with none of it, both played at the capture's
// times (a packet every 0-10 ms, 200 a second) on a rendered clock. There
// notes end, and folded packets strike, between packets at their own times,
// as in a rendered run (on the idle clock no time would pass: every packet
// after a voice's first would fold). Matching is done beforehand: it is the
// same for both and BM_Voices times it.
//   build-bench/bench/wiretune_bench --benchmark_filter=Voices
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/render_clock.h"
#include "capture/pcap/pcap_library.h"
#include "control/voices.h"
#include "sonify/forms.h"
#include "sonify/new_keys.h"
#include "sonify/new_keys_settings.h"
#include "sonify/packet_player.h"
#include "sonify/voice_chooser.h"
#include "sonify/voice_limits.h"
#include "testing/null_stage.h"
#include "testing/pcap_file.h"
#include "testing/scratch_directory.h"

namespace wiretune {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 1] = static_cast<std::uint8_t>(value);
}

// Pseudo-random bytes for payloads, so that packets play different notes.
std::uint8_t nextByte(std::uint32_t& state) {
  state = state * 1103515245 + 12345;
  return static_cast<std::uint8_t>(state >> 16);
}

// A frame of `size` bytes (at least the headers) with `etherType`.
Bytes ethernet(std::uint32_t etherType, std::size_t size,
               std::uint32_t& random) {
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = nextByte(random);
  for (int i = 0; i < 12; ++i) bytes[i] = static_cast<std::uint8_t>(2 + i);
  put16(bytes, 12, etherType);
  return bytes;
}

enum Transport { kTcp = 6, kUdp = 17, kIcmp = 1 };

struct Flow {
  bool ipv6;
  Transport transport;
  std::uint32_t sourcePort;
  std::uint32_t destinationPort;
  std::uint8_t tcpFlags;  // TCP only
  bool multicast;         // to a multicast group rather than a host
};

constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08,
                       kAck = 0x10;

// An IPv4 or IPv6 packet of `flow` in a frame of `size` bytes.
Bytes ipFrame(const Flow& flow, std::size_t size, std::uint32_t& random) {
  const std::size_t ip = 14;
  const std::size_t ipHeader = flow.ipv6 ? 40 : 20;
  const std::size_t transport = ip + ipHeader;
  Bytes bytes = ethernet(flow.ipv6 ? 0x86dd : 0x0800, size, random);
  if (flow.ipv6) {
    bytes[ip] = 0x60;
    bytes[ip + 1] = 0;
    bytes[ip + 2] = 0;
    bytes[ip + 3] = 0;
    put16(bytes, ip + 4, static_cast<std::uint32_t>(size - transport));
    bytes[ip + 6] = flow.transport == kIcmp ? 58 : flow.transport;
    bytes[ip + 7] = 64;
    // 2001:db8::10 to 2001:db8:0:1::20, or to ff02::fb
    const std::uint8_t source[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                                     0,    0,    0,    0,    0, 0, 0, 0x10};
    const std::uint8_t host[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1,
                                   0,    0,    0,    0,    0, 0, 0, 0x20};
    const std::uint8_t group[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0,
                                    0,    0,    0, 0, 0, 0, 0, 0xfb};
    for (int i = 0; i < 16; ++i) {
      bytes[ip + 8 + i] = source[i];
      bytes[ip + 24 + i] = flow.multicast ? group[i] : host[i];
    }
  } else {
    bytes[ip] = 0x45;
    bytes[ip + 1] = 0;
    put16(bytes, ip + 2, static_cast<std::uint32_t>(size - ip));
    put16(bytes, ip + 6, 0x4000);  // don't fragment
    bytes[ip + 8] = 64;
    bytes[ip + 9] = flow.transport;
    // 192.168.1.10 to 93.184.216.34, or to 224.0.0.251
    const std::uint8_t addresses[8] = {192, 168, 1, 10, 93, 184, 216, 34};
    const std::uint8_t group[4] = {224, 0, 0, 251};
    for (int i = 0; i < 8; ++i) bytes[ip + 12 + i] = addresses[i];
    if (flow.multicast) {
      for (int i = 0; i < 4; ++i) bytes[ip + 16 + i] = group[i];
    }
  }
  switch (flow.transport) {
    case kTcp:
      put16(bytes, transport, flow.sourcePort);
      put16(bytes, transport + 2, flow.destinationPort);
      bytes[transport + 12] = 8 << 4;  // 32-byte header
      bytes[transport + 13] = flow.tcpFlags;
      break;
    case kUdp:
      put16(bytes, transport, flow.sourcePort);
      put16(bytes, transport + 2, flow.destinationPort);
      put16(bytes, transport + 4, static_cast<std::uint32_t>(size - transport));
      break;
    case kIcmp:
      bytes[transport] = flow.ipv6 ? 128 : 8;  // echo request
      bytes[transport + 1] = 0;
      break;
  }
  return bytes;
}

// A hundred frames in the proportions of a desktop's traffic.
std::vector<Bytes> hundredFrames(std::uint32_t& random) {
  struct Kind {
    int count;
    Flow flow;
    std::size_t size;
  };
  const Kind kinds[] = {
      {24, {false, kTcp, 443, 51724, kAck | kPsh, false}, 1514},
      {17, {false, kTcp, 51724, 443, kAck, false}, 66},
      {8, {true, kTcp, 443, 40110, kAck, false}, 1294},
      {10, {false, kUdp, 443, 60211, 0, false}, 1292},
      {6, {false, kUdp, 48812, 53, 0, false}, 84},
      {2, {false, kUdp, 5353, 5353, 0, true}, 180},
      {5, {false, kTcp, 80, 51800, kAck | kPsh, false}, 590},
      {5, {false, kTcp, 22, 50022, kAck | kPsh, false}, 138},
      {5, {false, kTcp, 5432, 41000, kAck | kPsh, false}, 240},
      {1, {false, kTcp, 993, 41500, kAck | kPsh, false}, 310},
      {3, {false, kUdp, 51820, 51820, 0, false}, 170},
      {1, {false, kUdp, 41900, 1900, 0, true}, 200},
      {3, {false, kTcp, 51900, 443, kSyn, false}, 74},
      {3, {false, kTcp, 51900, 443, kFin | kAck, false}, 66},
      {1, {false, kTcp, 443, 51901, kRst, false}, 60},
      {2, {false, kIcmp, 0, 0, 0, false}, 98},
      {1, {false, kUdp, 123, 123, 0, false}, 90},
      {1, {false, kUdp, 68, 67, 0, false}, 342},
  };
  std::vector<Bytes> frames;
  for (const Kind& kind : kinds) {
    for (int i = 0; i < kind.count; ++i) {
      frames.push_back(ipFrame(kind.flow, kind.size, random));
    }
  }
  // An ARP request; and a link-layer discovery frame, which no ready voice
  // matches.
  frames.push_back(ethernet(0x0806, 60, random));
  put16(frames.back(), 14, 1);       // Ethernet
  put16(frames.back(), 16, 0x0800);  // IPv4
  frames.back()[18] = 6;
  frames.back()[19] = 4;
  put16(frames.back(), 20, 1);  // request
  frames.push_back(ethernet(0x88cc, 60, random));
  return frames;
}

// The mixed capture: ten rounds of a hundred frames, each round in its own
// shuffled order.
std::string mixedCapture() {
  std::uint32_t random = 2024;
  PcapFileBuilder builder;
  for (int round = 0; round < 10; ++round) {
    std::vector<Bytes> frames = hundredFrames(random);
    for (std::size_t i = frames.size() - 1; i > 0; --i) {
      std::swap(frames[i], frames[nextByte(random) % (i + 1)]);
    }
    for (const Bytes& frame : frames) {
      builder.add(std::string(frame.begin(), frame.end()));
    }
  }
  return builder.bytes();
}

std::vector<VoiceDefinition> readyVoices() {
  std::ifstream file(WIRETUNE_VOICES_FILE);
  const std::string text((std::istreambuf_iterator<char>(file)),
                         std::istreambuf_iterator<char>());
  std::vector<VoiceDefinition> voices;
  std::string problem;
  if (text.empty() ||
      !parseVoicesFile(text, WIRETUNE_VOICES_FILE, &voices, &problem) ||
      !assignChannels(&voices, &problem)) {
    voices.clear();
  }
  return voices;
}

// As many ready voices as there are.
constexpr std::size_t kAllVoices = SIZE_MAX;

// The capture read back through libpcap, its packets copied out of the
// library's memory, and the first `count` ready voices compiled for it.
struct Capture {
  std::vector<Bytes> data;
  std::vector<Packet> packets;
  VoiceChooser chooser;
  std::vector<VoiceDefinition> definitions;
  std::string error;

  explicit Capture(std::size_t count) {
    ScratchDirectory directory;
    const std::string path = directory.file("mixed.pcap");
    std::ofstream(path, std::ios::binary) << mixedCapture();
    PcapLibrary library;
    OpenFailure failure;
    std::unique_ptr<CaptureHandle> handle = library.openFile(path, &failure);
    if (!handle) {
      error = failure.reason;
      return;
    }
    Packet packet;
    packet.linkType = handle->linkType();
    while (handle->next(packet, kWaitForever) == ReadResult::kPacket) {
      data.emplace_back(packet.data, packet.data + packet.caplen);
      packets.push_back(packet);
    }
    for (std::size_t i = 0; i < packets.size(); ++i) {
      packets[i].data = data[i].data();
    }
    definitions = readyVoices();
    if (count == kAllVoices) count = definitions.size();
    if (definitions.empty() || definitions.size() < count) {
      error = "fewer ready voices than asked for";
      return;
    }
    definitions.resize(count);
    for (const VoiceDefinition& definition : definitions) {
      std::unique_ptr<PacketFilter> filter =
          library.compileFilter(definition.filter, handle->linkType(), &error);
      if (!filter) return;
      // A voice of what is new passes on what it heard lately, as in a run:
      // the voices below it hear most packets.
      std::unique_ptr<VoiceGate> gate;
      if (definition.newKind) {
        NewKeysSettings settings;
        settings.kind = *definition.newKind;
        gate = std::make_unique<NewKeys>(settings);
      }
      chooser.add(std::move(filter), std::move(gate));
    }
    handle->close();
  }
};

// state.range(0): how many of the ready voices.
void BM_Voices(benchmark::State& state) {
  Capture capture(static_cast<std::size_t>(state.range(0)));
  if (!capture.error.empty()) {
    state.SkipWithError(capture.error.c_str());
    return;
  }
  PlaybackSettings settings;
  settings.speed = 0;  // --delay 0; the idle clock never waits anyway
  NullSink output;
  IdleClock clock;
  NullStreamBuf sink;
  std::ostream out(&sink);
  PacketPrinter printer(out);
  MidiMessage message{0xB0, 0x00, 0x64};
  const std::sig_atomic_t interrupted = 0;
  Stage stage{output, message, clock, printer, interrupted};
  PacketPlayer player(stage);
  player.defaultPart().sound.walk = settings;
  for (const VoiceDefinition& definition : capture.definitions) {
    VoicePart& part = player.addPart();
    part.name = definition.name;
    part.sound.walk = settings;
    part.sound.channel = definition.channel;
    part.sound.drums = definition.drums;
  }

  VoiceChooser& chooser = capture.chooser;
  const std::vector<Packet>& packets = capture.packets;
  std::size_t next = 0;
  std::uint64_t tried = 0;
  for (auto _ : state) {
    const Packet& packet = packets[next];
    next = next + 1 == packets.size() ? 0 : next + 1;
    // As the player's play() chooses, here apart to count the filters.
    const int voice = chooser.choose(packet);
    // Those before the one that matched, and it; all of them when none did.
    tried += voice < 0 ? chooser.size() : static_cast<std::size_t>(voice) + 1;
    player.playOn(packet, voice);
  }
  benchmark::DoNotOptimize(output.checksum);
  state.SetItemsProcessed(state.iterations());  // packets
  state.counters["filters_tried"] =
      static_cast<double>(tried) / static_cast<double>(state.iterations());
  state.counters["notes_per_packet"] =
      static_cast<double>(player.notesPlayed()) /
      static_cast<double>(state.iterations());
}
BENCHMARK(BM_Voices)->ArgName("voices")->Arg(0)->Arg(1)->Arg(4)->Arg(16);

// state.range(0): 1 with the voices' listening, 0 without.
void BM_VoicesListening(benchmark::State& state) {
  const bool listening = state.range(0) != 0;
  Capture capture(kAllVoices);
  if (!capture.error.empty()) {
    state.SkipWithError(capture.error.c_str());
    return;
  }
  std::vector<Packet>& packets = capture.packets;
  std::vector<std::int64_t> stamps;
  std::vector<int> voices;
  std::uint32_t random = 7;
  std::int64_t stamp = 0;
  for (const Packet& packet : packets) {
    voices.push_back(capture.chooser.choose(packet));
    stamp += (nextByte(random) * 10000) / 256;  // 0-10 ms
    stamps.push_back(stamp);
  }
  const std::int64_t span = stamp + 5000;

  PlaybackSettings settings;
  settings.speed = 0;  // --delay 0
  NullSink output;
  RenderClock clock;
  NullStreamBuf sink;
  std::ostream out(&sink);
  PacketPrinter printer(out);
  MidiMessage message{0xB0, 0x00, 0x64};
  const std::sig_atomic_t interrupted = 0;
  Stage stage{output, message, clock, printer, interrupted};
  PacketPlayer player(stage);
  player.defaultPart().sound.walk = settings;
  Pacing pacing;
  pacing.captureTime = true;
  pacing.maxGapMicros = 5000000;  // --max-gap 5000
  player.setPacing(pacing);
  // As a run sets a voice's part (src/control/run_voices.cc), without its
  // listening where it is left out: no limits, no scale, every voice a
  // note per packet rather than a bed or a beat.
  for (const VoiceDefinition& definition : capture.definitions) {
    VoicePart& part = player.addPart();
    part.name = definition.name;
    part.sound = voiceSound(definition, settings);
    if (listening) continue;
    part.sound.range = NoteRange{};
    part.sound.lengthMicros = 0;
    part.sound.strikeMicros = 0;
    part.sound.scaled = false;
    part.sound.form = Form::kEvent;
  }

  std::size_t next = 0;
  std::int64_t round = 0;
  for (auto _ : state) {
    Packet& packet = packets[next];
    packet.timeMicros = stamps[next] + round;
    const int voice = voices[next];
    if (++next == packets.size()) {
      next = 0;
      round += span;
    }
    player.playOn(packet, voice);
  }
  player.letNotesEnd();
  benchmark::DoNotOptimize(output.checksum);
  state.SetItemsProcessed(state.iterations());  // packets
  const double iterations = static_cast<double>(state.iterations());
  state.counters["notes_per_packet"] =
      static_cast<double>(player.notesPlayed()) / iterations;
  state.counters["folded_per_packet"] =
      static_cast<double>(player.folded()) / iterations;
  state.counters["voices"] = static_cast<double>(capture.definitions.size());
}
BENCHMARK(BM_VoicesListening)->ArgName("listening")->Arg(0)->Arg(1);

}  // namespace
}  // namespace wiretune
