#include "control/player.h"

#include <gtest/gtest.h>

#include <sstream>

#include "capture/fake_capture_library.h"
#include "control/exit_status.h"
#include "midi/recording_clock.h"
#include "midi/recording_midi_output.h"

namespace wiretune {
namespace {

// Stands in for a recording output that outlives the run, so a test can
// look at it after the player has destroyed its outputs.
class Forwarder : public MidiOutput {
 public:
  explicit Forwarder(RecordingMidiOutput& target) : target_(target) {}
  void openPort(unsigned int port) override { target_.openPort(port); }
  void openVirtualPort(const std::string& name) override {
    target_.openVirtualPort(name);
  }
  unsigned int portCount() override { return target_.portCount(); }
  std::string portName(unsigned int port) override {
    return target_.portName(port);
  }
  void sendMessage(const MidiMessage& message) override {
    target_.sendMessage(message);
  }
  void close() override { target_.close(); }
  std::string describe() override { return target_.describe(); }
  void giveFilesTo(unsigned int user, unsigned int group) override {
    target_.giveFilesTo(user, group);
  }

 private:
  RecordingMidiOutput& target_;
};

// Hands out recording outputs and keeps them; can refuse to make one.
class FakeOutputs : public OutputFactory {
 public:
  bool portFails = false;
  std::function<void(RecordingMidiOutput&)> setUpPort;
  RecordingMidiOutput* port = nullptr;
  RecordingMidiOutput* midiFile = nullptr;
  Clock* fileClock = nullptr;
  int combined = 0;

  std::unique_ptr<MidiOutput> makePort(MidiApi) override {
    if (portFails) throw MidiError("MidiOutAlsa::initialize: no sequencer");
    port = keep();
    if (setUpPort) setUpPort(*port);
    return std::make_unique<Forwarder>(*port);
  }
  std::unique_ptr<MidiOutput> makeSynth(const std::string& font) override {
    throw OutputError("cannot load SoundFont " + font);
  }
  std::unique_ptr<MidiOutput> makeWav(const std::string&, const std::string&,
                                      Clock&) override {
    throw OutputError("no WAV here");
  }
  std::unique_ptr<MidiOutput> makeMidiFile(const std::string&,
                                           Clock& clock) override {
    midiFile = keep();
    fileClock = &clock;
    return std::make_unique<Forwarder>(*midiFile);
  }
  std::unique_ptr<MidiOutput> combine(
      std::vector<std::unique_ptr<MidiOutput>> outputs) override {
    ++combined;
    return std::move(outputs.front());  // enough for what these tests ask
  }

 private:
  RecordingMidiOutput* keep() {
    kept_.push_back(std::make_unique<RecordingMidiOutput>());
    return kept_.back().get();
  }
  std::vector<std::unique_ptr<RecordingMidiOutput>> kept_;
};

struct Session {
  explicit Session(const std::string& replies = "1\n") : in(replies) {}

  int operator()(std::vector<const char*> args) {
    args.insert(args.begin(), "wiretune");
    return runPlayer(static_cast<int>(args.size()), args.data(), platform);
  }
  std::vector<std::string> sent() const {
    return outputs.port ? outputs.port->sentHex : std::vector<std::string>{};
  }

  std::istringstream in;
  std::ostringstream out, err;
  FakeOutputs outputs;
  FakeCaptureLibrary capture;
  RecordingClock clock;
  std::sig_atomic_t interrupt = 0;
  std::unique_ptr<std::istream> terminal;
  Platform platform{
      Console{in, out, err}, outputs, capture, clock, interrupt, [this] {
        return std::move(terminal);
      }};
};

const std::vector<std::string> kCue = {
    "c0 00",    "b0 00 64", "90 40 7f", "80 40 28", "90 40 7f",
    "80 40 28", "90 40 7f", "80 40 28", "90 3c 7f", "80 3c 28"};

std::vector<std::string> cueThen(std::vector<std::string> rest) {
  std::vector<std::string> all = kCue;
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

constexpr const char* kClosing = "f0 43 04 03 02 f7";

TEST(PlayerTest, ACaptureThatEndsIsClosedWithTheClosingMessage) {
  Session run;
  run.capture.reads = {packetRead({0x10, 0x20, 0x30, 0x40})};
  EXPECT_EQ(run({"x", "eth0"}), kExitOk);
  EXPECT_EQ(run.capture.opened, "live eth0");
  EXPECT_EQ(run.out.str(),
            "\nEnter the instrument number (1-128) (Hit 0 for list):");
  EXPECT_EQ(run.sent(), cueThen({"80 00 28", "90 4b 64", kClosing}));
  EXPECT_EQ(run.outputs.port->sent.back().size(), 6u);
  EXPECT_EQ(run.outputs.port->closeCount, 1);
  // The cue's pauses, then the default delay after the packet's note.
  EXPECT_EQ(run.clock.pauses, (std::vector<std::uint32_t>{
                                  250, 100, 250, 100, 250, 100, 1000, 100}));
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
       "\nMidiOutAlsa::initialize: no sequencer\n\n"},
      {"no port to open",
       {},
       "",
       [](Session& r) {
         r.outputs.setUpPort = [](RecordingMidiOutput& o) {
           o.failOpen = true;
         };
       },
       kExitOk,
       {},
       "\n",
       "\nno MIDI output port to open\n\n"},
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
         r.capture.reads = {packetRead({0x10, 0x20}), {kReadError, {}}};
       },
       kExitCaptureFailure,
       cueThen({"80 00 28", "90 28 64"}),
       nullptr,
       ""},
      {"a send fails during the cue",
       {"x", "eth0"},
       "1\n",
       [](Session& r) {
         r.outputs.setUpPort = [](RecordingMidiOutput& o) {
           o.sendsBeforeFailure = 4;
         };
       },
       kExitFailure,
       {"c0 00", "b0 00 64", "90 40 7f", "80 40 28"},
       nullptr,
       "\nthe MIDI device went away\n\n"},
      {"interrupted while capturing",
       {"x", "eth0"},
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

TEST(PlayerTest, AnInterruptStopsTheNotesStillSounding) {
  Session run;
  // With a step of 2 the note-offs name other notes: 02, 03 and 05 are left
  // sounding.
  run.capture.reads = {packetRead({0, 1, 2, 3, 4}), packetRead({7, 8, 9, 10})};
  run.capture.atEnd = [&run] { run.interrupt = SIGTERM; };
  EXPECT_EQ(run({"x", "eth0", "--skip", "2", "--delay", "0"}),
            kExitSignalBase + SIGTERM);
  EXPECT_EQ(run.sent(),
            cueThen({"80 01 28", "90 02 64", "80 03 28", "90 04 64", "80 08 28",
                     "90 09 64", "80 0a 28", "90 0b 64", "80 02 28", "80 04 28",
                     "80 09 28", "80 0b 28"}));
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
           std::string& error) -> std::optional<Account> {
      if (name != "nobody") {
        error = "no such user";
        return std::nullopt;
      }
      return Account{name, 65534, 65534};
    };
    run.platform.becomeAccount = [&](const Account&, std::string& error) {
      openedWhenBecoming = run.capture.opened;
      if (!c.becomes) error = "Operation not permitted";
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
    EXPECT_EQ(run.outputs.midiFile->filesGivenTo, 65534);
    EXPECT_EQ(run.outputs.midiFile->sentHex.back() == kClosing, c.becomes);
  }
}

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
  EXPECT_EQ(run.sent()[11], "90 11 7f");
  EXPECT_EQ(run.clock.pauses.back(), 250u);
}

