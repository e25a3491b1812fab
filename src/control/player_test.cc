#include "control/player.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "base/exit_status.h"
#include "capture/sflow/sflow_reader.h"
#include "packet/packet_text.h"
#include "testing/fake_capture_library.h"
#include "testing/fake_datagram_socket.h"
#include "testing/frames.h"
#include "testing/recording_clock.h"
#include "testing/recording_output.h"
#include "testing/scratch_directory.h"
#include "testing/sflow_datagram.h"

namespace wiretune {
namespace {

// Stands in for a recording port that outlives the run, so a test can look
// at it after the player has let its outputs go. A port that goes without
// being closed is closed all the same.
class Forwarder : public MidiPort {
 public:
  // Holds a reference only; the recording belongs to the factory, which has to outlive this port.
  explicit Forwarder(RecordingOutput& target) : target_(target) {}
  ~Forwarder() override {
    std::string error;
    // Closing only when close() was not called keeps the recording's closeCount at exactly one
    // whichever way the port goes. The error text has nowhere to go from a destructor and is
    // dropped.
    if (!closed_) target_.close(&error);
  }
  std::vector<std::string> portNames() override { return target_.portNames(); }
  bool open(unsigned int port, std::string* error) override {
    return target_.open(port, error);
  }
  bool openVirtual(const std::string& name, std::string* error) override {
    return target_.openVirtual(name, error);
  }
  void send(const MidiMessage& message) override { target_.send(message); }
  bool close(std::string* error) override {
    // Set before the call, so a close that reports failure is not tried a second time by the
    // destructor.
    closed_ = true;
    return target_.close(error);
  }
  std::string describe() override { return target_.describe(); }

 private:
  RecordingOutput& target_;
  bool closed_ = false;
};

// A file output that records what it is sent and to whom it is handed.
class RecordingFile : public FileSink {
 public:
  // The path is moved into the sink because path() returns a reference, which has to stay valid
  // for as long as the sink lives.
  explicit RecordingFile(RecordingOutput& target, std::string path)
      : target_(target), path_(std::move(path)) {}
  void send(const MidiMessage& message) override { target_.send(message); }
  bool close(std::string* error) override { return target_.close(error); }
  const std::string& path() const override { return path_; }
  // Notes the user alone, not the group, and reports success, so a test can tell from the
  // recording whether the hand-over was reached.
  bool handTo(unsigned int user, unsigned int, std::string*) override {
    target_.handedTo = static_cast<int>(user);
    return true;
  }

 private:
  RecordingOutput& target_;
  std::string path_;
};

// Hands out recording outputs and keeps them; can refuse to make one.
class FakeOutputs : public OutputFactory {
 public:
  // When set, makePort throws before a recording exists, so port stays null and Session::sent()
  // returns an empty list.
  bool portFails = false;
  // Runs on the new recording before the player receives it, so a port list or a planned failure
  // is in place by the time the player asks for names or opens a port.
  std::function<void(RecordingOutput&)> setUpPort;
  // The two recording pointers do not own anything: they point into kept_, stay null until an
  // output of that kind is made, and follow the latest one if several are.
  RecordingOutput* port = nullptr;
  RecordingOutput* midiFile = nullptr;
  // The clock handed to the file output. Comparing it with the session's own clock tells a render,
  // which runs on another clock, from a run in real time.
  Clock* fileClock = nullptr;

  std::unique_ptr<MidiPort> makePort(MidiApi) override {
    if (portFails) throw MidiError("MidiOutAlsa::initialize: no sequencer");
    port = keep();
    if (setUpPort) setUpPort(*port);
    return std::make_unique<Forwarder>(*port);
  }
  // Four options are refused with an OutputError, which lets a test see how the player reports an
  // output that cannot be made. Whatever other option arrives is treated as a MIDI file and gets a
  // recording.
  MadeOutput make(const OutputKind& kind, const std::string& value,
                  const OutputContext& context) override {
    const std::string option = kind.option;
    if (option == "--synth") {
      throw OutputError("cannot load SoundFont " + context.soundFont);
    }
    if (option == "--wav") throw OutputError("no WAV here");
    if (option == "--picture") throw OutputError("no picture here");
    if (option == "--osc") {
      throw OutputError("cannot send OSC to " + value + ": not here");
    }
    midiFile = keep();
    fileClock = context.clock;
    // Copied, because the context belongs to the caller. Without voices the list keeps its earlier
    // content, which is empty in a new factory.
    if (context.withVoices) tracks = context.voices;
    auto file = std::make_unique<RecordingFile>(*midiFile, value);
    MadeOutput made;
    // The plain pointer has to be taken before the move below empties the unique_ptr. Both members
    // then refer to the same object, owned by sink.
    made.file = file.get();
    made.sink = std::move(file);
    return made;
  }
  std::vector<VoiceTrack> tracks;

 private:
  // Returns a pointer that stays valid while more outputs are added: the vector may move its
  // unique_ptrs when it grows, but not the recordings they own.
  RecordingOutput* keep() {
    kept_.push_back(std::make_unique<RecordingOutput>());
    return kept_.back().get();
  }
  std::vector<std::unique_ptr<RecordingOutput>> kept_;
};

struct Session {
  // The default reply answers the instrument prompt with 1, which appears as program 0 in the cue,
  // since MIDI counts programs from zero.
  explicit Session(const std::string& replies = "1\n") : in(replies) {}

  // Puts the program's name in front, as argv[0], so tests list the real arguments only. The array
  // has no null pointer after its last element; its length is known from argc alone.
  int operator()(std::vector<const char*> args) {
    args.insert(args.begin(), "wiretune");
    return runPlayer(static_cast<int>(args.size()), args.data(), platform);
  }
  // Gives the port's messages, not the file's. A run that never made a port yields an empty list,
  // so cases that fail early can compare against {} without testing for null.
  std::vector<std::string> sent() const {
    return outputs.port ? outputs.port->sentHex : std::vector<std::string>{};
  }

