#include "output/osc_output.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "output/osc_encoding.h"
#include "testing/osc_reader.h"

extern char** environ;

namespace wiretune {
namespace {

using ::testing::StartsWith;

// A port on 127.0.0.1 that nothing is bound to: one the system just handed
// out and took back.
int unusedPort() { return OscReceiver().port(); }

TEST(OscUrlTest, ReadsTheThreeForms) {
  struct Case {
    const char* url;
    const char* host;
    const char* port;
  };
  const Case cases[] = {
      {"osc.udp://127.0.0.1:57120/", "127.0.0.1", "57120"},
      {"osc.udp://synth.example:9000", "synth.example", "9000"},
      {"osc.udp://[::1]:7000/", "::1", "7000"},
      {"localhost:3000", "localhost", "3000"},
      {"my-host_2.lan:1", "my-host_2.lan", "1"},
      {"[fe80::1%eth0]:9000", "fe80::1%eth0", "9000"},
      {"57120", "localhost", "57120"},
      {"65535", "localhost", "65535"},
  };
  for (const Case& c : cases) {
    OscTarget target;
    std::string why;
    EXPECT_TRUE(parseOscUrl(c.url, &target, &why)) << c.url << ": " << why;
    EXPECT_EQ(target.host, c.host) << c.url;
    EXPECT_EQ(target.port, c.port) << c.url;
  }
}

TEST(OscUrlTest, RefusesMalformedOnesSayingWhy) {
  const std::string forms = "expected osc.udp://HOST:PORT/, HOST:PORT or PORT";
  const std::string scheme = "only osc.udp:// URLs are supported";
  struct Case {
    const char* url;
    std::string why;
  };
  const Case cases[] = {
      {"", forms},
      {"osc.tcp://host:9000/", scheme},
      {"osc.unix:///tmp/socket", scheme},
      {"http://host:9000/", scheme},
      {"osc.udp://host/", forms},
      {"osc.udp://:9000/", forms},
      {"osc.udp://host:9000/path", forms},
      {"osc.udp://host:9000//", forms},
      {"osc.udp://host:1:2/", forms},
      {"host:", forms},
      {":9000", forms},
      {"host:port", forms},
      {"::1:9000", forms},  // an IPv6 address needs its brackets
      {"9000x", forms},
      {"-1", forms},
      {"0", "port 0 is not from 1 to 65535"},
      {"65536", "port 65536 is not from 1 to 65535"},
      {"host:123456", "port 123456 is not from 1 to 65535"},
      {"two words:9000", "malformed host two words"},
      {"host;rm:9000", "malformed host host;rm"},
  };
  for (const Case& c : cases) {
    OscTarget target;
    std::string why;
    EXPECT_FALSE(parseOscUrl(c.url, &target, &why)) << c.url;
    EXPECT_EQ(why, c.why) << c.url;
  }
}

std::string creationError(const std::string& url) {
  try {
    makeOscOutput(url);
  } catch (const OutputError& error) {
    return error.what();
  }
  return "(made)";
}

TEST(OscOutputTest, AnOutputThatCannotBeMadeIsOneOutputError) {
  EXPECT_EQ(creationError("osc.tcp://host:9000/"),
            "cannot send OSC to osc.tcp://host:9000/: only osc.udp:// URLs "
            "are supported");
  // A name with an empty label fails inside the resolver, before any name
  // server is asked: the test sends nothing off the machine.
  EXPECT_THAT(creationError("no..such.host:9000"),
              StartsWith("cannot send OSC to no..such.host:9000: cannot "
                         "resolve no..such.host: "));
}

TEST(OscOutputTest, TargetIsTheAddressTheHostResolvedTo) {
  EXPECT_EQ(makeOscOutput("osc.udp://localhost:9000/")->target(),
            "osc.udp://127.0.0.1:9000/");
  EXPECT_EQ(makeOscOutput("9000")->target(), "osc.udp://127.0.0.1:9000/");
}

// Whether this machine has IPv6's loopback: a UDP socket bound to ::1.
bool ipv6LoopbackUsable() {
  const int socket = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound =
      bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return bound;
}

TEST(OscOutputTest, TargetMayBeTheIPv6Loopback) {
  if (!ipv6LoopbackUsable()) GTEST_SKIP() << "no IPv6 loopback (::1)";
  EXPECT_EQ(makeOscOutput("[::1]:9000")->target(), "osc.udp://[::1]:9000/");
}

TEST(OscOutputTest, NotesProgramsAndTheEndBecomeOscMessages) {
  OscReceiver receiver;
  auto output = makeOscOutput(receiver.url());
  struct Case {
    MidiMessage midi;
    const char* osc;  // null: ignored
  };
  const Case cases[] = {
      {{0x90, 60, 100}, "/wiretune/note iii 1 60 100"},
      {{0x9F, 127, 127}, "/wiretune/note iii 16 127 127"},
      {{0x90, 61, 0}, "/wiretune/note iii 1 61 0"},
      {{0x80, 60, 0x28}, "/wiretune/note iii 1 60 0"},  // off: velocity 0
      {{0x8A, 62, 0x7F}, "/wiretune/note iii 11 62 0"},
      {{0xC0, 47}, "/wiretune/program ii 1 47"},
      {{0xC9, 0}, "/wiretune/program ii 10 0"},
      {{0xB0, 47, 100}, nullptr},  // control change
      {{0xE0, 0, 64}, nullptr},    // pitch bend
      {{0x90, 60}, nullptr},       // too short to be a note
      {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, nullptr},  // another sysex
      {{0xF0, 0x43, 0x04, 0x03, 0x02}, nullptr},
      {{}, nullptr},
      {{0xF0, 0x43, 0x04, 0x03, 0x02, 0xF7}, "/wiretune/end "},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    output->send(c.midi);
    if (c.osc != nullptr) expected.push_back(c.osc);
  }
  // The end is told once the run has ended normally: after the closing
  // message, when every file was kept.
  output->endedNormally();
  // Closing sends what is still queued, the end of the run above all.
  std::string error;
  EXPECT_TRUE(output->close(&error));
  EXPECT_EQ(output->sent(), expected.size());
  EXPECT_EQ(output->lost(), 0u);
  // One socket's datagrams arrive over loopback in the order sent.
  for (const std::string& text : expected) {
    const ReceivedOsc received = readOsc(receiver);
    EXPECT_EQ(received.error, "");
    EXPECT_EQ(received.text, text);
  }
}

// The closing message marks a capture's normal end, but the run may yet
// fail (a file it cannot keep): /wiretune/end waits to be told the run
// ended normally, and never comes without the closing message.
TEST(OscOutputTest, TheEndIsToldOnlyOfARunThatEndedNormally) {
  const MidiMessage closing = {0xF0, 0x43, 0x04, 0x03, 0x02, 0xF7};
  struct Case {
    const char* name;
    bool closed;  // the closing message came
    bool normal;  // the run ended normally
    std::uint64_t sent;
  };
  const Case cases[] = {
      {"failed after the closing message", true, false, 1},
      {"interrupted", false, false, 1},
      {"told normal without the closing message", false, true, 1},
      {"ended normally", true, true, 2}};
  for (const Case& c : cases) {
    OscReceiver receiver;
    auto output = makeOscOutput(receiver.url());
    output->send({0x90, 60, 100});
    if (c.closed) output->send(closing);
    if (c.normal) output->endedNormally();
    std::string error;
    EXPECT_TRUE(output->close(&error)) << c.name;
    EXPECT_EQ(output->sent(), c.sent) << c.name;
    EXPECT_EQ(readOsc(receiver).text, "/wiretune/note iii 1 60 100") << c.name;
    if (c.sent == 2) {
      EXPECT_EQ(readOsc(receiver).text, "/wiretune/end ");
    }
  }
}

std::vector<std::uint8_t> bytesOf(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  }
  return bytes;
}

TEST(OscOutputTest, PacketsTellLengthsTimeVoiceAndMiddleByte) {
  struct Case {
    std::uint32_t caplen;
    std::uint32_t len;
    std::int64_t timeMicros;
    const char* voice;
    int middleByte;
    const char* osc;  // without the bytes
  };
  // The capture time as the day since 1970-01-01 (UTC), the second of that
  // day and the microsecond of that second: three small numbers that no
  // year wraps, and that Pure Data's floats hold exactly.
  const Case cases[] = {
      {60, 1514, 1765800000123456, "", 0x45,
       "/wiretune/packet iiiiisii 60 1514 20437 43200 123456 \"\" 69 0"},
      {1, 1, 0, "dns", -1, "/wiretune/packet iiiiisii 1 1 0 0 0 \"dns\" -1 0"},
      {0, 0, 999999, "", -1,
       "/wiretune/packet iiiiisii 0 0 0 0 999999 \"\" -1 0"},
      // Before 1970: the day rounds down, the rest stays positive.
      {3, 3, -1, "v", 255,
       "/wiretune/packet iiiiisii 3 3 -1 86399 999999 \"v\" 255 0"},
      {4, 4, 1, "four", 1, "/wiretune/packet iiiiisii 4 4 0 0 1 \"four\" 1 0"},
      // The last second a 32-bit count of seconds holds (2038), and the
      // first of 2040, which one sent as -2085978496.
      {200, 4000000000u, 2147483647999999, "web server", 9,
       "/wiretune/packet iiiiisii 200 2147483647 24855 11647 999999 \"web "
       "server\" 9 0"},
      {5, 5, 2208988800000000, "", 5,
       "/wiretune/packet iiiiisii 5 5 25567 0 0 \"\" 5 0"},
      // The ends of the time stamps' range.
      {6, 6, INT64_MAX, "", 6,
       "/wiretune/packet iiiiisii 6 6 106751991 14454 775807 \"\" 6 0"},
      {7, 7, INT64_MIN, "", 7,
       "/wiretune/packet iiiiisii 7 7 -106751992 71945 224192 \"\" 7 0"},
  };
  for (const bool withBytes : {false, true}) {
    OscReceiver receiver;
    auto output = makeOscOutput(receiver.url(), withBytes);
    for (const Case& c : cases) {
      const std::vector<std::uint8_t> bytes = bytesOf(c.caplen);
      Packet packet{bytes.data(), c.caplen, c.len, c.timeMicros};
      output->hear(PlayerEvent::ofPacket(packet, 1, c.voice, c.middleByte,
                                         PacketFate::kPlayed));
      // A skipped packet sends nothing, nor a silenced one; a folded one
      // says so.
      output->hear(PlayerEvent::ofPacket(packet, 1, c.voice, c.middleByte,
                                         PacketFate::kSkipped));
      output->hear(PlayerEvent::ofPacket(packet, 0, c.voice, c.middleByte,
                                         PacketFate::kSilenced));
      output->hear(PlayerEvent::ofPacket(packet, 1, c.voice, c.middleByte,
                                         PacketFate::kFolded));
    }
    std::string error;
    EXPECT_TRUE(output->close(&error));
    EXPECT_EQ(output->sent(), 2 * std::size(cases));
    for (const Case& c : cases) {
      for (const char* folded : {" 0", " 1"}) {
        const ReceivedOsc received = readOsc(receiver);
        EXPECT_EQ(received.error, "");
        std::string text = c.osc;
        text.replace(text.size() - 2, 2, folded);
        if (withBytes) {
          text.insert(text.find(' ') + 9, "b");
          text += " [" + std::to_string(c.caplen) + " byte blob]";
          EXPECT_EQ(received.blob, bytesOf(c.caplen)) << c.osc;
        }
        EXPECT_EQ(received.text, text);
      }
    }
  }
}

TEST(OscOutputTest, TheBytesOfAPacketTooLargeForADatagramAreCut) {
  OscReceiver receiver;
  auto output = makeOscOutput(receiver.url(), true);
  const std::vector<std::uint8_t> bytes = bytesOf(65535);
  Packet packet{bytes.data(), 65535, 65535, 0};
  const std::string longName(300, 'n');
  struct Case {
    std::string voice;
    std::size_t blob;  // bytes that fit
  };
  const Case cases[] = {{"", 65436}, {longName, 65184}};
  for (const Case& c : cases) {
    output->hear(PlayerEvent::ofPacket(packet, 0, c.voice, bytes[32766],
                                       PacketFate::kPlayed));
    const ReceivedOsc received = readOsc(receiver);
    ASSERT_EQ(received.error, "");
    EXPECT_EQ(received.datagramSize, kOscMaxMessage);
    EXPECT_THAT(received.text,
                StartsWith("/wiretune/packet iiiiisiib 65535 65535 0 0 0 \"" +
                           c.voice.substr(0, kOscMaxVoiceName) + "\""));
    ASSERT_EQ(received.blob.size(), c.blob);
    EXPECT_TRUE(
        std::equal(received.blob.begin(), received.blob.end(), bytes.begin()));
  }
  std::string error;
  EXPECT_TRUE(output->close(&error));
  EXPECT_EQ(output->lost(), 0u);
}

// The queue is a ring of a few megabytes in which a message that does not
// fit before the end starts again at the beginning: messages of every size,
// one at a time (so that none is dropped, and the sender sleeps and is woken
// for each), come out whole and in order over more than two laps.
TEST(OscOutputTest, MessagesOfEverySizeComeOutWholeRoundTheQueue) {
  OscReceiver receiver;
  auto output = makeOscOutput(receiver.url(), true);
  const std::vector<std::uint8_t> bytes = bytesOf(65535);
  const std::uint32_t lengths[] = {65535, 1, 40001, 1514, 60003, 0, 7, 32768};
  constexpr int kRounds = 48;  // 9.6 MB
  std::uint64_t messages = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (const std::uint32_t caplen : lengths) {
      Packet packet{bytes.data(), caplen, caplen, round};
      output->hear(
          PlayerEvent::ofPacket(packet, 0, "", -1, PacketFate::kPlayed));
      ReceivedOsc received = readOsc(receiver);
      ASSERT_EQ(received.error, "") << round << " " << caplen;
      const std::uint32_t carried = std::min<std::uint32_t>(caplen, 65436);
      ASSERT_EQ(received.text,
                "/wiretune/packet iiiiisiib " + std::to_string(caplen) + " " +
                    std::to_string(caplen) + " 0 0 " + std::to_string(round) +
                    " \"\" -1 0 [" + std::to_string(carried) + " byte blob]");
      ASSERT_TRUE(std::equal(received.blob.begin(), received.blob.end(),
                             bytes.begin()));
      output->send({0x90, static_cast<unsigned char>(round), 1});
      received = readOsc(receiver);
      ASSERT_EQ(received.text,
                "/wiretune/note iii 1 " + std::to_string(round) + " 1");
      messages += 2;
    }
  }
  std::string error;
  EXPECT_TRUE(output->close(&error));
  EXPECT_EQ(output->sent(), messages);
  EXPECT_EQ(output->lost(), 0u);
}

