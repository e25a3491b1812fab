// Once a run has started, playing a packet or a note must not touch the heap:
// a long capture would otherwise cost time per packet and memory that grows.
// These tests count every operator new while a run plays 10 packets and
// while it plays 10,000, through the real capture phase on a capture file,
// and require the same count: whatever the start-up allocates is fine, but
// nothing may come per packet or per note.
//
// This file replaces the global allocation functions for the whole test
// binary. They count only while `gCounting` is on, inside these tests, so
// every other test sees the ordinary allocator. Allocations by C libraries
// (libpcap's own mallocs) are not seen here; bench/run's peak-memory check
// covers those.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "base/render_clock.h"
#include "base/steady_clock.h"
#include "capture/capture_phase.h"
#include "capture/flows/flow_input.h"
#include "capture/flows/flow_packet.h"
#include "capture/flows/flow_reader.h"
#include "capture/pcap/pcap_library.h"
#include "capture/sflow/sflow_input.h"
#include "control/show_lines.h"
#include "midi/message_stream.h"
#include "output/midi_file_output.h"
#include "output/osc_output.h"
#include "output/picture_output.h"
#include "output/web_output.h"
#include "packet/flow_text.h"
#include "sonify/forms.h"
#include "sonify/new_keys.h"
#include "sonify/packet_player.h"
#include "sonify/scales.h"
#include "testing/capture_steps.h"
#include "testing/fake_datagram_socket.h"
#include "testing/flow_datagram.h"
#include "testing/frames.h"
#include "testing/null_stage.h"
#include "testing/osc_receiver.h"
#include "testing/pcap_file.h"
#include "testing/scratch_directory.h"
#include "testing/settings_of.h"
#include "testing/sflow_datagram.h"

namespace {

std::atomic<bool> gCounting{false};
std::atomic<std::uint64_t> gAllocations{0};

void* allocate(std::size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
  }
  return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  if (gCounting.load(std::memory_order_relaxed)) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
  }
  const std::size_t align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a multiple of the alignment.
  const std::size_t rounded = (size + align - 1) / align * align;
  return std::aligned_alloc(align, rounded == 0 ? align : rounded);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* block = allocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* block = allocateAligned(size, alignment)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment,
                   const std::nothrow_t&) noexcept {
  return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return allocateAligned(size, alignment);
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete(void* block, std::align_val_t,
                     const std::nothrow_t&) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t,
                       const std::nothrow_t&) noexcept {
  std::free(block);
}