  std::istringstream in;
  std::ostringstream out, err;
  FakeOutputs outputs;
  FakeCaptureLibrary capture;
  FakeDatagramSockets sockets;
  RecordingClock clock;
  std::sig_atomic_t interrupt = 0;
  std::unique_ptr<std::istream> terminal;
  Platform platform = [this] {
    Platform made{Console{in, out, err},
                  outputs,
                  capture,
                  sockets,
                  clock,
                  interrupt,
                  [this] { return std::move(terminal); }};
    // Advice about capture rights names this path, so the expected texts below contain it word for
    // word.
    made.programPath = "/usr/bin/wiretune";
    return made;
  }();
};

// What a run sends before the packets' notes when the instrument is 1: program 0, controller 0 set
// to 100 (64 in hex), then four notes on channel 1, three of 40 and one of 3c. Each starts at
// velocity 127 (7f) and is released at 40 (28). That makes ten messages, so index 10 is the first
// one a packet causes.
const std::vector<std::string> kCue = {
    "c0 00",    "b0 00 64", "90 40 7f", "80 40 28", "90 40 7f",
    "80 40 28", "90 40 7f", "80 40 28", "90 3c 7f", "80 3c 28"};

// Builds the expected list for a run on instrument 1. Another instrument changes the first
// message, so such tests look at single messages instead.
std::vector<std::string> cueThen(std::vector<std::string> rest) {
  std::vector<std::string> all = kCue;
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

// A system exclusive message, framed by f0 and f7 and six bytes long. It is sent after a normal
// end only, so its absence shows that a run was cut short.
constexpr const char* kClosing = "f0 43 04 03 02 f7";

// The first note is preceded by a note-off for note 00, although nothing sounds yet; the expected
// lists in other tests start the same way. The note 4b is then started, held for the delay and
// released before the closing message.
TEST(PlayerTest, ACaptureThatEndsIsClosedWithTheClosingMessage) {
  Session run;
  run.capture.reads = {packetRead({0x10, 0x20, 0x30, 0x40})};
  EXPECT_EQ(run({"x", "eth0"}), kExitOk);
  EXPECT_EQ(run.capture.opened, "live eth0");
  EXPECT_EQ(run.out.str(),
            "\nEnter the instrument number (1-128) (Hit 0 for list):");
  EXPECT_EQ(run.sent(),
            cueThen({"80 00 28", "90 4b 64", "80 4b 28", kClosing}));
  // Checks the raw message too: the closing message has to leave as one message of six bytes, not
  // as several pieces.
  EXPECT_EQ(run.outputs.port->sent.back().size(), 6u);
  EXPECT_EQ(run.outputs.port->closeCount, 1);
  // The cue's pauses, the wait for its last messages to leave before the
  // adapter opens, then the default delay after the packet's note.
  EXPECT_EQ(run.clock.pauses,
            (std::vector<std::uint32_t>{250, 100, 250, 100, 250, 100, 1000, 100,
                                        100}));
}

TEST(PlayerTest, EveryWayARunEnds) {
  struct Case {
    const char* name;
    std::vector<const char*> args;
    const char* replies;
    void (*setUp)(Session&);
    int status;
    std::vector<std::string> sent;
    const char* out;
    const char* errStart;
  };
  const Case cases[] = {
      {"the MIDI object cannot be made",
       {},
       "",
       [](Session& r) { r.outputs.portFails = true; },
       kExitFailure,
       {},
       "",
       "wiretune: MidiOutAlsa::initialize: no sequencer\n"},
      {"no port to open",
       {},
       "",
       [](Session& r) {
         r.outputs.setUpPort = [](RecordingOutput& o) { o.failOpen = true; };
       },
       kExitFailure,
       {},
       "\n",
       "wiretune: no MIDI output port to open\n"},
      {"no port to play to",
       {"--instrument", "1", "-r", "x.pcap"},
       "",
       [](Session& r) {
         r.outputs.setUpPort = [](RecordingOutput& o) { o.ports.clear(); };
       },
       kExitFailure,
       {},
       "",
       "wiretune: there is no MIDI output port to play to: start a "
       "synthesizer"},
      {"input ends at the instrument prompt",
       {},
       "",
       [](Session&) {},
       kExitFailure,
       {},
       "\nEnter the instrument number (1-128) (Hit 0 for list):",
       "wiretune: the input ended before an instrument was chosen\n"},
      {"listing adapters fails",
       {},
       "1\n",
       [](Session& r) { r.capture.listFails = true; },
       kExitFailure,
       kCue,
       nullptr,
       "Error in pcap_findalldevs_ex: "},
      {"no adapters",
       {"x"},
       "1\n",
       [](Session& r) { r.capture.adapters.clear(); },
       kExitCaptureFailure,
       kCue,
       nullptr,
       ""},
      {"adapter number out of range",
       {},
       "1\n0 1 1 1 1 1\n",
       [](Session&) {},
       kExitCaptureFailure,
       kCue,
       nullptr,
       ""},
      {"the adapter cannot be opened",
       {"x", "nope"},
       "1\n",
       [](Session& r) { r.capture.openFails = true; },
       kExitCaptureFailure,
       kCue,
       nullptr,
       "\nError opening adapter\n"},
      {"reading fails",
       {"x", "eth0"},
       "1\n",
       [](Session& r) {
         r.capture.reads = {packetRead({0x10, 0x20}), {ReadResult::kError, {}}};
       },
       kExitCaptureFailure,
       cueThen({"80 00 28", "90 28 64", "80 28 28"}),
       nullptr,
       ""},
      {"a send fails during the cue",
       {"x", "eth0"},
       "1\n",
       [](Session& r) {
         r.outputs.setUpPort = [](RecordingOutput& o) {
           o.sendsBeforeFailure = 4;
         };
       },
       kExitFailure,
       {"c0 00", "b0 00 64", "90 40 7f", "80 40 28"},
       nullptr,
       "wiretune: the MIDI device went away\n"},
      {"interrupted while capturing",
       {"x", "eth0"},
       "1\n",
       [](Session& r) { r.interrupt = SIGINT; },
       kExitSignalBase + SIGINT,
       kCue,
       nullptr,
       ""},
      {"interrupted at the adapter prompt",
       {},
       "1\n",
       [](Session& r) { r.interrupt = SIGINT; },
       kExitSignalBase + SIGINT,
       kCue,
       nullptr,
       ""},
      {"the built-in synthesizer cannot start",
       {"--synth"},
       "1\n",
       [](Session&) {},
       kExitFailure,
       {},
       "",
       "wiretune: cannot load SoundFont "
       "/usr/share/sounds/sf2/default-GM.sf2\n"},
  };
  for (const Case& c : cases) {
    Session run(c.replies);
    c.setUp(run);
    EXPECT_EQ(run(c.args), c.status) << c.name;
    EXPECT_EQ(run.sent(), c.sent) << c.name;
    if (c.out) {
      EXPECT_EQ(run.out.str(), c.out) << c.name;
    }
    EXPECT_EQ(run.err.str().rfind(c.errStart, 0), 0u)
        << c.name << ": " << run.err.str();
    if (run.outputs.port) {
      EXPECT_EQ(run.outputs.port->closeCount, 1) << c.name;
    }
  }
}

// Each capture failure is told in its own words on its own stream, after
// what the dump still held.
TEST(PlayerTest, CaptureFailuresAreToldOnTheirStream) {
  // Standard output is compared by its end, since prompts and listings come before the message,
  // but standard error is compared whole, so an additional or repeated line fails the case.
  struct Case {
    const char* name;
    void (*setUp)(FakeCaptureLibrary&);
    std::vector<const char*> args;
    const char* replies;
    int status;
    const char* outEnd;
    const char* err;
  };
  // The replies are the instrument, then the answers of the adapter dialog. In \"1 0\" after the
  // instrument, 1 is the interface and 0 the delay, so the input runs out at the volume prompt. In
  // the out-of-range case 3 is asked for while the list has two adapters.
  const Case cases[] = {
      {"listing fails",
       [](FakeCaptureLibrary& l) { l.listFails = true; },
       {},
       "1\n",
       kExitFailure,
       "\nPrinting the device list:\n",
       "Error in pcap_findalldevs_ex: no permission to list\n"},
      {"no adapters",
       [](FakeCaptureLibrary& l) { l.adapters.clear(); },
       {},
       "1\n",
       kExitCaptureFailure,
       "\nPrinting the device list:\n"
       "\nNo interfaces found! Make sure WinPcap is installed.\n",
       ""},
      {"number out of range",
       [](FakeCaptureLibrary&) {},
       {},
       "1\n3 0 1 0 0 1",
       kExitCaptureFailure,
       "\nInterface number out of range.\n",
       ""},
      {"input ends in the dialog",
       [](FakeCaptureLibrary&) {},
       {},
       "1\n1 0",
       kExitFailure,
       "Enter the volume (1-127):",
       "wiretune: the input ended before every setting was given\n"},
      {"open fails",
       [](FakeCaptureLibrary& l) { l.openFails = true; },
       {"-i", "nope"},
       "1\n",
       kExitCaptureFailure,
       "",
       "\nError opening adapter\n"
       "wiretune: cannot capture on nope: no such device\n"},
      {"open fails, verbose: the reason once",
       [](FakeCaptureLibrary& l) { l.openFails = true; },
       {"-i", "nope", "-v"},
       "1\n",
       kExitCaptureFailure,
       "",
       "wiretune: playing on recording output\n"
       "\nError opening adapter\n"
       "wiretune: cannot capture on nope: no such device\n"},
      {"open fails for want of the right",
       [](FakeCaptureLibrary& l) {
         // The wording matters: this reason, which speaks of permission, is expected to bring the
         // advice on rights, while \"no such device\" in the cases above brings none.
         l.openFails = true;
         l.openFailure = "You don't have permission to perform this capture";
       },
       {"x", "eth0"},
       "1\n",
       kExitCaptureFailure,
       "",
       "\nError opening adapter\n"
       "wiretune: cannot capture on eth0: You don't have permission to "
       "perform this capture; capturing needs root (give it up once the "
       "adapter is open with -Z USER) or the capture rights (sudo setcap "
       "cap_net_raw,cap_net_admin=eip /usr/bin/wiretune)\n"},
      {"read fails after the dump",
       [](FakeCaptureLibrary& l) {
         // The packet is dumped first, so the message follows directly on the same line of
         // standard output, after the dump's trailing space.
         l.reads = {packetRead({1, 2}), {ReadResult::kError, {}}};
       },
       {"-i", "lo", "--hex"},
       "1\n",
       kExitCaptureFailure,
       "01 02 Error reading the packets: truncated dump file\n",
       // Also on standard error, which is seen when standard output is a
       // log of --show.
       "wiretune: cannot read the packets of lo: truncated dump file\n"},
      {"read fails on standard input",
       [](FakeCaptureLibrary& l) {
         // With the capture on standard input there is nothing to answer a prompt with, so the
         // instrument is given as an option. The message says \"standard input\" where another run
         // would name the adapter.
         l.reads = {packetRead({1, 2}), {ReadResult::kError, {}}};
       },
       {"-r", "-", "--instrument", "1"},
       "",
       kExitCaptureFailure,
       "Error reading the packets: truncated dump file\n",
       "wiretune: cannot read the packets of standard input: truncated "
       "dump file\n"},
      {"filter refused",
       [](FakeCaptureLibrary& l) { l.filterFails = true; },
       {"-i", "lo", "-f", "udp prot 5"},
       "1\n",
       kExitFailure,
       "",
       "wiretune: invalid capture filter 'udp prot 5': syntax error\n"},
  };
  for (const Case& c : cases) {
    Session run(c.replies);
    c.setUp(run.capture);
    EXPECT_EQ(run(c.args), c.status) << c.name;
    const std::string out = run.out.str();
    // Taking the smaller length keeps the start position from wrapping below zero when the output
    // is shorter than expected. The whole output is then compared, and the case fails with a
    // readable message instead of an exception from substr.
    const std::size_t end = std::strlen(c.outEnd);
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), end)), c.outEnd)
        << c.name;
    EXPECT_EQ(run.err.str(), c.err) << c.name;
    // None of these ends may mark the capture as closed, including those where reading had already
    // begun.
    EXPECT_FALSE(run.capture.closed) << c.name;
  }
}