TEST(OscOutputTest, AnAbsentOrDeafReceiverLosesMessagesNotTime) {
  OscReceiver deaf;  // reads nothing
  struct Case {
    std::string target;
    bool refused;  // nobody listens: the system refuses datagrams
  };
  const Case cases[] = {
      {"127.0.0.1:" + std::to_string(unusedPort()), true},
      {deaf.url(), false},
  };
  for (const Case& c : cases) {
    auto output = makeOscOutput(c.target, true);
    // The smallest buffer the system allows: a send that found it full
    // would wait on a blocking socket.
    ASSERT_TRUE(output->setSendBuffer(1));
    // Many more messages than the queue holds, faster than they can go.
    constexpr std::uint64_t kPackets = 50000;
    const std::vector<std::uint8_t> bytes = bytesOf(1514);
    const Packet packet{bytes.data(), 1514, 1514, 0};
    const MidiMessage note{0x90, 60, 100};
    for (std::uint64_t i = 0; i < kPackets; ++i) {
      output->hear(
          PlayerEvent::ofPacket(packet, 0, "", 0, PacketFate::kPlayed));
      output->send(note);
    }
    std::string error;
    EXPECT_TRUE(output->close(&error)) << c.target;
    // Every message was sent, refused, dropped for want of room, or still
    // queued when closing gave up: none is unaccounted for.
    EXPECT_EQ(output->sent() + output->lost(), 2 * kPackets) << c.target;
    // Each datagram to a closed port on this machine is refused at once,
    // and a connected socket reports that refusal on its next send, which
    // loses that message.
    if (c.refused) {
      EXPECT_GT(output->lost(), 0u) << c.target;
    }
  }
}