namespace wiretune {
namespace {

// Counts the operator new calls made while it exists.
class AllocationCount {
 public:
  AllocationCount() {
    gAllocations.store(0);
    gCounting.store(true);
  }
  ~AllocationCount() { gCounting.store(false); }
  std::uint64_t stop() {
    gCounting.store(false);
    return gAllocations.load();
  }
};

// A classic pcap file of `count` Ethernet frames of 60 to 1514 bytes.
void writeCapture(const std::string& path, std::uint32_t count) {
  std::vector<std::vector<std::uint8_t>> packets;
  std::uint32_t state = 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    state = state * 1103515245 + 12345;
    const std::uint32_t length = 60 + (state >> 8) % (1514 - 60 + 1);
    std::vector<std::uint8_t> packet(length);
    for (std::uint32_t j = 0; j < length; ++j) {
      packet[j] = static_cast<std::uint8_t>((state >> 16) + j * 7);
    }
    packets.push_back(std::move(packet));
  }
  std::ofstream(path, std::ios::binary) << pcapFile(packets);
}

class AllocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeCapture(few_, 10);
    writeCapture(many_, 10000);
  }

  // Plays the capture file at `path` through `output` and `clock` (and
  // `listener`, if any, hears of every packet) and returns how many
  // allocations the capture phase made, start-up included.
  std::uint64_t allocationsPlaying(const std::string& path,
                                   const PlaybackSettings& settings,
                                   MidiSink& output, Clock& clock,
                                   std::uint64_t expectedPackets,
                                   PlayerListener* listener = nullptr,
                                   bool voicesShownOnTime = false) {
    PcapLibrary library;
    FakeDatagramSockets sockets;  // no input here opens one
    NullStreamBuf sink;
    std::ostream out(&sink);
    MidiMessage message{0xB0, 0x00, 0x64};  // as the cue leaves it
    PacketPrinter printer(out);
    const std::sig_atomic_t interrupted = 0;
    Stage stage{output, message, clock, printer, interrupted};
    PacketPlayer player(stage);
    player.defaultPart().sound.walk = settings;
    ShowLines lines(printer);
    if (listener) player.addListener(*listener);
    CaptureRequest request;
    request.input = captureFileInput(path);
    std::vector<PacketSelector> voices;
    if (voicesShownOnTime) {
      // Voices (one of drums), each matched against every packet; a line
      // shown for each; played at the capture's rhythm. Each with a range,
      // a length and a rate, so notes move, end between packets and fold;
      // in a named scale, picked by each kind of pitch; and the last two
      // a beat and a bed, which take every packet left, so that they
      // swell, strike and end all through the run.
      struct Kind {
        const char* filter;
        Pitch pitch;
        Form form;
      };
      for (const Kind& kind :
           {Kind{"udp port 53", Pitch::kFlow, Form::kEvent},
            Kind{"tcp[tcpflags] & tcp-rst != 0", Pitch::kSource, Form::kEvent},
            Kind{"ip6", Pitch::kLength, Form::kEvent},
            Kind{"tcp port 22", Pitch::kPayload, Form::kEvent},
            Kind{"ip", Pitch::kPort, Form::kEvent},
            Kind{"len < 600", Pitch::kMiddle, Form::kBeat},
            Kind{"len >= 0", Pitch::kDestination, Form::kBed}}) {
        voices.push_back({kind.filter, {}, {}});
        VoicePart& part = player.addPart();
        part.sound.walk = settings;
        part.sound.channel = 1;
        part.sound.stopsOnlySounding = true;
        part.sound.range = NoteRange{48, 84};
        part.sound.lengthMicros = 20000;
        part.sound.strikeMicros = 5000;
        part.sound.scaled = true;
        part.sound.key = 9;
        part.sound.scale =
            scaleNotes(*scaleNamed("minor-pentatonic"), 9, part.sound.range);
        part.sound.pitch = kind.pitch;
        part.sound.form = kind.form;
        part.sound.ceiling = Ceiling{50, false};
      }
      VoicePart& drums = player.addPart();
      drums.sound.walk = settings;
      drums.sound.drums = true;
      player.addListener(lines);
      Pacing pacing;
      pacing.captureTime = true;
      pacing.maxLagMicros = 1000;
      player.setPacing(pacing);
    }

    AllocationCount count;
    CaptureResult result;
    const std::unique_ptr<CaptureHandle> handle = openWithVoices(
        request, {library, sockets}, &result, voices, &player.chooser());
    if (handle) playCapture(request, *handle, player, &result);
    player.letNotesEnd();
    printer.flush();
    const std::uint64_t allocations = count.stop();

    EXPECT_EQ(result.end, CaptureEnd::kEnded);
    EXPECT_EQ(result.packets, expectedPackets);
    if (voicesShownOnTime) {
      // The beat struck and the bed began.
      EXPECT_GT(player.parts()[6].form.beats, 0u);
      EXPECT_GT(player.parts()[7].form.beds, 0u);
    }
    return allocations;
  }

  // The counts for the short and the long capture, through discarding sinks.
  void expectSameCount(const PlaybackSettings& settings, const char* mode) {
    NullSink output;
    IdleClock clock;
    const std::uint64_t few =
        allocationsPlaying(few_, settings, output, clock, 10);
    const std::uint64_t notesForFew = output.sent;
    const std::uint64_t many =
        allocationsPlaying(many_, settings, output, clock, 10000);
    if (notesForFew > 0) {
      EXPECT_GT(output.sent, 100 * notesForFew) << mode;
    }
    EXPECT_EQ(few, many) << mode << ": allocations with 10 packets vs 10,000";
  }

  ScratchDirectory directory_;
  std::string few_ = directory_.file("few.pcap");
  std::string many_ = directory_.file("many.pcap");
};

// speed, vol, mod, print, style
TEST_F(AllocationTest, MiddleModesAllocateNothingPerPacketOrNote) {
  expectSameCount(settingsOf(100, 100, 0, 0, 1), "pentatonic");
  expectSameCount(settingsOf(0, 100, 0, 0, 0), "plain, no pause");
  expectSameCount(settingsOf(100, 100, 0, 1, 1), "pentatonic with the dump");
}