// However a capture ends, the note still sounding is stopped, in every mode:
// before the closing message after a normal end, and after a read that
// failed (a damaged file's end, say) with no closing message.
TEST(PlayerTest, TheEndOfCaptureStopsTheNoteStillSounding) {
  struct Case {
    std::vector<const char*> mode;
    bool readFails;
    std::vector<std::string> sent;
  };
  // Each mode is tried with a normal end and with a failed read. With --skip 3 the third byte, 30,
  // plays as note 31, one above its value. With --skip 9 a packet of four bytes is too short to
  // give a note, so there is nothing to release and only the closing message remains.
  const Case cases[] = {
      {{"--scale", "pentatonic"},
       false,
       {"80 00 28", "90 4b 64", "80 4b 28", kClosing}},
      {{"--scale", "plain"},
       false,
       {"80 00 28", "90 11 64", "80 11 28", kClosing}},
      {{"--skip", "3"}, false, {"80 21 28", "90 31 64", "80 31 28", kClosing}},
      {{"--skip", "9"}, false, {kClosing}},
      {{"--scale", "plain"}, true, {"80 00 28", "90 11 64", "80 11 28"}},
      {{"--skip", "3"}, true, {"80 21 28", "90 31 64", "80 31 28"}},
  };
  for (const Case& c : cases) {
    Session run;
    run.capture.reads = {packetRead({0x10, 0x20, 0x30, 0x40})};
    // Added after the packet, so the note has started by the time the read fails.
    if (c.readFails) run.capture.reads.push_back({ReadResult::kError, {}});
    std::vector<const char*> args = {"-i", "eth0", "--delay", "0"};
    args.insert(args.end(), c.mode.begin(), c.mode.end());
    EXPECT_EQ(run(args), c.readFails ? kExitCaptureFailure : kExitOk)
        << c.mode[1];
    EXPECT_EQ(run.sent(), cueThen(c.sent)) << c.mode[1];
  }
}

// Voices' programs follow the opening, each packet plays on its voice's
// channel, and the end stops what sounds on every channel.
TEST(PlayerTest, VoicesPlayOnTheirChannels) {
  // The first packet starts with 10 hex, which is 16 and goes to the flute; the second with 20
  // hex, which is 32 and goes to the drums; the third with 99 hex, which neither filter matches,
  // so the default voice plays it.
  Session run;
  run.capture.reads = {packetRead({0x10, 0x20, 0x30, 0x40}),
                       packetRead({0x20, 0x20, 0x30, 0x40}),
                       packetRead({0x99, 0x20, 0x30, 0x40})};
  // Both outputs are named because the test reads both: the messages from the port and the tracks
  // from the file. A MIDI file asked for alone may bring no port with it.
  EXPECT_EQ(
      run({"-i", "eth0", "-p", "0", "--delay", "0", "--instrument", "1", "-v",
           "--midi-file", "run.mid", "--voice", "flute name=dns: byte 16",
           "--voice", "drums name=kicks velocity=120: byte 32"}),
      kExitOk);
  // A voice's line sends no note-off for a note it never started; at the
  // end the voices' notes end at their lengths (the drum's first), then
  // the default voice's note is stopped.
  EXPECT_EQ(run.sent(),
            cueThen({"c1 49", "91 4b 64", "99 43 78", "80 00 28", "90 4b 64",
                     "89 43 28", "81 4b 28", "80 4b 28", kClosing}));
  // Has to stop the test on failure, as the lines below index the list. The default voice is track
  // 0, and the named voices follow in the order given. Channels count from 0 here but from 1 in
  // the printed summary, so the drums' 9 is channel 10.
  ASSERT_EQ(run.outputs.tracks.size(), 3u);
  EXPECT_EQ(run.outputs.tracks[1].name, "dns");
  EXPECT_EQ(run.outputs.tracks[2].channel, 9);
  EXPECT_NE(run.err.str().find("wiretune:   dns (Flute, channel 2): 1 "
                               "packets played, 1 notes\n"),
            std::string::npos)
      << run.err.str();
}

// A render shows its progress on a terminal, but not where packets' lines
// (--show, --hex) go to the same terminal: they would run into it.
TEST(PlayerTest, ProgressKeepsOutOfPacketLinesOnATerminal) {
  struct Case {
    bool outputIsTerminal;
    const char* lines;
    bool progress;
  };
  // Standard error is a terminal in all four cases, so only the place of standard output and the
  // option vary. Progress gives way only when both conditions hold: output on a terminal and
  // packet lines going there. The last case shows that -v alone does not silence it.
  for (const Case& c :
       {Case{false, "--show", true}, Case{true, "--show", false},
        Case{true, "--hex", false}, Case{true, "-v", true}}) {
    Session run;
    run.platform.errorIsTerminal = true;
    run.platform.outputIsTerminal = c.outputIsTerminal;
    run.capture.reads = {packetRead({0x10, 0x20, 0x30, 0x40})};
    ScratchDirectory directory;
    const std::string file = directory.file("out.mid");
    EXPECT_EQ(run({"-r", "x.pcap", "--instrument", "1", "--midi-file",
                   file.c_str(), c.lines}),
              kExitOk);
    // The text \"% read\" serves as the sign of a progress line; finding it must agree with the
    // case's expectation in both directions.
    EXPECT_EQ(run.err.str().find("% read") != std::string::npos, c.progress)
        << c.lines << " " << c.outputIsTerminal;
  }
}

// Live and verbose, the run says when it starts to listen: packets sent
// before (during the cue) were never heard.
TEST(PlayerTest, VerboseSaysWhenListeningBegins) {
  Session run;
  run.capture.reads = {packetRead({0x10, 0x20, 0x30, 0x40})};
  EXPECT_EQ(run({"-i", "eth0", "--delay", "0", "-v"}), kExitOk);
  const std::string err = run.err.str();
  EXPECT_NE(err.find("wiretune: listening on eth0\n"), std::string::npos)
      << err;
  // A replay reads a file from its beginning whatever the cue's length, so the same option must
  // not claim to listen.
  Session file;
  file.capture.reads = {packetRead({0x10, 0x20, 0x30, 0x40})};
  EXPECT_EQ(file({"-r", "x.pcap", "--delay", "0", "-v"}), kExitOk);
  EXPECT_EQ(file.err.str().find("listening"), std::string::npos);
}