TEST(PlayerTest, PortsAreChosenByNumberOrName) {
  const auto setUp = [](RecordingMidiOutput& o) {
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
  for (const Case& c : cases) {
    Session run;
    run.outputs.setUpPort = setUp;
    std::vector<const char*> args = c.args;
    args.insert(args.end(), {"-r", "empty.pcap"});
    EXPECT_EQ(run(args), c.status) << c.args.size();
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
  ports.outputs.setUpPort = [](RecordingMidiOutput& o) {
    o.ports = {"a:in", "b:in"};
  };
  EXPECT_EQ(ports({"--list-ports"}), kExitOk);
  EXPECT_EQ(ports.out.str(), "0: a:in\n1: b:in\n");
  EXPECT_EQ(ports.capture.opened, "");
}

TEST(PlayerTest, StandardInputCaptureAsksTheTerminal) {
  Session noTerminal;
  EXPECT_EQ(noTerminal({"-r", "-"}), kExitFailure);
  EXPECT_NE(noTerminal.err.str().find("--instrument"), std::string::npos);
  EXPECT_EQ(noTerminal.outputs.port, nullptr);

  Session withTerminal("");
  withTerminal.terminal = std::make_unique<std::istringstream>("3\n");
  EXPECT_EQ(withTerminal({"-r", "-"}), kExitOk);
  EXPECT_EQ(withTerminal.capture.opened, "file -");
  EXPECT_EQ(withTerminal.sent()[0], "c0 02");
}

TEST(PlayerTest, FileOutputsOfACaptureFileRenderWithoutWaiting) {
  Session run;
  run.capture.reads = {packetRead({1, 2, 3, 4})};
  EXPECT_EQ(run({"-r", "cap.pcap", "--midi-file", "out.mid"}), kExitOk);
  EXPECT_EQ(run.outputs.port, nullptr);
  EXPECT_TRUE(run.clock.pauses.empty());
  ASSERT_NE(run.outputs.midiFile, nullptr);
  EXPECT_NE(run.outputs.fileClock, &run.clock);
  EXPECT_EQ(run.outputs.midiFile->sentHex.back(), kClosing);
  EXPECT_EQ(run.outputs.midiFile->closeCount, 1);

  // With a port as well, time is real.
  Session live;
  EXPECT_EQ(live({"-r", "cap.pcap", "--midi-file", "out.mid", "-p", "0"}),
            kExitOk);
  EXPECT_EQ(live.outputs.combined, 1);
  EXPECT_EQ(live.outputs.fileClock, &live.clock);
  EXPECT_EQ(live.clock.pauses.size(), 7u);
}

TEST(PlayerTest, PausesInRealTimeAskForRealTimePriority) {
  struct Case {
    std::vector<const char*> args;
    bool granted;
    const char* verboseLine;  // null: not asked for
  };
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
      run.platform.wakeAtRealTimePriority = [&](std::string& reason) {
        ++asked;
        reason = "Operation not permitted";
        return c.granted;
      };
      std::vector<const char*> args = c.args;
      args.insert(args.end(), {"--instrument", "1"});
      if (verbose) args.push_back("-v");
      run(args);
      const std::string what = args[0] + std::string(" ") + args[1];
      EXPECT_EQ(asked, c.verboseLine ? 1 : 0) << what;
      const std::string err = run.err.str();
      if (c.verboseLine && verbose) {
        EXPECT_NE(err.find(c.verboseLine), std::string::npos) << what << err;
      } else {
        EXPECT_EQ(err.find("real-time"), std::string::npos) << what << err;
      }
    }
  }
}

}  // namespace
}  // namespace wiretune