TEST_F(AllocationTest, EveryNthModeAllocatesNothingPerPacketOrNote) {
  expectSameCount(settingsOf(100, 100, 1, 0, 0), "every byte");
  expectSameCount(settingsOf(100, 100, 7, 1, 0), "every 7th with the dump");
  expectSameCount(settingsOf(0, 100, 100000, 1, 0), "dump only");
}

// Voices matched with libpcap's compiled filters, a line shown for every
// packet, and pacing by capture time cost nothing per packet either.
TEST_F(AllocationTest, VoicesShownLinesAndPacingAllocateNothingPerPacket) {
  NullSink output;
  IdleClock clock;
  const PlaybackSettings settings = settingsOf(10, 100, 0, 1, 1);
  const std::uint64_t few =
      allocationsPlaying(few_, settings, output, clock, 10, nullptr, true);
  const std::uint64_t many =
      allocationsPlaying(many_, settings, output, clock, 10000, nullptr, true);
  EXPECT_EQ(few, many) << "allocations with 10 packets vs 10,000";
}

// A capture of `count` Ethernet frames of UDP over IPv4, each from a
// source of its own, as a flood of spoofed sources sends them.
void writeFlood(const std::string& path, std::uint32_t count) {
  PcapFileBuilder file;
  for (std::uint32_t i = 0; i < count; ++i) {
    // An odd multiplier spreads the sources and, below 2^24, repeats none.
    const std::uint32_t source = 0x0a000000u | ((i * 0x9e3779b1u) & 0xffffff);
    frames::Bytes frame = frames::ethernet(
        0x0800, frames::ipv4(17, frames::ip4("10.0.0.1", "10.0.0.9"),
                             frames::udp(40000, 53, 20)));
    frames::put32(frame, 26, source);
    file.add(std::string(frame.begin(), frame.end()));
  }
  std::ofstream(path, std::ios::binary) << file.bytes();
}

// Voices of what is new (new=) before a voice for the rest, a flood of new
// sources through them, the line of each packet shown and the picture told
// of each: the tables, made whole before the first packet, fill and then
// forget a key for each new one, the events tell each key, and nothing is
// allocated per packet.
TEST_F(AllocationTest, VoicesOfWhatIsNewAllocateNothingPerPacket) {
  const std::string few = directory_.file("flood-few.pcap");
  const std::string many = directory_.file("flood-many.pcap");
  writeFlood(few, 10);
  writeFlood(many, 10000);
  std::uint64_t counts[2];
  const std::string* paths[2] = {&few, &many};
  const std::uint64_t packets[2] = {10, 10000};
  for (int i = 0; i < 2; ++i) {
    PcapLibrary library;
    NullSink output;
    RenderClock clock;
    NullStreamBuf sink;
    std::ostream out(&sink);
    MidiMessage message{0xB0, 0x00, 0x64};
    PacketPrinter printer(out);
    const std::sig_atomic_t interrupted = 0;
    Stage stage{output, message, clock, printer, interrupted};
    PacketPlayer player(stage);
    player.defaultPart().sound.walk = settingsOf(0, 100, 0, 0, 1);
    PictureOutput picture(directory_.file("flood.svg"), clock,
                          {"flood", {"default", "new", "pairs", "rest"}});
    ShowLines lines(printer);
    player.addListener(lines);
    player.addListener(picture);
    FakeDatagramSockets sockets;  // no input here opens one
    CaptureRequest request;
    request.input = captureFileInput(*paths[i]);

    AllocationCount count;
    CaptureResult result;
    const std::unique_ptr<CaptureHandle> handle =
        openCapture(request, request.input.name, {library, sockets}, &result);
    ASSERT_NE(handle, nullptr) << result.reason;
    // A new source, from a table of 1,000 keys, and a new pair with a rate
    // (folding); then the rest.
    std::vector<VoiceDefinition> voices(3);
    voices[0].filter = "udp";
    voices[1].filter = "ip";
    voices[2].filter = "ip";
    std::vector<std::unique_ptr<VoiceGate>> gates;
    gates.push_back(
        std::make_unique<NewKeys>(NewKeysSettings{KeyKind::kSource, 0, 1000}));
    gates.push_back(std::make_unique<NewKeys>(
        NewKeysSettings{KeyKind::kPair, kDefaultForgetMicros, 10}));
    const NewKeys* const told[3] = {static_cast<NewKeys*>(gates[0].get()),
                                    static_cast<NewKeys*>(gates[1].get()),
                                    nullptr};
    const NewKeys* sources = told[0];
    std::vector<LeftOutVoice> leftOut;
    ASSERT_TRUE(compileVoices(library, voices, handle->linkTypes(), interrupted,
                              &player.chooser(), &leftOut, &result,
                              std::move(gates)));
    for (int voice = 0; voice < 3; ++voice) {
      VoicePart& part = player.addPart();
      part.sound.walk = settingsOf(0, 100, 0, 0, 1);
      part.sound.channel = 1 + voice;
      part.sound.stopsOnlySounding = true;
      if (voice == 1) part.sound.strikeMicros = 5000;
      part.newKeys = told[voice];
    }
    playCapture(request, *handle, player, &result);
    player.letNotesEnd();
    printer.flush();
    counts[i] = count.stop();

    EXPECT_EQ(result.end, CaptureEnd::kEnded);
    EXPECT_EQ(result.packets, packets[i]);
    EXPECT_EQ(sources->newKeys(), packets[i]);
    EXPECT_EQ(sources->table().madeRoom(),
              packets[i] > 1000 ? packets[i] - 1000 : 0);
    std::string error;
    EXPECT_TRUE(picture.close(&error)) << error;
  }
  EXPECT_EQ(counts[0], counts[1]) << "allocations with 10 packets vs 10,000";
}