// With voices the sounds are set: nothing asks for an instrument, and the
// default voice is the first one, unless --instrument names another.
TEST(PlayerTest, VoicesNeedNoInstrumentPrompt) {
  // The empty text stands for leaving the option out; it is tested below by its first character.
  for (const char* instrument : {"", "12"}) {
    Session run("");  // nothing to answer a prompt with
    run.capture.reads = {packetRead({0x10, 0x20, 0x30, 0x40})};
    // The filter wants a first byte of 99, while the packet starts with 16, so the packet falls to
    // the default voice, whose program is what the test is about.
    std::vector<const char*> args = {"-i", "eth0",    "--delay",
                                     "0",  "--voice", "flute: byte 99"};
    if (*instrument) args.insert(args.end(), {"--instrument", instrument});
    EXPECT_EQ(run(args), kExitOk) << run.err.str();
    EXPECT_EQ(run.out.str(), "\n");  // the port's newline, no prompt
    // Instrument 12 is sent as program 0b, one less than its number. Using at() turns an empty
    // recording into a test failure by exception rather than a read outside the list.
    EXPECT_EQ(run.sent().at(0), *instrument ? "c0 0b" : "c0 00");
  }
}

// A voice's place goes to its channel with its instrument, before the
// first packet; drum voices share channel 10 and say its place once.
TEST(PlayerTest, VoicesArePlacedLeftToRight) {
  // A place is sent as controller 0a with a value around 64: L64 gives 64 - 64 = 00, C gives 40
  // hex and R63 gives 64 + 63 = 127, or 7f. The second drum voice adds no message, so three voices
  // with a place and two melodic programs make five messages.
  Session run;
  run.capture.reads = {packetRead({0x10, 0x20, 0x30, 0x40})};
  EXPECT_EQ(run({"-i", "eth0", "--delay", "0", "--instrument", "1", "--voice",
                 "flute pan=L64: byte 16", "--voice", "cello pan=R63: byte 2",
                 "--voice", "drums pan=C: byte 3", "--voice", "drums: byte 4"}),
            kExitOk);
  const std::vector<std::string> sent = run.sent();
  // Skips the ten messages of the cue and takes the next five. The recording must hold at least
  // fifteen for this range to exist.
  const std::vector<std::string> opening(sent.begin() + kCue.size(),
                                         sent.begin() + kCue.size() + 5);
  EXPECT_EQ(opening, (std::vector<std::string>{"c1 49", "b1 0a 00", "c2 2a",
                                               "b2 0a 7f", "b9 0a 40"}));
}

// A voice's name may hold anything a file can: on the terminal, in the
// lines of --show and of -v and in what is refused, its control characters
// are shown escaped, never sent raw to move the cursor or change colours.
TEST(PlayerTest, ControlCharactersInNamesAreShownEscaped) {
  // The name holds an escape character, a tab and a line break, each of which would disturb a
  // terminal in its own way.
  Session run;
  run.capture.reads = {packetRead({0x10, 0x20, 0x30, 0x40})};
  EXPECT_EQ(
      run({"-i", "eth0", "--delay", "0", "--instrument", "1", "-v", "--show",
           "--voice", "flute name=\"\x1b[2J\tdns\n\": byte 16"}),
      kExitOk);
  // The doubled backslashes make this the visible text, four characters for each control
  // character, not the characters themselves.
  const std::string shown = "\\x1b[2J\\x09dns\\x0a";
  EXPECT_NE(run.out.str().find("  -> " + shown + ": "), std::string::npos)
      << run.out.str();
  EXPECT_NE(run.err.str().find("wiretune:   " + shown + " (Flute, channel 2)"),
            std::string::npos)
      << run.err.str();

  // A refused voice is quoted back before any voice is set up, so this is a separate way for a raw
  // name to reach the terminal.
  Session refused;
  EXPECT_EQ(refused({"-i", "eth0", "--voice", "kazoo name=\x07: byte 1"}),
            kExitFailure);
  EXPECT_EQ(
      refused.err.str().rfind(
          "wiretune: --voice 'kazoo name=\\x07: byte 1': no instrument", 0),
      0u)
      << refused.err.str();
  for (const std::string& text :
       {run.out.str(), run.err.str(), refused.err.str()}) {
    // Goes over everything the three streams received. The line break is the only control
    // character let through; the cast is needed because plain char may be signed, which would make
    // bytes from 80 hex up negative and fail the comparison.
    for (const char c : text) {
      EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << text;
    }
  }
}