// The threads of this process of that name, as their ids.
std::vector<std::string> threadsNamed(const std::string& name) {
  std::vector<std::string> ids;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) {
      ids.push_back(task.path().filename());
    }
  }
  return ids;
}

// The signals a thread of this process blocks, from its SigBlk line.
std::uint64_t blockedSignals(const std::string& id) {
  std::ifstream status("/proc/self/task/" + id + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) == 0) {
      return std::stoull(line.substr(7), nullptr, 16);
    }
  }
  return 0;
}

bool blocks(std::uint64_t mask, int signal) {
  return (mask >> (signal - 1) & 1) != 0;
}

constexpr char kSenderName[] = "wiretune-osc";

// A joined thread leaves /proc a moment after join() returns: true when no
// sending thread is left within two seconds.
bool sendersGone() {
  for (int i = 0; i < 2000; ++i) {
    if (threadsNamed(kSenderName).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Ctrl-C must reach the main thread, which the sending thread would take it
// from if it could; and no way of ending leaves the thread running.
TEST(OscOutputTest, TheSendingThreadLeavesInterruptsAloneAndEndsEitherWay) {
  ASSERT_TRUE(sendersGone());
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  for (const bool closed : {true, false}) {
    {
      auto output = makeOscOutput("127.0.0.1:" + std::to_string(unusedPort()));
      const std::vector<std::string> senders = threadsNamed(kSenderName);
      ASSERT_EQ(senders.size(), 1u);
      const std::uint64_t blocked = blockedSignals(senders[0]);
      for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_TRUE(blocks(blocked, signal)) << strsignal(signal);
      }
      // The caller's own mask is as it was.
      sigset_t after;
      pthread_sigmask(SIG_BLOCK, nullptr, &after);
      for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal));
      }

      // Messages still queued when it ends.
      const MidiMessage note{0x90, 60, 100};
      for (int i = 0; i < 1000; ++i) output->send(note);
      if (closed) {
        std::string error;
        EXPECT_TRUE(output->close(&error));
        EXPECT_EQ(output->sent() + output->lost(), 1000u);
        // Nothing goes once closed; it is lost, not left in the queue.
        output->send(note);
        EXPECT_EQ(output->sent() + output->lost(), 1001u);
      }
    }
    EXPECT_TRUE(sendersGone()) << (closed ? "closed" : "destroyed");
  }
}

