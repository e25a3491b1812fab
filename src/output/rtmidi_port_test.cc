#include "output/rtmidi_port.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "testing/jack_server.h"

namespace wiretune {
namespace {

// A JACK port closed at the end of a run, its server running, stopped just
// before (too soon for a send to have told) or shut down. Closing must
// never wait on a server that will not answer: the port is abandoned and
// the close says why.
TEST(RtMidiPortTest, ClosingAJackPortEndsWhateverBecameOfItsServer) {
  if (!jackdInstalled()) GTEST_SKIP() << "no " << kJackd;
  struct Case {
    const char* server;
    int signal;  // sent to the server after the last message; 0 for none
    bool closes;
    std::string reason;
  };
  const Case cases[] = {
      {"running", 0, true, ""},
      {"stopped", SIGSTOP, false,
       "the JACK server stopped responding; the MIDI output is gone"},
      {"shut down", SIGTERM, false,
       "the JACK server has shut down; the MIDI output is gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    const std::string name = "wiretune-test-port-" + std::to_string(getpid());
    JackServerName serverName(name);
    DummyJackServer server(name);
    ASSERT_TRUE(server.started());
    // The server takes a moment to come up; until then no port opens.
    // (RtMidi warns of each failed attempt.)
    std::unique_ptr<MidiPort> port;
    std::string error;
    testing::internal::CaptureStderr();
    for (int attempt = 0; attempt < 100 && !port; ++attempt) {
      port = makeRtMidiPort(MidiApi::kJack);
      if (!port->openVirtual("wiretune-test", &error)) {
        port.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(port) << "no port opened on JACK server " << name << ": "
                      << error;
    port->send({0x90, 60, 100});
    port->send({0x80, 60, 0});
    if (c.signal != 0) server.signal(c.signal);
    // Closed on a thread of its own, so that a close that waits on the
    // server fails the test rather than hang it: resuming the server lets
    // that close end.
    std::string reason;
    auto closing =
        std::async(std::launch::async, [&] { return port->close(&reason); });
    const bool ended =
        closing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!ended) server.signal(SIGCONT);
    const bool closed = closing.get();
    EXPECT_TRUE(ended) << "the close waited on the server";
    EXPECT_EQ(closed, c.closes);
    EXPECT_EQ(reason, c.reason);
  }
}

}  // namespace
}  // namespace wiretune