// Covers each way a voice can be wrong: its sound, filter, file, length, and conflicts between two
// voices. The message must quote the voice at fault, since a command line may hold several.
TEST(PlayerTest, ABadVoiceIsRefusedBeforeAnythingPlays) {
  struct Case {
    std::vector<const char*> args;
    std::string err;
  };
  // A voices file is read up to 1 MiB, which is far more than any set of
  // voices needs.
  ScratchDirectory directory;
  // This string must live as long as the cases, which keep only a pointer to its characters.
  const std::string huge = directory.file("huge.voices");
  // One byte more than the limit, so the boundary itself is tested. The unnamed stream is
  // destroyed at the end of the statement, which writes the file out before a run reads it.
  std::ofstream(huge) << std::string(1024 * 1024 + 1, '#');
  // In the last two cases each voice is valid alone and the second is refused because of the
  // first. The name conflict arises without any name= because a voice that gives none goes by its
  // filter's text, here \"byte 1\" for both.
  const Case cases[] = {
      {{"--voice", "kazoo: byte 1"},
       "wiretune: --voice 'kazoo: byte 1': no instrument is named like "
       "'kazoo' (see the list: the instrument prompt's 0)\n"},
      {{"--voice", "flute: bytes 1"},
       "wiretune: --voice 'flute: bytes 1': bad filter 'bytes 1': syntax "
       "error\n"},
      {{"--voices", "/nonexistent.voices"},
       "wiretune: cannot read the voices file /nonexistent.voices: No such "
       "file or directory\n"},
      {{"--voices", "/"},
       "wiretune: cannot read the voices file /: it is a directory\n"},
      {{"--voices", huge.c_str()},
       "wiretune: cannot read the voices file " + huge +
           ": it is longer than 1 MiB\n"},
      {{"--voice", "flute:  "},
       "wiretune: --voice 'flute:  ': no filter after ':' (a voice is SOUND "
       "[key=value ...]: FILTER)\n"},
      {{"--voice", "flute length=0: byte 1"},
       "wiretune: --voice 'flute length=0: byte 1': length=: '0' is no "
       "length: a whole number of milliseconds, 1 or more\n"},
      {{"--voice", "drums pan=L20: byte 1", "--voice", "drums pan=R20: byte 2"},
       "wiretune: --voice 'drums pan=R20: byte 2': drum voices share channel "
       "10, and its place: --voice 'drums pan=L20: byte 1' sets another "
       "pan=\n"},
      {{"--voice", "flute: byte 1", "--voice", "drums: byte 1"},
       "wiretune: --voice 'drums: byte 1': the name 'byte 1' is taken by "
       "--voice 'flute: byte 1' (give each voice a name= of its own)\n"},
  };
  for (const Case& c : cases) {
    Session run;
    // The filter double refuses on request rather than by parsing, so it is switched on only for
    // the case whose text contains \"bytes\". Otherwise the cases about names and places would
    // stop at a syntax error instead.
    run.capture.filterFails =
        std::string(c.args[1]).find("bytes") != std::string::npos;
    std::vector<const char*> args = {"-i", "eth0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run(args), kExitFailure) << c.args[1];
    EXPECT_EQ(run.err.str(), c.err);
    // A null port shows that the refusal came before the player asked for one, so not even the cue
    // could have been heard.
    EXPECT_EQ(run.outputs.port, nullptr) << c.args[1];
  }
}

// A file is named at the end of the run; one with no name could only fail
// then, after the whole run: it is refused with the other checks of the
// outputs, before anything plays.
TEST(PlayerTest, AnOutputWithoutANameIsRefusedBeforeAnythingPlays) {
  for (const char* option : {"--midi-file", "--wav", "--picture"}) {
    Session run;
    EXPECT_EQ(run({"-r", "capture.pcap", "--instrument", "1", "--midi-file",
                   "named.mid", option, ""}),
              kExitFailure)
        << option;
    EXPECT_EQ(run.err.str(), std::string("wiretune: ") + option +
                                 " '': an output file needs a name\n");
    EXPECT_EQ(run.outputs.port, nullptr) << option;
    EXPECT_EQ(run.outputs.midiFile, nullptr) << option;
  }
}

// Filters compile before anything plays (a capture file's with it, a live
// capture's checked): an interrupt that ends a compile ends the run with
// its status, having sent nothing and written no file.
TEST(PlayerTest, AnInterruptWhileFiltersCompileEndsTheRun) {
  // Pairs both sources, file and live, with both places a filter can come from, a voice and -f, as
  // each pair compiles at its own moment.
  const std::vector<std::vector<const char*>> cases = {
      {"-r", "x.pcap", "--voice", "flute: byte 1"},
      {"-r", "x.pcap", "-f", "udp"},
      {"-i", "eth0", "--voice", "flute: byte 1"},
      {"-i", "eth0", "-f", "udp"},
  };
  for (const auto& given : cases) {
    Session run;
    // Acts as a signal that arrives during a compile: the signal number is stored and the compile
    // reports failure. The run must see the signal as the cause, so no line about an invalid
    // filter is expected.
    run.capture.compiling = [&run] {
      run.interrupt = SIGTERM;
      return false;
    };
    // Asks for a port and a file, so that finding both null means they were held back, not that
    // nobody wanted them.
    std::vector<const char*> args = {"--instrument", "1",  "--midi-file",
                                     "run.mid",      "-p", "0"};
    args.insert(args.end(), given.begin(), given.end());
    EXPECT_EQ(run(args), kExitSignalBase + SIGTERM) << given[2];
    EXPECT_EQ(run.err.str(), "") << given[2];
    EXPECT_EQ(run.outputs.port, nullptr) << given[2];
    EXPECT_EQ(run.outputs.midiFile, nullptr) << given[2];
  }
}

// The voices of a file that says they are optional: one whose filter
// cannot apply to the capture (the fake compiles "byte N" alone, though
// any filter passes its check) is left out with a line naming it. From a
// file, before anything is set up: the others take the channels and
// tracks; live, once the adapter is open: its line stays, and plays
// nothing.
TEST(PlayerTest, OptionalVoicesThatCannotApplyAreLeftOut) {
  ScratchDirectory directory;
  const std::string voices = directory.file("some.voices");
  std::ofstream(voices) << "#: optional\n"
                           "flute name=web: tcp\n"
                           "cello name=ones: byte 1\n";
  const std::string leftOut = "wiretune: " + voices +
                              ":2: voice 'web' left out, as its filter "
                              "cannot apply to this capture: syntax error\n";
  struct Case {
    std::vector<const char*> input;
    std::vector<std::string> tracks;
    const char* line;  // of the voice that played, in the -v summary
  };
  // The channel shows when the voice was dropped. From a file, \"web\" is gone before channels are
  // given out and \"ones\" gets channel 2; live, \"web\" already holds channel 2 and a track, so
  // \"ones\" is on channel 3. The live line is matched without its end, so further text may follow
  // it.
  const Case cases[] = {
      {{"-r", "x.pcap"},
       {"default", "ones"},
       "wiretune:   ones (Cello, channel 2): 1 packets played, 1 notes\n"},
      {{"-i", "eth0"},
       {"default", "web", "ones"},
       "wiretune:   ones (Cello, channel 3): 1 packets played, 1 notes"},
  };
  for (const Case& c : cases) {
    Session run;
    // The first byte is 1, which \"byte 1\" matches, so the remaining voice has exactly one packet
    // to report.
    run.capture.reads = {packetRead({0x01, 0x20, 0x30, 0x40})};
    std::vector<const char*> args = {
        "--instrument", "1",           "--delay", "0", "--voices",
        voices.c_str(), "--midi-file", "run.mid", "-v"};
    args.insert(args.end(), c.input.begin(), c.input.end());
    EXPECT_EQ(run(args), kExitOk) << c.input[0] << run.err.str();
    EXPECT_NE(run.err.str().find(leftOut), std::string::npos) << run.err.str();
    EXPECT_NE(run.err.str().find(c.line), std::string::npos) << run.err.str();
    std::vector<std::string> tracks;
    for (const VoiceTrack& track : run.outputs.tracks) {
      tracks.push_back(track.name);
    }
    EXPECT_EQ(tracks, c.tracks) << c.input[0];
  }
}

// -v tells, under each voice of what is new, the keys it heard new and the
// first of them with their times; and, when its table was full, how many
// keys made room for others, forgotten early. The packets it declined
// played on the voice after it.
TEST(PlayerTest, VoicesOfWhatIsNewTellWhatTheyHeard) {
  // Frames whose first byte (the fake's "byte 1") is 1, from each source.
  const auto from = [](const char* source) {
    return frames::join({{1, 0, 0x5e, 0, 0, 1},
                         frames::kMacA,
                         frames::be16(0x0800),
                         frames::ipv4(17, frames::ip4(source, "224.0.0.1"),
                                      frames::udp(40000, 5353, 4))});
  };
  char time[kCaptureTimeSize];
  formatCaptureTime(0, time, sizeof time);
  const std::string at = std::string(" at ") + time;
  struct Case {
    const char* voice;
    std::string told;
  };
  const Case cases[] = {
      {"tubular bells name=new-host new=source: byte 1",
       "wiretune:   new-host (Tubular Bells, channel 2): 3 packets played, 3 "
       "notes\nwiretune:     new source: 3 keys heard new; first 10.0.0.1" +
           at + ", 10.0.0.2" + at + ", 10.0.0.3" + at +
           "\nwiretune:   rest (Marimba, channel 3): 2 packets played, 2 "
           "notes\n"},
      // A table of one key: each new source makes the last forget it,
      // within the hour.
      {"tubular bells name=new-host new=source remember=1: byte 1",
       "wiretune:   new-host (Tubular Bells, channel 2): 4 packets played, 4 "
       "notes\nwiretune:     new source: 4 keys heard new; first 10.0.0.1" +
           at + ", 10.0.0.2" + at + ", 10.0.0.3" + at + ", 10.0.0.1" + at +
           "\nwiretune:     its table of 1 keys was full: 3 keys made room "
           "for others, 3 of them forgotten early (heard within forget=1h), "
           "so that \"new\" there meant \"not heard lately\"\nwiretune:   "
           "rest (Marimba, channel 3): 1 packets played, 1 notes\n"},
  };
  for (const Case& c : cases) {
    Session run;
    for (const char* source :
         {"10.0.0.1", "10.0.0.2", "10.0.0.2", "10.0.0.3", "10.0.0.1"}) {
      run.capture.reads.push_back(packetRead(from(source)));
    }
    EXPECT_EQ(
        run({"-r", "x.pcap", "--delay", "0", "--voice", c.voice, "--voice",
             "marimba name=rest: byte 1", "--midi-file", "run.mid", "-v"}),
        kExitOk)
        << run.err.str();
    EXPECT_NE(run.err.str().find(c.told), std::string::npos) << run.err.str();
  }
}

// Standard output that stops taking the dump (a full disk, say) fails the
// run; the files still keep what played.
TEST(PlayerTest, StandardOutputThatFailsIsAFailure) {
  Session run;
  run.capture.reads = {packetRead({0x10, 0x20, 0x30, 0x40})};
  // Reports the failure from the first question on, as if the disk had been full from the start.
  run.platform.outputFailure = [] {
    return std::string("No space left on device");
  };
  EXPECT_EQ(
      run({"-i", "eth0", "--delay", "0", "--hex", "--midi-file", "run.mid"}),
      kExitFailure);
  EXPECT_EQ(
      run.err.str(),
      "wiretune: cannot write standard output: No space left on device\n");
  // The closing message shows that the file had a normal end although the run's status is a
  // failure: losing the dump does not cut the music short.
  EXPECT_EQ(run.outputs.midiFile->sentHex.back(), kClosing);
  EXPECT_EQ(run.outputs.midiFile->closeCount, 1);
}

// An output that fails mid-run is left out; the others stop the note still
// sounding and keep what they played, with no closing message.
TEST(PlayerTest, AfterAnOutputFailsTheOthersStopWhatSounds) {
  Session run;
  run.capture.reads = {packetRead({0x10, 0x20, 0x30, 0x40}),
                       packetRead({0x20, 0x20, 0x30, 0x40})};
  // The port takes the cue and the first packet's two messages only.
  run.outputs.setUpPort = [](RecordingOutput& o) {
    o.sendsBeforeFailure = static_cast<int>(kCue.size()) + 2;
  };
  EXPECT_EQ(run({"-i", "eth0", "--delay", "0", "--instrument", "1", "-p", "0",
                 "--midi-file", "run.mid"}),
            kExitFailure);
  EXPECT_EQ(run.sent(), cueThen({"80 00 28", "90 4b 64"}));
  ASSERT_NE(run.outputs.midiFile, nullptr);
  const std::vector<std::string>& file = run.outputs.midiFile->sentHex;
  ASSERT_GE(file.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(file.end() - 2, file.end()),
            (std::vector<std::string>{"90 4b 64", "80 4b 28"}));
  EXPECT_EQ(run.outputs.midiFile->closeCount, 1);
  EXPECT_EQ(run.err.str(), "wiretune: the MIDI device went away\n");
}

// With --skip 2 every second byte plays, one above its value: 1 and 3 of the first packet give 02
// and 04, and 8 and 10 of the second give 09 and 0b. Each note is released when the next one
// starts, so only 0b is left for the interrupt to stop.
TEST(PlayerTest, AnInterruptStopsTheNotesStillSounding) {
  Session run;
  // The last note started, 0b, still sounds when the interrupt comes.
  run.capture.reads = {packetRead({0, 1, 2, 3, 4}), packetRead({7, 8, 9, 10})};
  // Raises the signal once the scripted packets are used up, so both have played in full. The run
  // must then end as interrupted, without the closing message of a capture that simply ended.
  run.capture.atEnd = [&run] { run.interrupt = SIGTERM; };
  EXPECT_EQ(run({"x", "eth0", "--skip", "2", "--delay", "0"}),
            kExitSignalBase + SIGTERM);
  EXPECT_EQ(run.sent(),
            cueThen({"80 01 28", "90 02 64", "80 02 28", "90 04 64", "80 04 28",
                     "90 09 64", "80 09 28", "90 0b 64", "80 0b 28"}));
  EXPECT_EQ(run.outputs.port->closeCount, 1);
}

TEST(PlayerTest, GivingUpRootHappensOnceTheAdapterIsOpen) {
  struct Case {
    const char* user;
    bool becomes;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"nobody", true, kExitOk, ""},
      {"ghost", true, kExitFailure,
       "wiretune: cannot become user ghost: no "
       "such user\n"},
      {"nobody", false, kExitFailure,
       "wiretune: cannot become user nobody: "
       "Operation not permitted\n"},
  };
  for (const Case& c : cases) {
    Session run;
    run.capture.reads = {packetRead({1, 2, 3, 4})};
    std::string openedWhenBecoming = "not at all";
    run.platform.findAccount =
        [](const std::string& name,
           std::string* error) -> std::optional<Account> {
      if (name != "nobody") {
        *error = "no such user";
        return std::nullopt;
      }
      return Account{name, 65534, 65534};
    };
    run.platform.becomeAccount = [&](const Account&, std::string* error) {
      openedWhenBecoming = run.capture.opened;
      if (!c.becomes) *error = "Operation not permitted";
      return c.becomes;
    };
    EXPECT_EQ(run({"-Z", c.user, "-i", "eth0", "--midi-file", "x.mid"}),
              c.status)
        << c.user;
    EXPECT_EQ(run.err.str(), c.err);
    if (std::string(c.user) == "ghost") {
      EXPECT_EQ(run.outputs.midiFile, nullptr);  // refused before anything
      continue;
    }
    EXPECT_EQ(openedWhenBecoming, "live eth0");
    EXPECT_EQ(run.capture.closed, c.becomes);
    EXPECT_EQ(run.outputs.midiFile->handedTo, 65534);
    EXPECT_EQ(run.outputs.midiFile->sentHex.back() == kClosing, c.becomes);
  }
}