// The output sets aside room for a message before it encodes it there: too
// little would write over the next message in the queue.
TEST(OscEncodingTest, TheRoomSetAsideIsWhatTheEncodingWrites) {
  auto out = std::make_unique<std::uint8_t[]>(kOscMaxMessage);
  EXPECT_EQ(encodeOscNote(out.get(), 16, 127, 127), kOscNoteSize);
  EXPECT_EQ(encodeOscProgram(out.get(), 16, 127), kOscProgramSize);
  EXPECT_EQ(encodeOscEnd(out.get()), kOscEndSize);

  const std::vector<std::uint8_t> bytes = bytesOf(65535);
  struct Case {
    std::uint32_t caplen;
    bool data;  // false: a packet without bytes to show
    std::string voice;
  };
  const Case cases[] = {
      {0, true, ""},
      {1, true, "a"},
      {2, true, "abc"},
      {3, true, "abcd"},
      {1514, true, "web server"},
      {65435, true, "x"},  // just fits
      {65535, true, ""},   // cut
      {65535, true, std::string(300, 'n')},
      {100, false, "x"},
      {10, true, std::string("a\0bcdefgh", 9)},  // the name stops at NUL
  };
  for (const Case& c : cases) {
    const Packet packet{c.data ? bytes.data() : nullptr, c.caplen, c.caplen, 0};
    const PlayerEvent event =
        PlayerEvent::ofPacket(packet, 0, c.voice, -1, PacketFate::kPlayed);
    for (const bool withBytes : {false, true}) {
      EXPECT_EQ(oscPacketSize(event, withBytes),
                encodeOscPacket(out.get(), event, withBytes))
          << c.caplen << " " << c.voice.size() << " " << withBytes;
    }
  }
}