// The Standard MIDI File output on rendered time, as --midi-file plays a
// capture file: its track streams through a fixed buffer. Every 10th byte
// plays: enough notes to fill that buffer many times, not so many that the
// file grows large.
TEST_F(AllocationTest, MidiFileOutputAllocatesNothingPerNote) {
  const PlaybackSettings settings = settingsOf(100, 100, 10, 0, 0);
  std::uint64_t counts[2];
  std::uint64_t packets[2] = {10, 10000};
  const std::string* paths[2] = {&few_, &many_};
  for (int i = 0; i < 2; ++i) {
    RenderClock clock;
    MidiFileOutput output(directory_.file("run.mid"), clock);
    counts[i] =
        allocationsPlaying(*paths[i], settings, output, clock, packets[i]);
    std::string error;
    EXPECT_TRUE(output.close(&error)) << error;
  }
  EXPECT_EQ(counts[0], counts[1]) << "allocations with 10 packets vs 10,000";
}

// The picture on rendered time, hearing of every packet as well as every
// note: notes, ticks and the grid they fold into live in arrays reserved when
// it is made. Every 10th byte plays, so the long run's notes overflow the
// exact list and fill the grid, merging its columns many times.
TEST_F(AllocationTest, PictureOutputAllocatesNothingPerPacketOrNote) {
  const PlaybackSettings settings = settingsOf(100, 100, 10, 0, 0);
  std::uint64_t counts[2];
  std::uint64_t packets[2] = {10, 10000};
  const std::string* paths[2] = {&few_, &many_};
  for (int i = 0; i < 2; ++i) {
    RenderClock clock;
    PictureOutput output(directory_.file("run.svg"), clock,
                         {"run", {"Flute", "Oboe"}});
    // Each packet's event as it comes, told as of either voice in turn.
    struct Alternating : PlayerListener {
      explicit Alternating(PictureOutput& picture) : output(picture) {}
      void hear(const PlayerEvent& event) override {
        PlayerEvent told = event;
        told.voice = heard++ % 2;
        output.hear(told);
      }
      PictureOutput& output;
      int heard = 0;
    } alternating(output);
    counts[i] = allocationsPlaying(*paths[i], settings, output, clock,
                                   packets[i], &alternating);
    std::string error;
    EXPECT_TRUE(output.close(&error)) << error;
  }
  EXPECT_EQ(counts[0], counts[1]) << "allocations with 10 packets vs 10,000";
}