// sFlow: the collector's port is bound before anything plays (and before
// -Z gives root up), and what cannot be had is said in one line; a replay
// or a collector that lost datagrams or samples says so in one line, or in
// detail with -v.
TEST(PlayerTest, SflowRunsTellWhatTheyHeardAndLost) {
  std::vector<std::vector<std::uint8_t>> datagrams;
  {
    TestDatagram a1;
    a1.sequence = 1;
    a1.flow(
        TestFlowSample().packet(kSflowHeaderEthernet, testHeader(60), 64, 4));
    TestDatagram a3 = a1;
    a3.sequence = 3;
    a3.samples.clear();
    TestFlowSample later;
    later.sequence = 4;
    later.samplingRate = 400;
    a3.flow(later.packet(kSflowHeaderEthernet, testHeader(60, 7), 64, 4));
    TestDatagram bad;
    bad.addressType = 3;
    datagrams = {a1.bytes(), bad.bytes(), a3.bytes()};
  }
  std::vector<ScriptedRead> frames;
  // As a capture of them made with tcpdump -s 60 holds them.
  std::vector<ScriptedRead> cutFrames;
  for (const auto& datagram : datagrams) {
    frames.push_back(packetRead(udpFrame(datagram)));
    cutFrames.push_back(frames.back());
    cutFrames.back().bytes.resize(60);
  }
  const char* lostLine =
      "wiretune: sFlow: 1 datagram lost on the way, 2 samples lost by the "
      "agents, 1 bad datagram skipped (-v tells more)\n";
  struct Case {
    const char* name;
    std::vector<const char*> args;
    bool live;
    int status;
    std::vector<std::string> errLines;  // in order, among others with -v
    bool exactly;                       // and no others
    std::uint64_t socketDrops = 0;      // the collector's socket's
    bool cut = false;                   // the capture cut every datagram
  };
  const Case cases[] = {
      {"replay",
       {"-r", "ovs.pcap", "--sflow"},
       false,
       kExitOk,
       {lostLine},
       true},
      {"collector",
       {"--sflow", "6343", "-c", "2"},
       true,
       kExitOk,
       {lostLine},
       true},
      {"replay, -v",
       {"-r", "ovs.pcap", "--sflow", "-v"},
       false,
       kExitOk,
       {"wiretune: 2 packets read: 2 played, 0 silenced, 0 skipped; 2 notes, "
        "and "
        "the cue's 4; 2.2 s of music\n",
        "wiretune: sFlow: 2 datagrams from 1 agent: 2 flow samples (2 packet "
        "headers) read; about 401 packets in all, by the sampling rates\n",
        "wiretune: sFlow losses: 1 datagram lost on the way, 2 samples lost "
        "by the agents (2 missing from their numbers, 0 they counted as "
        "dropped); 0 late, 0 duplicated, 0 restarts\n",
        "wiretune: sFlow: 1 bad datagram skipped: 1 unknown agent address "
        "type\n",
        "wiretune:   agent 192.0.2.1: 2 datagrams, 2 flow samples, about 401 "
        "packets; lost 1 datagram on the way, 2 samples\n"},
       false},
      {"collector, -v",
       {"--sflow", "127.0.0.1:6343", "-c", "2", "-v"},
       true,
       kExitOk,
       {"wiretune: listening for sFlow datagrams on 127.0.0.1:6343; the "
        "socket's receive buffer: 208 KiB of the 8192 KiB asked for (the "
        "system's limit, net.core.rmem_max, which root may pass)\n",
        "wiretune: lost 0 packets: 0 dropped by the kernel, 0 by our queue, "
        "0 skipped for lag; the worst lag of a played packet: 0 ms\n",
        "wiretune: sFlow losses: 1 datagram lost on the way (0 of them by "
        "this machine's socket buffer), 2 samples lost by the agents (2 "
        "missing from their numbers, 0 they counted as dropped); 0 late, 0 "
        "duplicated, 0 restarts\n"},
       false},
      // What the socket's buffer dropped is told as such, whoever sent it,
      // however few gaps the agents' numbers show.
      {"collector, its buffer dropping",
       {"--sflow", "6343", "-c", "2"},
       true,
       kExitOk,
       {"wiretune: sFlow: 75 datagrams dropped by this machine's receive "
        "buffer (-B gives it more room), 1 datagram lost on the way or "
        "there, 2 samples lost by the agents, 1 bad datagram skipped (-v "
        "tells more)\n"},
       true,
       75},
      {"collector, its buffer dropping, -v",
       {"--sflow", "6343", "-c", "2", "-v"},
       true,
       kExitOk,
       {"wiretune: sFlow losses: 1 datagram lost on the way or in this "
        "machine's socket buffer, which dropped 75 datagrams from any sender "
        "(-B gives it more room), 2 samples lost by the agents (2 missing "
        "from their numbers, 0 they counted as dropped); 0 late, 0 "
        "duplicated, 0 restarts\n"},
       false,
       75},
      // Nothing could be read of a capture cut too short: said in one line
      // with or without -v, a failure, and no file kept.
      {"replay cut short",
       {"-r", "ovs.pcap", "--sflow", "--midi-file", "out.mid"},
       false,
       kExitCaptureFailure,
       {"wiretune: sFlow: no datagram could be read: 3 records cut short by "
        "the capture's snapshot length (tcpdump -s 0 keeps them whole)\n"},
       true,
       0,
       true},
      {"replay cut short, -v",
       {"-r", "ovs.pcap", "--sflow", "-v"},
       false,
       kExitCaptureFailure,
       {"wiretune: sFlow: no datagram could be read: 3 records cut short by "
        "the capture's snapshot length (tcpdump -s 0 keeps them whole)\n",
        "wiretune: 3 records of the capture held no whole UDP datagram: 0 of "
        "other protocols, 0 fragments of datagrams never completed, 3 cut "
        "short by the capture's snapshot length\n"},
       false,
       0,
       true},
  };
  for (const Case& c : cases) {
    Session run;
    run.capture.reads = c.cut ? cutFrames : frames;
    run.sockets.datagrams = datagrams;
    run.sockets.socketDrops = c.socketDrops;
    std::vector<const char*> args = {"--instrument", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run(args), c.status) << c.name;
    if (c.cut && run.outputs.midiFile) {
      EXPECT_EQ(run.outputs.midiFile->closeCount, 0) << c.name;
    }
    EXPECT_EQ(run.sockets.bound.empty(), !c.live) << c.name;
    EXPECT_EQ(run.capture.opened.empty(), c.live) << c.name;
    const std::string err = run.err.str();
    std::size_t at = 0;
    for (const std::string& line : c.errLines) {
      const std::size_t found = err.find(line, at);
      EXPECT_NE(found, std::string::npos) << c.name << ": " << line << err;
      if (found != std::string::npos) at = found + line.size();
    }
    if (c.exactly) {
      std::string all;
      for (const std::string& line : c.errLines) all += line;
      EXPECT_EQ(err, all) << c.name;
    }
  }
}