// Runs a program with its standard output on a pipe; stops it at the end.
class Child {
 public:
  explicit Child(std::vector<std::string> arguments) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) !=
        0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    output_ = pipeEnds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
  }

  // The next line it printed, or "" when none came within `millis`.
  std::string line(int millis) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    while (true) {
      const auto end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{output_, POLLIN, 0};
      if (left.count() <= 0 ||
          poll(&ready, 1, static_cast<int>(left.count())) != 1) {
        return "";
      }
      char chunk[4096];
      const ssize_t got = read(output_, chunk, sizeof chunk);
      if (got <= 0) return "";
      pending_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
};

// Without its time tag, which comes first.
std::string withoutTimeTag(const std::string& line) {
  return line.substr(line.find(' ') + 1);
}

// liblo's own receiver, another reader than its decoder alone: the messages
// as a user of oscdump sees them.
TEST(OscOutputTest, OscdumpReadsEveryKindOfMessage) {
  if (access("/usr/bin/oscdump", X_OK) != 0) {
    GTEST_SKIP() << "oscdump is not installed (Debian's liblo-tools)";
  }
  const int port = unusedPort();
  Child oscdump({"oscdump", "-L", std::to_string(port)});
  auto output = makeOscOutput("osc.udp://127.0.0.1:" + std::to_string(port));

  // Until oscdump is listening its messages are lost: say something until
  // it answers, for at most five seconds.
  const MidiMessage probe{0xCF, 127};
  std::string first;
  for (int attempt = 0; attempt < 100 && first.empty(); ++attempt) {
    output->send(probe);
    first = oscdump.line(50);
  }
  ASSERT_EQ(withoutTimeTag(first), "/wiretune/program ii 16 127");

  const std::vector<std::uint8_t> bytes = bytesOf(100);
  Packet packet{bytes.data(), 100, 1514, 1765800000654321};
  output->hear(
      PlayerEvent::ofPacket(packet, 2, "dns", bytes[49], PacketFate::kPlayed));
  output->send({0x80, 60, 0x28});
  output->send({0x90, 72, 100});
  output->send({0xF0, 0x43, 0x04, 0x03, 0x02, 0xF7});
  output->endedNormally();
  const char* expected[] = {
      "/wiretune/packet iiiiisii 100 1514 20437 43200 654321 \"dns\" 246 0",
      "/wiretune/note iii 1 60 0",
      "/wiretune/note iii 1 72 100",
      "/wiretune/end ",
  };
  std::vector<std::string> seen;
  while (seen.size() < std::size(expected)) {
    const std::string line = oscdump.line(2000);
    if (line.empty()) break;
    // Probes sent before oscdump's first answer may still be on their way.
    if (withoutTimeTag(line) != withoutTimeTag(first)) {
      seen.push_back(withoutTimeTag(line));
    }
  }
  EXPECT_THAT(seen, ::testing::ElementsAreArray(expected));
}

}  // namespace
}  // namespace wiretune