// sFlow datagrams of `datagrams` x 7 samples from 4 agents, each a 128-byte
// Ethernet header, now and then with counters.
std::vector<std::vector<std::uint8_t>> sflowDatagrams(std::uint32_t datagrams) {
  std::vector<std::vector<std::uint8_t>> made;
  std::uint32_t sequences[4] = {};
  for (std::uint32_t i = 0; i < datagrams; ++i) {
    TestDatagram datagram;
    datagram.agent = {10, 0, 0, static_cast<std::uint8_t>(i % 4 + 1)};
    datagram.sequence = i / 4 + 1;
    for (std::uint32_t s = 0; s < 7; ++s) {
      TestFlowSample flow;
      flow.sequence = ++sequences[i % 4];
      flow.samplingRate = 400;
      flow.input = 3 + s % 2;
      flow.output = 9;
      flow.packet(kSflowHeaderEthernet,
                  testHeader(128, static_cast<std::uint8_t>(i + s)), 1518, 4);
      datagram.flow(flow);
    }
    if (i % 10 == 0) {
      datagram.sample(sflowFormat(0, 2), Xdr().word(1).word(3).word(0));
    }
    made.push_back(datagram.bytes());
  }
  return made;
}

// What one run of datagrams played: the allocations made while playing,
// and the packets of the voice by interface (the player's third part).
struct DatagramRun {
  std::uint64_t allocations = 0;
  std::uint64_t byInterface = 0;
};

// Plays `count` packets of `datagrams` from `input`: the collector (the
// receiver's thread reading a socket pair that stands in for its socket,
// the datagrams sent from a thread of their own as it reads, as a socket
// pair holds few) or the replay of a capture of them, which is written to
// `path`. The player has its default voice and two more, each as
// `sounded` makes it, chosen by `voices`, and shows a line for each packet.
void playDatagrams(const std::vector<std::vector<std::uint8_t>>& datagrams,
                   const std::string& path, bool live, const Input& input,
                   const std::vector<PacketSelector>& voices,
                   std::uint64_t count, void (*sounded)(VoiceSound&),
                   DatagramRun* run) {
  std::vector<std::vector<std::uint8_t>> frames;
  for (const auto& datagram : datagrams) frames.push_back(udpFrame(datagram));
  std::ofstream(path, std::ios::binary) << pcapFile(frames);

  NullSink output;
  IdleClock clock;
  NullStreamBuf discard;
  std::ostream out(&discard);
  MidiMessage message{0xB0, 0x00, 0x64};
  PacketPrinter printer(out);
  std::sig_atomic_t interrupted = 0;
  Stage stage{output, message, clock, printer, interrupted};
  const PlaybackSettings settings = settingsOf(0, 100, 0, 0, 1);
  PacketPlayer player(stage);
  player.defaultPart().sound.walk = settings;
  for (const int channel : {1, 2}) {
    VoicePart& part = player.addPart();
    part.sound.walk = settings;
    part.sound.channel = channel;
    sounded(part.sound);
  }
  ShowLines lines(printer);
  player.addListener(lines);
  CaptureRequest request;
  request.interrupted = &interrupted;
  request.count = count;
  // libpcap's filters, and a socket pair for the collector's socket.
  PcapLibrary library;
  FakeDatagramSockets sockets;
  request.input = input;
  CaptureResult result;
  const std::unique_ptr<CaptureHandle> handle = openWithVoices(
      request, {library, sockets}, &result, voices, &player.chooser());
  ASSERT_NE(handle, nullptr) << result.reason;
  std::thread senders;
  if (live) {
    senders = std::thread([&datagrams, &sockets] {
      for (const auto& datagram : datagrams) {
        sendDatagram(sockets.datagramWriter, datagram);
      }
    });
  }

  AllocationCount allocations;
  playCapture(request, *handle, player, &result);
  run->allocations = allocations.stop();
  if (senders.joinable()) senders.join();
  EXPECT_EQ(result.end, CaptureEnd::kEnded) << result.reason;
  EXPECT_EQ(result.packets, request.count);
  run->byInterface = player.parts()[2].packets;
}

