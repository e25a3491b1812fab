/*
 * Drives runCapture through a fake library whose adapters, reads and failures are set beforehand,
 * then compares the returned result with what the library and the output recorded. The Capture
 * fixture joins the two sides: it answers for the dialog and lends its interrupt flag to the
 * request, so a test sets its state first, calls run, and inspects afterwards. The last test calls
 * matchVoice directly, with no capture running.
 */
#include "capture/capture_source.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/fake_capture_library.h"
#include "testing/recording_stage.h"

namespace wiretune {
namespace {

// A capture phase over the fake library, with the real sonifier behind it
// and a dialog that answers as it is told.
struct Capture {
  // Taken by value because runCapture changes the request it is given (it moves `opened` out and
  // refills `voices`), while the failure table passes const ones.
  CaptureResult run(CaptureRequest request) {
    CaptureHooks hooks;
    hooks.chooseAdapter = [this](const std::vector<AdapterInfo>& adapters) {
      offered = adapters.size();
      return choice;
    };
    // Left empty otherwise, which runCapture treats as consent; `started` and `played` stay empty
    // in every test here.
    if (refuseOpened) {
      hooks.opened = [](std::string* reason) {
        *reason = "cannot become user nobody: Operation not permitted";
        return false;
      };
    }
    request.interrupted = &recording.interrupted;
    return runCapture(request, library, hooks, recording.player);
  }

  FakeCaptureLibrary library;
  // Members initialise in declaration order: `out` must stay above `recording`, which is built on
  // it, and `recording` above the two references into it.
  std::ostringstream out;
  RecordingStage recording{out};
  RecordingOutput& output = recording.output;
  std::sig_atomic_t& interrupted = recording.interrupted;
  AdapterChoice choice{AdapterChoice::kChosen, 0};
  std::size_t offered = 0;
  bool refuseOpened = false;
};

CaptureRequest named(const std::string& adapter) {
  CaptureRequest request;
  request.input = {InputKind::kAdapter, adapter};
  return request;
}

TEST(CaptureSourceTest, ListPathAsksTheDialogAndOpensTheChosenAdapter) {
  for (const auto& [index, adapter] :
       {std::pair{0, "live eth0"}, std::pair{1, "live lo"}}) {
    Capture capture;
    capture.choice.index = static_cast<std::size_t>(index);
    capture.recording.settings.speed = 0;
    capture.library.reads = {packetRead({0x10, 0x20, 0x30, 0x40})};
    // An empty request takes the list path, so the name comes from the dialog's index: 0 gives
    // eth0, 1 gives lo.
    const CaptureResult result = capture.run({});
    EXPECT_EQ(result.end, CaptureEnd::kEnded);
    EXPECT_EQ(capture.offered, 2u);
    EXPECT_EQ(capture.library.opened, adapter);
    // Dropping the five characters of "live " leaves the bare adapter name, which is what the
    // result carries.
    EXPECT_EQ(result.source, std::string(adapter).substr(5));
    EXPECT_EQ(capture.output.sentHex,
              (std::vector<std::string>{"80 00 28", "90 4b 64"}));
    EXPECT_TRUE(capture.library.closed);
  }
}

TEST(CaptureSourceTest, EveryFailureComesBackWithItsReason) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas below may capture nothing and reach the fixture
    // through their argument.
    void (*setUp)(Capture&);
    CaptureRequest request;
    CaptureEnd end;
    const char* reason;
  };
  const Case cases[] = {
      {"listing fails",
       [](Capture& c) { c.library.listFails = true; },
       {},
       CaptureEnd::kListFailed,
       "no permission to list"},
      {"no adapters",
       [](Capture& c) { c.library.adapters.clear(); },
       {},
       CaptureEnd::kNoAdapters,
       ""},
      {"number out of range",
       [](Capture& c) { c.choice.kind = AdapterChoice::kOutOfRange; },
       {},
       CaptureEnd::kOutOfRange,
       ""},
      {"input ends in the dialog",
       [](Capture& c) { c.choice.kind = AdapterChoice::kNoAnswer; },
       {},
       CaptureEnd::kNoAnswer,
       ""},
      {"open fails", [](Capture& c) { c.library.openFails = true; },
       named("nope"), CaptureEnd::kOpenFailed, "no such device"},
      {"the opened hook refuses", [](Capture& c) { c.refuseOpened = true; },
       named("lo"), CaptureEnd::kOpenedHook,
       "cannot become user nobody: Operation not permitted"},
      {"read fails",
       [](Capture& c) {
         // The interrupt flag is still zero when the error arrives; were it set, the same read
         // would end as kInterrupted with no reason.
         c.library.reads = {packetRead({1, 2}), {ReadResult::kError, {}}};
       },
       named("lo"), CaptureEnd::kReadFailed, "truncated dump file"},
      {"filter refused", [](Capture& c) { c.library.filterFails = true; },
       [] {
         CaptureRequest request = named("lo");
         // The request needs some filter text: with an empty one setFilter is not called, and
         // filterFails would have no effect.
         request.filter = "udp prot 5";
         return request;
       }(),
       CaptureEnd::kFilterRefused, "syntax error"},
  };
  for (const Case& c : cases) {
    Capture capture;
    c.setUp(capture);
    const CaptureResult result = capture.run(c.request);
    EXPECT_EQ(result.end, c.end) << c.name;
    EXPECT_EQ(result.reason, c.reason) << c.name;
    // Only a normal end calls close() on the handle; after a failure it is merely let go, so this
    // holds even where the adapter had been opened.
    EXPECT_FALSE(capture.library.closed) << c.name;
  }
}