// Past the most agents followed (4,096), -v says so rather than counting
// only those, and every sample still counts in the packets estimated.
TEST(PlayerTest, PastTheMostAgentsFollowedTheSummarySaysSo) {
  constexpr int kAgents = 5000;
  Session run;
  for (int agent = 0; agent < kAgents; ++agent) {
    TestDatagram datagram;
    datagram.agent = {10, static_cast<std::uint8_t>(agent >> 16),
                      static_cast<std::uint8_t>(agent >> 8),
                      static_cast<std::uint8_t>(agent)};
    TestFlowSample flow;
    flow.samplingRate = 1024;
    datagram.flow(flow.packet(kSflowHeaderEthernet, testHeader(60), 64, 4));
    run.capture.reads.push_back(packetRead(udpFrame(datagram.bytes())));
  }
  EXPECT_EQ(run({"--instrument", "1", "-r", "many.pcap", "--sflow", "-v"}),
            kExitOk);
  const std::string err = run.err.str();
  EXPECT_NE(err.find("wiretune: sFlow: 5000 datagrams from more than 4096 "
                     "agents (the first 4096 followed, as many as there is "
                     "room for): 5000 flow samples (5000 packet headers) "
                     "read; about 5120000 packets in all, by the sampling "
                     "rates\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("wiretune: sFlow: 904 datagrams and 904 samples came "
                     "from more agents or sources than are followed; their "
                     "losses are not counted\n"),
            std::string::npos)
      << err;
}

TEST(PlayerTest, TheCollectorsPortIsHadBeforeAnythingPlays) {
  struct Case {
    const char* listen;
    const char* failure;
    const char* err;
  };
  const Case cases[] = {
      {"6343", "Address already in use",
       "wiretune: cannot listen for sFlow datagrams on *:6343: Address "
       "already in use\n"},
      {"[::1]:514", "Permission denied",
       "wiretune: cannot listen for sFlow datagrams on [::1]:514: Permission "
       "denied; a port below 1024 needs root (give it up once listening "
       "with -Z USER) or the right to bind it (sudo setcap "
       "cap_net_bind_service=eip /usr/bin/wiretune), or use a port above "
       "1023\n"},
  };
  for (const Case& c : cases) {
    Session run;
    run.sockets.bindFails = true;
    run.sockets.bindFailure = c.failure;
    EXPECT_EQ(run({"--sflow", c.listen, "--instrument", "1"}),
              kExitCaptureFailure);
    EXPECT_EQ(run.err.str(), c.err);
    EXPECT_EQ(run.outputs.port, nullptr) << "nothing played";
  }

  // -Z: bound as root, then root is given up.
  Session run;
  std::string boundWhenBecoming;
  run.platform.findAccount = [](const std::string& name,
                                std::string*) -> std::optional<Account> {
    return Account{name, 65534, 65534};
  };
  run.platform.becomeAccount = [&](const Account&, std::string*) {
    boundWhenBecoming = run.sockets.bound;
    return true;
  };
  run.sockets.datagrams = {TestDatagram()
                               .flow(TestFlowSample().packet(
                                   kSflowHeaderEthernet, testHeader(60), 64, 4))
                               .bytes()};
  EXPECT_EQ(
      run({"-Z", "nobody", "--sflow", "6343", "-c", "1", "--instrument", "1"}),
      kExitOk);
  EXPECT_EQ(boundWhenBecoming, "*:6343");

  // Where a sample was seen is asked only of sFlow's samples and flow
  // records.
  Session capture;
  EXPECT_EQ(capture({"-i", "eth0", "--voice", "cello agent=10.0.0.2: tcp"}),
            kExitFailure);
  EXPECT_EQ(capture.err.str(),
            "wiretune: --voice 'cello agent=10.0.0.2: tcp': agent= and "
            "interface= choose sFlow samples and flow records by where they "
            "were seen: they need --sflow or --flows\n");
}

// The two replies are the adapter, 2, and the delay, 250: prompts answered by an option are left
// out, and the others keep their order. The velocity of 300 is brought down to 127 (7f), the
// highest value a MIDI data byte can hold.
TEST(PlayerTest, OptionsAnswerThePromptsOnTheListPath) {
  Session run("2 250\n");
  run.capture.reads = {packetRead({0x10, 0x20, 0x30, 0x40})};
  EXPECT_EQ(run({"--instrument", "128", "--velocity", "300", "--skip", "0",
                 "--hex", "--scale", "plain"}),
            kExitOk);
  EXPECT_EQ(run.capture.opened, "live lo");
  EXPECT_EQ(run.out.str(),
            "\n\nPrinting the device list:\n"
            "1. eth0\n     (First adapter)\n"
            "2. lo\n     (No description available)\n"
            "Enter the interface number (1-2):Enter the delay (0-?):"
            "10 20 30 40 ");
  EXPECT_EQ(run.sent()[0], "c0 7f");
  // Index 10 is the release sent before the first note, so the packet's own note is at 11.
  EXPECT_EQ(run.sent()[11], "90 11 7f");
  EXPECT_EQ(run.clock.pauses.back(), 250u);
}