// Samples played from sFlow datagrams, by the collector and by the replay
// of a capture of them, through voices by agent and interface and a line
// shown for each: nothing is allocated per datagram or sample.
TEST(SflowAllocationTest, SamplesAllocateNothingPerSample) {
  ScratchDirectory directory;
  SampleAddress agent;
  ASSERT_TRUE(parseSampleAddress("10.0.0.2", &agent));
  for (const bool live : {true, false}) {
    std::uint64_t counts[2];
    const std::uint32_t sizes[2] = {4, 1500};  // all 4 agents in each
    for (int run = 0; run < 2; ++run) {
      const std::string path = directory.file("sflow.pcap");
      DatagramRun played;
      playDatagrams(
          sflowDatagrams(sizes[run]), path, live,
          live ? sflowCollectorInput("6343") : sflowRecordingInput(path),
          {{"ip6", agent, {}}, {"", {}, 4u}}, std::uint64_t{sizes[run]} * 7,
          [](VoiceSound&) {}, &played);
      if (::testing::Test::HasFatalFailure()) return;
      counts[run] = played.allocations;
      EXPECT_EQ(played.byInterface, std::uint64_t{sizes[run]} * 3)
          << "the voice by interface";
    }
    EXPECT_EQ(counts[0], counts[1])
        << (live ? "collector" : "replay") << ": allocations with "
        << 7 * sizes[0] << " samples vs " << 7 * sizes[1];
  }
}

// Flow records played from NetFlow v5 datagrams, by the collector and by
// the replay of a capture of them, through voices by filter and interface,
// a line shown for each, their numbers followed: nothing is allocated per
// datagram or record.
TEST(FlowsAllocationTest, FlowInputsAllocateNothingPerRecord) {
  ScratchDirectory directory;
  for (const bool live : {true, false}) {
    std::uint64_t counts[2];
    const std::uint32_t sizes[2] = {4, 400};
    for (int run = 0; run < 2; ++run) {
      std::vector<std::vector<std::uint8_t>> datagrams;
      for (std::uint32_t i = 0; i < sizes[run]; ++i) {
        TestV5 header;
        header.sequence = i * 30;
        std::vector<TestV5Record> records(30);
        for (std::uint32_t r = 0; r < 30; ++r) {
          records[r].sourcePort = static_cast<std::uint16_t>(1000 + r);
          records[r].protocol = r % 2 == 0 ? 6 : 17;
        }
        datagrams.push_back(header.bytes(records));
      }
      const std::string path = directory.file("flows.pcap");
      DatagramRun played;
      playDatagrams(
          datagrams, path, live,
          Input{&kFlowsInput, live ? "2055" : path, !live},
          {{"udp", {}, {}}, {"", {}, 7u}}, std::uint64_t{sizes[run]} * 30,
          [](VoiceSound& sound) {
            sound.lengthMicros = 800000;
            sound.lengthFollowsFlows = true;
          },
          &played);
      if (::testing::Test::HasFatalFailure()) return;
      counts[run] = played.allocations;
      EXPECT_EQ(played.byInterface, std::uint64_t{sizes[run]} * 15)
          << "the voice by interface";
    }
    EXPECT_EQ(counts[0], counts[1])
        << (live ? "collector" : "replay") << ": allocations with "
        << 30 * sizes[0] << " records vs " << 30 * sizes[1];
  }
}

// Flow records read from real exports, each made into its packet and its
// --show text, and data that waits for its template: once the reader is
// made and the exporters' templates are held, nothing is allocated per
// datagram or record.
TEST(FlowsAllocationTest, RecordsAllocateNothingOnceTemplatesAreHeld) {
  std::vector<Bytes> datagrams;
  for (const char* name : {"softflowd-ipfix.pcap", "softflowd-v9.pcap",
                           "softflowd-v5.pcap", "ovs-ipfix.pcap"}) {
    const UdpCapture capture = readUdpCapture(flowCapturePath(name));
    ASSERT_EQ(capture.error, "") << name;
    datagrams.insert(datagrams.end(), capture.payloads.begin(),
                     capture.payloads.end());
  }
  struct Shower : FlowVisitor {
    FlowPacket made;
    char text[kFlowTextSize];
    std::uint64_t records = 0;
    void record(const FlowMessage& message, const FlowRecord& r) override {
      made.make(message, r, 0);
      describeFlowRecord(made.packet, text, sizeof text);
      ++records;
    }
  } shower;
  FlowReader reader;
  SampleAddress exporter;
  ASSERT_TRUE(parseSampleAddress("127.0.0.1", &exporter));
  const auto readAll = [&](int times) {
    for (int i = 0; i < times; ++i) {
      for (const Bytes& datagram : datagrams) {
        reader.read(datagram.data(), datagram.size(), exporter, 0, shower);
      }
    }
  };
  readAll(1);
  // A set that waits for its template, and the template that frees it.
  const Bytes data = TestIpfix{}.bytes(
      flowSet(60000, FlowBytes().u32(1).u32(2).u32(3).u32(4).bytes()));
  const Bytes flowTemplate =
      TestIpfix{}.bytes(flowSet(2, templateRecord(60000, {{8, 4}, {12, 4}})));
  AllocationCount count;
  readAll(10);
  reader.read(data.data(), data.size(), exporter, 0, shower);
  reader.read(flowTemplate.data(), flowTemplate.size(), exporter, 0, shower);
  EXPECT_EQ(count.stop(), 0u);
  EXPECT_EQ(reader.counts().setsWaited, 1u);
  EXPECT_GT(shower.records, 11u * 400);
}