TEST(CaptureSourceTest, TimeoutsAreReadAgainSilentlyUntilTheEnd) {
  Capture capture;
  capture.recording.settings.speed = 0;
  // The six reads used are three time-outs, two packets and the end. A loop that went on past kEnd
  // would take the seventh and count three packets.
  capture.library.reads = {{ReadResult::kTimeout, {}},
                           {ReadResult::kTimeout, {}},
                           packetRead({0x10, 0x20}),
                           {ReadResult::kTimeout, {}},
                           packetRead({0x00, 0x2C, 0xFF}),
                           {ReadResult::kEnd, {}},
                           packetRead({0x55})};
  const CaptureResult result = capture.run(named("lo"));
  EXPECT_EQ(result.end, CaptureEnd::kEnded);
  EXPECT_EQ(result.packets, 2u);
  EXPECT_EQ(capture.library.readsDone, 6u);  // the end result ends it
  EXPECT_EQ(capture.out.str(), "");
  EXPECT_TRUE(capture.library.closed);
  // Two messages for each of the two packets; the time-outs add none.
  EXPECT_EQ(capture.output.sentHex.size(), 4u);
}

TEST(CaptureSourceTest, CountEndsTheCaptureNormally) {
  Capture capture;
  for (int i = 0; i < 5; ++i) capture.library.reads.push_back(packetRead({1}));
  CaptureRequest request = named("lo");
  request.count = 3;
  const CaptureResult result = capture.run(request);
  EXPECT_EQ(result.end, CaptureEnd::kEnded);
  EXPECT_EQ(result.packets, 3u);
  // The count is checked right after a packet is played, so no fourth read is begun, which on a
  // live adapter could wait for traffic that is not wanted.
  EXPECT_EQ(capture.library.readsDone, 3u);
  EXPECT_TRUE(capture.library.closed);
}

TEST(CaptureSourceTest, FileAndFilterAreHandedToTheLibrary) {
  Capture capture;
  CaptureRequest request;
  request.input = {InputKind::kFile, "cap.pcap"};
  request.filter = "udp port 9";
  capture.run(request);
  // The "file " prefix shows that openFile was used, where an adapter would have left "live ".
  EXPECT_EQ(capture.library.opened, "file cap.pcap");
  EXPECT_EQ(capture.library.filter, "udp port 9");
}

TEST(CaptureSourceTest, InterruptsEndTheCaptureWithoutError) {
  // At a prompt, the dialog ends without an answer.
  Capture atPrompt;
  atPrompt.choice.kind = AdapterChoice::kNoAnswer;
  // The flag alone makes the difference: the same kNoAnswer without it ends as kNoAnswer in the
  // table above.
  atPrompt.interrupted = SIGINT;
  EXPECT_EQ(atPrompt.run({}).end, CaptureEnd::kInterrupted);

  Capture reading;
  reading.library.reads = {packetRead({1, 2})};
  reading.interrupted = SIGTERM;
  const CaptureResult result = reading.run(named("lo"));
  EXPECT_EQ(result.end, CaptureEnd::kInterrupted);
  // The adapter does get opened, but the loop looks at the flag before each read, so the waiting
  // packet is left unread.
  EXPECT_EQ(reading.library.readsDone, 0u);
}

TEST(CaptureSourceTest, APacketPlaysAsTheFirstVoiceThatMatchesIt) {
  FakeCaptureLibrary library;
  OpenFailure failure;
  const std::unique_ptr<CaptureHandle> handle = library.openFile("x", &failure);
  std::string error;
  std::vector<std::shared_ptr<PacketFilter>> voices;
  // The third filter repeats the first on purpose: a packet starting with 1 matches positions 0
  // and 2, and must be given 0.
  for (const char* filter : {"byte 1", "byte 2", "byte 1"}) {
    voices.push_back(library.compileFilter(filter, handle->linkType(), &error));
  }
  struct Case {
    std::uint8_t firstByte;
    int voice;
  };
  for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{3, -1}}) {
    Packet packet;
    // The packet only points at the case's byte, so it must not outlive `c`.
    packet.data = &c.firstByte;
    packet.caplen = packet.len = 1;
    EXPECT_EQ(matchVoice(voices, packet), c.voice) << int{c.firstByte};
    EXPECT_EQ(matchVoice({}, packet), -1);
  }
}

}  // namespace
}  // namespace wiretune