// The list path: the dialog offers every adapter the library lists, and
// the run opens the one chosen, plays its packets and closes it.
TEST(PlayerTest, TheListPathOpensTheAdapterTheDialogChose) {
  for (const auto& [reply, adapter] :
       {std::pair{"1", "eth0"}, std::pair{"2", "lo"}}) {
    Session run(std::string("1\n") + reply + " 0 100 0 0 1\n");
    run.capture.reads = {packetRead({0x10, 0x20, 0x30, 0x40})};
    EXPECT_EQ(run({"-v"}), kExitOk) << adapter;
    EXPECT_NE(run.out.str().find("Enter the interface number (1-2):"),
              std::string::npos)
        << run.out.str();
    EXPECT_EQ(run.capture.opened, std::string("live ") + adapter);
    EXPECT_NE(run.err.str().find(std::string("wiretune: listening on ") +
                                 adapter + "\n"),
              std::string::npos)
        << run.err.str();
    EXPECT_EQ(run.sent(),
              cueThen({"80 00 28", "90 4b 64", "80 4b 28", kClosing}));
    EXPECT_TRUE(run.capture.closed);
  }
}

// A number is taken as a position counted from 0, and a text may be a whole name or a part of one.
// The part \"b:\" occurs in one name only, while \"synth\" occurs in two and is refused rather
// than settled by taking the first.
TEST(PlayerTest, PortsAreChosenByNumberOrName) {
  const auto setUp = [](RecordingOutput& o) {
    o.ports = {"Midi Through:Midi Through Port-0 14:0", "synth-a:in",
               "synth-b:in"};
  };
  struct Case {
    std::vector<const char*> args;
    int status;
    int opened;
    const char* errStart;
  };
  const Case cases[] = {
      {{"-p", "2"}, kExitOk, 2, ""},
      {{"-p", "synth-a:in"}, kExitOk, 1, ""},
      {{"--port", "b:"}, kExitOk, 2, ""},
      {{"-p", "synth"}, kExitFailure, -1, "wiretune: several MIDI output"},
      {{},
       kExitOk,
       0,
       "wiretune: port 0 (Midi Through:Midi Through "
       "Port-0 14:0) only passes messages on"},
  };
  // The capture has no packets, so each run is just the choice of a port and the cue.
  for (const Case& c : cases) {
    Session run;
    run.outputs.setUpPort = setUp;
    std::vector<const char*> args = c.args;
    args.insert(args.end(), {"-r", "empty.pcap"});
    EXPECT_EQ(run(args), c.status) << c.args.size();
    // The port object exists even in the refused case, since the names are read from it; -1 then
    // shows that nothing was opened.
    EXPECT_EQ(run.outputs.port->openedPort, c.opened);
    EXPECT_EQ(run.err.str().rfind(c.errStart, 0), 0u) << run.err.str();
  }
  Session virtualPort;
  EXPECT_EQ(virtualPort({"--virtual", "wiretune out", "-r", "x.pcap"}),
            kExitOk);
  EXPECT_EQ(virtualPort.outputs.port->openedVirtual, "wiretune out");
}

TEST(PlayerTest, ListingsNeedNoMidiOrNoCapture) {
  Session adapters;
  EXPECT_EQ(adapters({"-D"}), kExitOk);
  EXPECT_EQ(adapters.outputs.port, nullptr);
  EXPECT_EQ(adapters.out.str(),
            "\nPrinting the device list:\n1. eth0\n     (First adapter)\n"
            "2. lo\n     (No description available)\n");

  Session ports;
  ports.outputs.setUpPort = [](RecordingOutput& o) {
    o.ports = {"a:in", "b:in"};
  };
  EXPECT_EQ(ports({"--list-ports"}), kExitOk);
  EXPECT_EQ(ports.out.str(), "0: a:in\n1: b:in\n");
  EXPECT_EQ(ports.capture.opened, "");

  // A list of none is no answer to play by: said, with what plays instead.
  Session none;
  none.outputs.setUpPort = [](RecordingOutput& o) { o.ports.clear(); };
  EXPECT_EQ(none({"--list-ports"}), kExitFailure);
  EXPECT_EQ(none.out.str(), "");
  EXPECT_EQ(none.err.str().rfind("wiretune: there is no MIDI output port to "
                                 "play to: ",
                                 0),
            0u)
      << none.err.str();
}

TEST(PlayerTest, StandardInputCaptureAsksTheTerminal) {
  // This session's input does hold a reply, but it belongs to the capture and must not be taken as
  // an answer. With no terminal to ask, the run has to stop before a port is made and name the
  // option that would help.
  Session noTerminal;
  EXPECT_EQ(noTerminal({"-r", "-"}), kExitFailure);
  EXPECT_NE(noTerminal.err.str().find("--instrument"), std::string::npos);
  EXPECT_EQ(noTerminal.outputs.port, nullptr);

  // The input is left empty, so the answer can only have come from the terminal: its 3 becomes
  // program 02.
  Session withTerminal("");
  withTerminal.terminal = std::make_unique<std::istringstream>("3\n");
  EXPECT_EQ(withTerminal({"-r", "-"}), kExitOk);
  EXPECT_EQ(withTerminal.capture.opened, "file -");
  EXPECT_EQ(withTerminal.sent()[0], "c0 02");
}

// A recording, whether a file or standard input (a pipe from tcpdump, say),
// played only into files renders as fast as they take it: the pauses only
// advance the files' clock.
TEST(PlayerTest, FileOutputsOfARecordingRenderWithoutWaiting) {
  for (const char* input : {"cap.pcap", "-"}) {
    SCOPED_TRACE(input);
    Session run;
    run.capture.reads = {packetRead({1, 2, 3, 4})};
    EXPECT_EQ(run({"-r", input, "--instrument", "1", "--midi-file", "out.mid"}),
              kExitOk);
    EXPECT_EQ(run.outputs.port, nullptr);
    EXPECT_TRUE(run.clock.pauses.empty());
    ASSERT_NE(run.outputs.midiFile, nullptr);
    EXPECT_NE(run.outputs.fileClock, &run.clock);
    EXPECT_EQ(run.outputs.midiFile->sentHex.back(), kClosing);
    EXPECT_EQ(run.outputs.midiFile->closeCount, 1);

    // With a port as well, time is real.
    Session live;
    EXPECT_EQ(live({"-r", input, "--instrument", "1", "--midi-file", "out.mid",
                    "-p", "0"}),
              kExitOk);
    EXPECT_EQ(live.outputs.port->sentHex.back(), kClosing);
    EXPECT_EQ(live.outputs.midiFile->sentHex.back(), kClosing);
    EXPECT_EQ(live.outputs.fileClock, &live.clock);
    EXPECT_EQ(live.clock.pauses.size(), 7u);
  }
}

TEST(PlayerTest, PausesInRealTimeAskForRealTimePriority) {
  struct Case {
    std::vector<const char*> args;
    bool granted;
    const char* verboseLine;  // null: not asked for
  };
  // Covers a granted request, a refused one and a render, where no real waiting happens and the
  // request would be pointless.
  const Case cases[] = {
      {{"-i", "eth0"}, true, "wiretune: pauses end at real-time priority\n"},
      {{"-r", "cap.pcap"},
       false,
       "wiretune: no real-time priority: Operation not permitted\n"},
      // Rendered: the pauses only advance the files' clock.
      {{"-r", "cap.pcap", "--midi-file", "out.mid"}, true, nullptr},
  };
  for (const Case& c : cases) {
    for (const bool verbose : {false, true}) {
      Session run;
      int asked = 0;
      // Sets the error text even when it grants the request, so the test also shows that the
      // return value decides which line is printed.
      run.platform.wakeAtRealTimePriority = [&](std::string* error) {
        ++asked;
        *error = "Operation not permitted";
        return c.granted;
      };
      std::vector<const char*> args = c.args;
      args.insert(args.end(), {"--instrument", "1"});
      if (verbose) args.push_back("-v");
      // The status is not looked at here: the test is about whether priority was asked for and
      // what was said of it.
      run(args);
      const std::string what = args[0] + std::string(" ") + args[1];
      // Asked once with or without -v, since the option changes only what is reported, not what is
      // done.
      EXPECT_EQ(asked, c.verboseLine ? 1 : 0) << what;
      const std::string err = run.err.str();
      if (c.verboseLine && verbose) {
        EXPECT_NE(err.find(c.verboseLine), std::string::npos) << what << err;
      } else {
        // A refusal is no reason to warn: without -v nothing about priority may appear, and a
        // render must not mention it even with -v.
        EXPECT_EQ(err.find("real-time"), std::string::npos) << what << err;
      }
    }
  }
}

}  // namespace
}  // namespace wiretune
