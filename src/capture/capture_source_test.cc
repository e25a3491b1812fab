#include "capture/capture_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "capture/fake_capture_library.h"
#include "control/exit_status.h"
#include "testing/recording_stage.h"

namespace wiretune {
namespace {

// A capture phase over the fake library, with the real sonifier behind it.
struct Capture {
  explicit Capture(const std::string& replies = "") : in(replies) {}

  CaptureResult run(const CaptureRequest& request) {
    CaptureRun capture{library, console};
    return runCapture(request, capture, settings, recording.state,
                      recording.stage);
  }

  FakeCaptureLibrary library;
  std::istringstream in;
  std::ostringstream out, err;
  Console console{in, out, err};
  RecordingStage recording{out};
  RecordingMidiOutput& output = recording.output;
  std::sig_atomic_t& interrupted = recording.interrupted;
  PlaybackSettings settings;
};

CaptureRequest named(const std::string& adapter) {
  CaptureRequest request;
  request.adapter = adapter;
  return request;
}

constexpr const char* kListing =
    "\nPrinting the device list:\n"
    "1. eth0\n     (First adapter)\n"
    "2. lo\n     (No description available)\n";

TEST(CaptureSourceTest, ListPathPrintsAdaptersAsksAndOpensTheChosenOne) {
  for (const auto& [reply, adapter] :
       {std::pair{"1", "live eth0"}, std::pair{"2", "live lo"}}) {
    Capture capture(std::string(reply) + " 0 90 0 1 1\n");
    capture.library.reads = {packetRead({0x10, 0x20, 0x30, 0x40})};
    const CaptureResult result = capture.run({});
    EXPECT_EQ(result.outcome, CaptureOutcome::kEnded);
    EXPECT_EQ(capture.library.opened, adapter);
    EXPECT_EQ(capture.out.str().rfind(kListing, 0), 0u) << capture.out.str();
    EXPECT_NE(capture.out.str().find("Enter the interface number (1-2):"),
              std::string::npos);
    EXPECT_EQ(capture.output.sentHex,
              (std::vector<std::string>{"80 00 28", "90 4b 5a"}));
    EXPECT_TRUE(capture.library.closed);
  }
}

TEST(CaptureSourceTest, FailuresPrintTheirMessageOnTheirStream) {
  struct Case {
    const char* name;
    void (*setUp)(FakeCaptureLibrary&);
    CaptureRequest request;
    const char* replies;
    int status;
    const char* outEnd;
    const char* err;
  };
  const Case cases[] = {
      {"listing fails",
       [](FakeCaptureLibrary& l) { l.listFails = true; },
       {},
       "",
       kExitFailure,
       "\nPrinting the device list:\n",
       "Error in pcap_findalldevs_ex: no permission to list\n"},
      {"no adapters",
       [](FakeCaptureLibrary& l) { l.adapters.clear(); },
       {},
       "",
       kExitCaptureFailure,
       "\nPrinting the device list:\n"
       "\nNo interfaces found! Make sure WinPcap is installed.\n",
       ""},
      {"number out of range",
       [](FakeCaptureLibrary&) {},
       {},
       "3 0 1 0 0 1",
       kExitCaptureFailure,
       "\nInterface number out of range.\n",
       ""},
      {"input ends in the dialog",
       [](FakeCaptureLibrary&) {},
       {},
       "1 0",
       kExitFailure,
       "Enter the volume (1-127):",
       "wiretune: the input ended before every setting was given\n"},
      {"open fails", [](FakeCaptureLibrary& l) { l.openFails = true; },
       named("nope"), "", kExitCaptureFailure, "", "\nError opening adapter\n"},
      {"read fails",
       [](FakeCaptureLibrary& l) {
         l.reads = {packetRead({1, 2}), {kReadError, {}}};
       },
       named("lo"), "", kExitCaptureFailure,
       "Error reading the packets: truncated dump file\n", ""},
      {"filter refused", [](FakeCaptureLibrary& l) { l.filterFails = true; },
       [] {
         CaptureRequest request = named("lo");
         request.filter = "udp prot 5";
         return request;
       }(),
       "", kExitFailure, "",
       "wiretune: invalid capture filter 'udp prot 5': syntax error\n"},
  };
  for (const Case& c : cases) {
    Capture capture(c.replies);
    c.setUp(capture.library);
    const CaptureResult result = capture.run(c.request);
    EXPECT_EQ(result.outcome, CaptureOutcome::kFailed) << c.name;
    EXPECT_EQ(result.status, c.status) << c.name;
    const std::string out = capture.out.str();
    EXPECT_EQ(
        out.substr(out.size() - std::min(out.size(), std::strlen(c.outEnd))),
        c.outEnd)
        << c.name;
    EXPECT_EQ(capture.err.str(), c.err) << c.name;
    EXPECT_FALSE(capture.library.closed) << c.name;
  }
}

TEST(CaptureSourceTest, VerboseOpenFailureAddsTheLibrarysReason) {
  Capture capture;
  capture.library.openFails = true;
  CaptureRequest request = named("nope");
  request.verbose = true;
  capture.run(request);
  EXPECT_EQ(capture.err.str(),
            "\nError opening adapter\nwiretune: nope: no such device\n");
}

TEST(CaptureSourceTest, TimeoutsAreReadAgainSilentlyUntilTheEnd) {
  Capture capture;
  capture.library.reads = {{kReadTimeout, {}},
                           {kReadTimeout, {}},
                           packetRead({0x10, 0x20}),
                           {kReadTimeout, {}},
                           packetRead({0x00, 0x2C, 0xFF}),
                           {-3, {}},
                           packetRead({0x55})};
  const CaptureResult result = capture.run(named("lo"));
  EXPECT_EQ(result.outcome, CaptureOutcome::kEnded);
  EXPECT_EQ(result.packets, 2u);
  EXPECT_EQ(capture.library.readsDone, 6u);  // any negative result ends it
  EXPECT_EQ(capture.out.str(), "");
  EXPECT_TRUE(capture.library.closed);
  EXPECT_EQ(capture.output.sentHex.size(), 4u);
}

TEST(CaptureSourceTest, CountEndsTheCaptureNormally) {
  Capture capture;
  for (int i = 0; i < 5; ++i) capture.library.reads.push_back(packetRead({1}));
  CaptureRequest request = named("lo");
  request.count = 3;
  const CaptureResult result = capture.run(request);
  EXPECT_EQ(result.outcome, CaptureOutcome::kEnded);
  EXPECT_EQ(result.packets, 3u);
  EXPECT_EQ(capture.library.readsDone, 3u);
  EXPECT_TRUE(capture.library.closed);
}

TEST(CaptureSourceTest, FileAndFilterAreHandedToTheLibrary) {
  Capture capture;
  CaptureRequest request;
  request.file = "cap.pcap";
  request.filter = "udp port 9";
  capture.run(request);
  EXPECT_EQ(capture.library.opened, "file cap.pcap");
  EXPECT_EQ(capture.library.filter, "udp port 9");
}

TEST(CaptureSourceTest, AnInterruptAtAPromptIsNoEndOfInput) {
  Capture capture("1 0");
  capture.interrupted = SIGINT;
  EXPECT_EQ(capture.run({}).outcome, CaptureOutcome::kInterrupted);
  EXPECT_EQ(capture.err.str(), "");
}

TEST(CaptureSourceTest, AnInterruptEndsTheLoopWithoutError) {
  Capture capture;
  capture.library.reads = {packetRead({1, 2})};
  capture.interrupted = 15;
  const CaptureResult result = capture.run(named("lo"));
  EXPECT_EQ(result.outcome, CaptureOutcome::kInterrupted);
  EXPECT_EQ(capture.library.readsDone, 0u);
}

}  // namespace
}  // namespace wiretune
