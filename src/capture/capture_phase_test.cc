/*
 * Drives the opening and the playing of a capture against scripted fakes and checks the result
 * that comes back. Each test sets up a fixture's fake library, passes a request through its run
 * method, then compares the result with what the fakes recorded. The fixture shares one interrupt
 * flag with the capture, so a test can raise it before running.
 */
#include "capture/capture_phase.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/fake_capture_library.h"
#include "testing/fake_datagram_socket.h"
#include "testing/recording_stage.h"

namespace wiretune {
namespace {

// The capture phase over the fake library, its two steps one after the
// other, with the real packet player behind it.
struct Capture {
  // The request is taken by value because its interrupt pointer is overwritten here, which leaves
  // the caller's copy, such as a const table entry, unchanged.
  CaptureResult run(CaptureRequest request) {
    request.interrupted = &recording.interrupted;
    CaptureResult result;
    const std::unique_ptr<CaptureHandle> handle =
        openCapture(request, request.input.name, {library, sockets}, &result);
    // A null handle means openCapture has already put the reason into the result, so there is
    // nothing to play.
    if (handle) playCapture(request, *handle, recording.player, &result);
    return result;
  }

  FakeCaptureLibrary library;
  FakeDatagramSockets sockets;
  // Must stay above the recording, which is built on it, as the references below must stay after
  // the recording they bind to: members are initialised in order of declaration.
  std::ostringstream out;
  RecordingStage recording{out};
  RecordingOutput& output = recording.output;
  std::sig_atomic_t& interrupted = recording.interrupted;
};

CaptureRequest named(const std::string& adapter) {
  CaptureRequest request;
  request.input = adapterInput(adapter);
  return request;
}

TEST(CapturePhaseTest, EveryFailureComesBackWithItsReason) {
  struct Case {
    const char* name;
    void (*setUp)(Capture&);
    CaptureRequest request;
    CaptureEnd end;
    const char* reason;
  };
  const Case cases[] = {
      {"open fails", [](Capture& c) { c.library.openFails = true; },
       named("nope"), CaptureEnd::kOpenFailed, "no such device"},
      {"read fails",
       [](Capture& c) {
         c.library.reads = {packetRead({1, 2}), {ReadResult::kError, {}}};
       },
       named("lo"), CaptureEnd::kReadFailed, "truncated dump file"},
      {"filter refused", [](Capture& c) { c.library.filterFails = true; },
       [] {
         CaptureRequest request = named("lo");
         request.filter = "udp prot 5";
         return request;
       }(),
       CaptureEnd::kFilterRefused, "syntax error"},
  };
  // A fresh fixture for each case keeps one case's forced failure out of the next.
  for (const Case& c : cases) {
    Capture capture;
    c.setUp(capture);
    const CaptureResult result = capture.run(c.request);
    EXPECT_EQ(result.end, c.end) << c.name;
    EXPECT_EQ(result.reason, c.reason) << c.name;
    // playCapture closes the handle only on a normal end, and a failed open or filter never
    // reaches it.
    EXPECT_FALSE(capture.library.closed) << c.name;
  }
}

TEST(CapturePhaseTest, TimeoutsAreReadAgainSilentlyUntilTheEnd) {
  Capture capture;
  capture.recording.settings().speed = 0;
  // A timeout neither counts as a packet nor stops the loop. The sixth read returns the end, so
  // the packet scripted after it must stay unread.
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
  EXPECT_EQ(capture.output.sentHex.size(), 4u);
}

TEST(CapturePhaseTest, CountEndsTheCaptureNormally) {
  Capture capture;
  // Two more packets than the count allows: after the third, 3 < 3 is false and the loop stops
  // without a fourth read.
  for (int i = 0; i < 5; ++i) capture.library.reads.push_back(packetRead({1}));
  CaptureRequest request = named("lo");
  request.count = 3;
  const CaptureResult result = capture.run(request);
  EXPECT_EQ(result.end, CaptureEnd::kEnded);
  EXPECT_EQ(result.packets, 3u);
  EXPECT_EQ(capture.library.readsDone, 3u);
  EXPECT_TRUE(capture.library.closed);
}

TEST(CapturePhaseTest, FileAndFilterAreHandedToTheLibrary) {
  Capture capture;
  CaptureRequest request;
  request.input = captureFileInput("cap.pcap");
  request.filter = "udp port 9";
  capture.run(request);
  EXPECT_EQ(capture.library.opened, "file cap.pcap");
  EXPECT_EQ(capture.library.filter, "udp port 9");
}

TEST(CapturePhaseTest, InterruptsEndTheCaptureWithoutError) {
  Capture reading;
  reading.library.reads = {packetRead({1, 2})};
  // Raised before the run, yet opening still succeeds, since openCapture looks at the flag only
  // after a failure. playCapture tests it ahead of its first read, so the queued packet is never
  // taken.
  reading.interrupted = SIGTERM;
  const CaptureResult result = reading.run(named("lo"));
  EXPECT_EQ(result.end, CaptureEnd::kInterrupted);
  EXPECT_EQ(reading.library.readsDone, 0u);
}

}  // namespace
}  // namespace wiretune