// The OSC output, as a synthesis patch hears a run: each packet's message
// (with its bytes, the largest kind) and a note change, into a receiver that
// reads nothing, so that most datagrams are dropped there, and into a port
// where nobody listens, so that sends are refused. Once the output is made,
// nothing is allocated at all.
TEST(OscAllocationTest, OscOutputAllocatesNothingPerPacketOrMessage) {
  OscReceiver deaf;
  const int closed = OscReceiver().port();  // bound and let go again
  const std::string targets[] = {deaf.url(),
                                 "127.0.0.1:" + std::to_string(closed)};
  std::vector<std::uint8_t> bytes(65535);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i);
  }
  for (const std::string& target : targets) {
    OscOutput output(target, true);
    MidiMessage message{0xB0, 0x00, 0x64};
    // The run's buffer grows once, for the closing message; not the output.
    message.reserve(6);
    AllocationCount count;
    for (std::uint32_t i = 0; i < 10000; ++i) {
      const Packet packet{bytes.data(), 60 + i * 7 % 65475, 1514,
                          1765800000000000 + i};
      output.hear(PlayerEvent::ofPacket(
          packet, 1, "voice", bytes[packet.caplen / 2], PacketFate::kPlayed));
      sendNoteOff(output, message, i & 127);
      sendNoteOn(output, message, (i + 1) & 127, 100);
    }
    sendClosingSysex(output, message);
    output.endedNormally();
    // Closing lets the sending thread finish with the queue, so that every
    // message is counted, and joins it: within the count too.
    std::string error;
    EXPECT_TRUE(output.close(&error)) << target;
    EXPECT_EQ(count.stop(), 0u) << target;
    EXPECT_EQ(output.sent() + output.lost(), 30001u) << target;
  }
}

TEST(WebAllocationTest, WebOutputAllocatesNothingPerPacketOrMessage) {
  static volatile std::sig_atomic_t never = 0;
  SteadyClock clock(never);
  OutputContext context;
  context.clock = &clock;
  context.title = "capture.pcap";
  context.voices = {{"default", 0, "flute"}, {"dns", 9, "drums"}};
  std::vector<std::uint8_t> bytes(1514);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i);
  }
  // Its server listens; the walk's side writes into the queue that the
  // server's thread pumps into the history, and neither allocates.
  WebOutput output("0", context);
  MidiMessage message{0xB0, 0x00, 0x64};
  message.reserve(6);
  // The server's thread has settled into its tick.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  AllocationCount count;
  for (std::uint32_t i = 0; i < 10000; ++i) {
    const Packet packet{bytes.data(), 60 + i * 7 % 1454, 1514,
                        1765800000000000 + i};
    output.hear(PlayerEvent::ofPacket(
        packet, static_cast<int>(i & 1), "voice", bytes[packet.caplen / 2],
        (i % 7) == 0 ? PacketFate::kSkipped : PacketFate::kPlayed));
    sendNoteOff(output, message, i & 127, static_cast<int>(i & 1) * 9);
    sendNoteOn(output, message, (i + 1) & 127, 100,
               static_cast<int>(i & 1) * 9);
  }
  EXPECT_EQ(count.stop(), 0u);
  sendClosingSysex(output, message);
  std::string error;
  EXPECT_TRUE(output.close(&error));
}

}  // namespace
}  // namespace wiretune
