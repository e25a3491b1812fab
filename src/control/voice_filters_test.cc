#include "control/voice_filters.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "capture/pcap/pcap_library.h"
#include "testing/fake_datagram_socket.h"
#include "testing/pcap_file.h"
#include "testing/scratch_directory.h"

namespace wiretune {
namespace {

// A capture of a link type that a voice's filter cannot apply to (tcp in
// NFLOG's log messages, say): a voice the user wrote is refused, as it said
// exactly what it wanted; an optional voice (see voices.h) is left out, its
// reason kept for the run to tell, and matches nothing. What does not parse
// is refused, optional or not.
TEST(VoiceFiltersTest, OptionalVoicesThatCannotApplyAreLeftOut) {
  ScratchDirectory directory;
  PcapFileBuilder nflog;
  nflog.linkType = 239;
  nflog.add(std::string(40, '\x02'));
  const std::string path = directory.file("nflog.pcap");
  std::ofstream(path, std::ios::binary) << nflog.bytes();
  const std::string cannot = "NFLOG link-layer type filtering not implemented";
  struct Case {
    std::vector<std::string> filters;
    std::vector<bool> optional;
    CaptureEnd end;
    std::vector<int> leftOut;  // the voices left out, in order
    int filter;                // the voice refused, if any
  };
  const Case cases[] = {
      {{"tcp", "len >= 0", "udp"},
       {true, true, true},
       CaptureEnd::kEnded,
       {0, 2},
       -1},
      {{"len >= 0", "tcp"}, {true, false}, CaptureEnd::kFilterRefused, {}, 1},
      {{"len >= 0", "tcp"}, {}, CaptureEnd::kFilterRefused, {}, 1},
      {{"tcp", "udp prot 5"}, {true, true}, CaptureEnd::kFilterRefused, {0}, 1},
  };
  PcapLibrary library;
  FakeDatagramSockets sockets;  // no input here opens one
  const volatile std::sig_atomic_t interrupted = 0;
  for (const Case& c : cases) {
    CaptureRequest request;
    request.input = captureFileInput(path);
    CaptureResult result;
    const std::unique_ptr<CaptureHandle> handle =
        openCapture(request, path, {library, sockets}, &result);
    ASSERT_NE(handle, nullptr) << result.reason;
    std::vector<VoiceDefinition> voices;
    for (std::size_t i = 0; i < c.filters.size(); ++i) {
      VoiceDefinition voice;
      voice.filter = c.filters[i];
      voice.optional = i < c.optional.size() && c.optional[i];
      voices.push_back(voice);
    }
    VoiceChooser chooser;
    std::vector<LeftOutVoice> left;
    compileVoices(library, voices, handle->linkTypes(), interrupted, &chooser,
                  &left, &result);
    const std::string name = c.filters.back();
    EXPECT_EQ(result.end, c.end) << name << result.reason;
    EXPECT_EQ(result.filter, c.filter) << name;
    std::vector<int> leftOut;
    for (const LeftOutVoice& voice : left) {
      leftOut.push_back(voice.index);
      EXPECT_EQ(voice.reason, cannot) << name;
    }
    EXPECT_EQ(leftOut, c.leftOut) << name;
    if (result.end != CaptureEnd::kEnded) continue;
    ASSERT_EQ(chooser.size(), c.filters.size()) << name;
    Packet packet;
    ASSERT_EQ(handle->next(packet, kWaitForever), ReadResult::kPacket);
    EXPECT_EQ(chooser.choose(packet), 1) << name;
  }
}

}  // namespace
}  // namespace wiretune
