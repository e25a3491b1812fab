#include "output/midi_file_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/render_clock.h"
#include "testing/event_log.h"
#include "testing/python_script.h"
#include "testing/scratch_directory.h"

namespace wiretune {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Sends messages through a MidiFileOutput on a render clock and keeps the
// lines read_midi.py should print for the file.
class Recording {
 public:
  explicit Recording(const std::string& path) : output_(path, clock_) {}

  void send(const MidiMessage& message) {
    output_.send(message);
    expected_.push_back(timeText() + " " +
                        hexBytes(message.data(), message.size()));
  }
  void pause(std::uint32_t milliseconds) { clock_.pause(milliseconds); }

  // Closes the file and returns the lines expected of it.
  std::vector<std::string> close() {
    std::string error;
    EXPECT_TRUE(output_.close(&error)) << error;
    std::vector<std::string> lines = {"type 0 tracks 1 ticks 1000",
                                      "0.000 meta set_tempo"};
    lines.insert(lines.end(), expected_.begin(), expected_.end());
    lines.push_back(timeText() + " meta end_of_track");
    return lines;
  }

  MidiFileOutput& output() { return output_; }

 private:
  std::string timeText() {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.000",
                  static_cast<long long>(clock_.nowMicros() / 1000));
    return text;
  }

  RenderClock clock_;
  MidiFileOutput output_;
  std::vector<std::string> expected_;
};

// Checks that mido reads the file as `expected` (with `view` "tracks", each
// track on its own); skips the test when Python or mido is not installed.
void expectMidoReads(const std::string& path,
                     const std::vector<std::string>& expected,
                     const std::string& view = "") {
  if (!pythonAvailable()) GTEST_SKIP() << "no /usr/bin/python3";
  std::vector<std::string> arguments = {path};
  if (!view.empty()) arguments.push_back(view);
  ScriptResult result = runPythonScript("read_midi.py", arguments);
  if (result.exitCode == kScriptSkipped) GTEST_SKIP() << "no mido";
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_THAT(result.lines(), ElementsAreArray(expected));
}

TEST(MidiFileOutputTest, MessagesComeBackInOrderAtTheirTimes) {
  ScratchDirectory directory;
  const std::string path = directory.file("run.mid");
  Recording recording(path);
  recording.send({0xC0, 0x05});
  recording.send({0xB0, 0x07, 0x64});
  for (int cue = 0; cue < 3; ++cue) {
    recording.send({0x90, 0x40, 0x7F});
    recording.pause(250);
    recording.send({0x80, 0x40, 0x28});
    recording.pause(100);
  }
  recording.send({0x90, 0x3C, 0x7F});
  recording.pause(1000);
  recording.send({0x80, 0x3C, 0x28});
  recording.send({0x91, 0x45, 0x50});
  recording.send({0xE1, 0x00, 0x40});
  recording.pause(37);
  recording.send({0x81, 0x45, 0x00});
  recording.send({0xF0, 0x43, 0x04, 0x03, 0x02, 0xF7});
  recording.pause(5);
  const std::vector<std::string> expected = recording.close();
  EXPECT_THAT(directory.names(), ElementsAre("run.mid"));
  expectMidoReads(path, expected);
}

// Pauses and SysEx lengths on both sides of each width of a variable-length
// number, up to the four bytes of a gap of over an hour.
TEST(MidiFileOutputTest, VariableLengthNumbersOfEveryWidth) {
  ScratchDirectory directory;
  const std::string path = directory.file("widths.mid");
  Recording recording(path);
  for (std::uint32_t pause :
       {0u, 127u, 128u, 16383u, 16384u, 2097151u, 2097152u, 4000000u}) {
    recording.pause(pause);
    recording.send({0x90, 0x3C, 0x40});
  }
  for (std::size_t length : {126u, 127u, 200u}) {
    MidiMessage sysex(length + 1, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    recording.send(sysex);
  }
  expectMidoReads(path, recording.close());
}

// The lines of mido's merged view that are not meta events, and how many
// tempo changes there were. Skips the test without Python or mido.
struct MidoView {
  std::vector<std::string> events;
  int tempos = 0;
};
MidoView readWithMido(const std::string& path) {
  MidoView view;
  if (!pythonAvailable()) return view;
  ScriptResult result = runPythonScript("read_midi.py", {path});
  if (result.exitCode == kScriptSkipped) return view;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  for (const std::string& line : result.lines()) {
    if (line.find(" meta set_tempo") != std::string::npos) ++view.tempos;
    if (line.find(" meta ") == std::string::npos && line.find(' ') != 0 &&
        line.compare(0, 5, "type ") != 0) {
      view.events.push_back(line);
    }
  }
  return view;
}

// Silences of any length a MIDI file holds cost a few bytes each, however
// long (not a chain of empty events for every 74.5 hours), and every event
// keeps its exact millisecond, in one track and across a track that stays
// silent through several of them. A longer silence is refused.
TEST(MidiFileOutputTest, LongSilencesCostAFewBytesAndKeepTheirTimes) {
  constexpr std::int64_t kHour = 3600 * 1000;
  constexpr std::int64_t kLongest = MidiFileOutput::kLongestSilenceMs;
  struct Step {
    std::int64_t silenceMs;
    int voice;  // 0 on channel 1; 1 a drum (channel 10)
  };
  // (what, tracks, steps)
  struct Case {
    const char* name;
    bool voices;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"one track",
       false,
       {{0, 0},
        {0x0FFFFFFF, 0},  // the longest one delta time holds
        {0x0FFFFFFF + 1, 0},
        {75 * kHour + 7, 0},
        {31 * 24 * kHour + 15, 0},
        {kLongest, 0},
        {kLongest - 1, 0},
        {5, 0}}},
      {"a track silent through several",
       true,
       {{0, 1},
        {kLongest, 0},
        {kLongest, 0},
        {0x0FFFFFFF + 5, 0},
        {1, 1},
        {kLongest, 1}}},
  };
  for (const Case& c : cases) {
    ScratchDirectory directory;
    const std::string path = directory.file("silences.mid");
    RenderClock clock;
    std::vector<MidiFileOutput::Track> tracks;
    if (c.voices) tracks = {{"default", 0}, {"drums", 9}};
    MidiFileOutput output(path, clock, tracks);
    std::vector<std::string> expected;
    std::int64_t nowMs = 0;
    std::size_t longSilences = 0;
    for (const Step& step : c.steps) {
      nowMs += step.silenceMs;
      if (step.silenceMs > 0x0FFFFFFF) ++longSilences;
      clock.waitUntil(nowMs * 1000);
      const Packet packet{};
      output.hear(PlayerEvent::ofPacket(packet, step.voice, "", -1,
                                        PacketFate::kPlayed));
      const MidiMessage note = {
          static_cast<unsigned char>(step.voice == 0 ? 0x90 : 0x99), 0x3C,
          0x40};
      output.send(note);
      expected.push_back(std::to_string(nowMs) + ".000 " +
                         hexBytes(note.data(), note.size()));
    }
    std::string error;
    ASSERT_TRUE(output.close(&error)) << c.name << ": " << error;
    // The header and track headers, the tempo and names at the start, the
    // ends of the tracks; then each note (4 bytes with its delta time) and
    // each long silence's two tempo changes (6 bytes and a delta time
    // each). A track silent through several long ones may add an empty
    // event (7 bytes) for each.
    const std::uintmax_t fixed = 14 + 8 * (c.voices ? 2 : 1) + 7 +
                                 (c.voices ? 2 * 3 + 14 : 0) +
                                 4 * (c.voices ? 2 : 1);
    const std::uintmax_t most = fixed + 4 * c.steps.size() +
                                longSilences * (2 * (6 + 4) + 3) +
                                (c.voices ? longSilences * 7 : 0);
    EXPECT_LE(std::filesystem::file_size(path), most) << c.name;
    const MidoView view = readWithMido(path);
    if (view.events.empty()) GTEST_SKIP() << "no mido";
    EXPECT_THAT(view.events, ElementsAreArray(expected)) << c.name;
    EXPECT_EQ(view.tempos, static_cast<int>(1 + 2 * longSilences)) << c.name;
  }

  // One millisecond more than a file holds: refused, and no file.
  ScratchDirectory directory;
  RenderClock clock;
  {
    MidiFileOutput output(directory.file("too-long.mid"), clock);
    output.send({0x90, 0x3C, 0x40});
    clock.waitUntil((kLongest + 1) * 1000);
    try {
      output.send({0x80, 0x3C, 0x40});
      ADD_FAILURE() << "a silence longer than a file holds was written";
    } catch (const OutputError& error) {
      EXPECT_THAT(error.what(),
                  ::testing::HasSubstr("a silence of 49.7 days is longer "
                                       "than a MIDI file holds"));
    }
    // Told once: the close that follows only fails.
    std::string error;
    EXPECT_FALSE(output.close(&error));
    EXPECT_EQ(error, "");
  }
  EXPECT_THAT(directory.names(), IsEmpty());
}

TEST(MidiFileOutputTest, SystemMessagesAreLeftOutAndBrokenOnesRefused) {
  ScratchDirectory directory;
  const std::string path = directory.file("system.mid");
  Recording recording(path);
  MidiFileOutput& output = recording.output();
  output.send({0xF8});
  output.send({0xFF});
  output.send({});
  for (const MidiMessage& broken :
       std::vector<MidiMessage>{{0x90, 0x3C},
                                {0xC0, 0x05, 0x00},
                                {0x3C, 0x40},
                                {0x90, 0x3C, 0x80}}) {
    EXPECT_THROW(output.send(broken), OutputError);
  }
  recording.send({0x90, 0x3C, 0x40});
  expectMidoReads(path, recording.close());
}

// A run with voices: one track per voice, two of them drums sharing
// channel 10. Each note-off must end the note in the track that started it,
// whichever voice's packet came last; a note-off for a note never started
// goes where that packet's notes go. The note of packets a voice folded is
// that voice's, whoever's packet came last.
TEST(MidiFileOutputTest, EachVoiceTrackEndsItsOwnNotes) {
  struct Step {
    int voice;  // of the packet the message follows, or of the folded note
    MidiMessage message;
    std::size_t track;  // where it belongs
    bool folded = false;
  };
  const std::vector<Step> steps = {
      // Both drums strike key 40; each ends its own stroke.
      {1, {0x99, 0x28, 0x64}, 1},
      {2, {0x99, 0x28, 0x64}, 2},
      {1, {0x89, 0x28, 0x00}, 1},
      {2, {0x99, 0x28, 0x00}, 2},  // a note-on of velocity 0 ends it too
      // Note-offs for notes never started: the packet's own track, the
      // first track of the channel, and the first track for a channel no
      // voice has.
      {2, {0x89, 0x32, 0x00}, 2},
      {2, {0x80, 0x3C, 0x00}, 0},
      {2, {0x85, 0x3C, 0x00}, 0},
      // The kick's folded packets' note, after the snare's packet.
      {2, {0x99, 0x30, 0x64}, 2},
      {1, {0x99, 0x24, 0x70}, 1, true},
      {2, {0x89, 0x24, 0x00}, 1},
      {2, {0x89, 0x30, 0x00}, 2},
      // Notes still sounding when the run ends, after the snare's packet:
      // the end's note-offs go to each track where the note sounds.
      {0, {0x90, 0x3C, 0x64}, 0},
      {1, {0x99, 0x2A, 0x64}, 1},
      {2, {0x99, 0x2A, 0x64}, 2},
      {2, {0x80, 0x3C, 0x00}, 0},
      {2, {0x89, 0x2A, 0x00}, 2},
      {2, {0x89, 0x2A, 0x00}, 1},
  };
  const std::vector<MidiFileOutput::Track> tracks = {
      {"default", 0}, {"kick", 9}, {"snare", 9}};
  ScratchDirectory directory;
  const std::string path = directory.file("voices.mid");
  RenderClock clock;
  MidiFileOutput output(path, clock, tracks);
  std::vector<std::vector<std::string>> expected(tracks.size());
  expected[0].push_back("0.000 meta set_tempo");
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    expected[i].push_back("0.000 meta track_name " + tracks[i].name);
  }
  const Packet packet{};
  for (const Step& step : steps) {
    clock.pause(10);
    if (step.folded) {
      output.hear(PlayerEvent::ofFoldedNote(step.voice));
    } else {
      output.hear(PlayerEvent::ofPacket(packet, step.voice, "", -1,
                                        PacketFate::kPlayed));
    }
    output.send(step.message);
    expected[step.track].push_back(
        std::to_string(clock.nowMicros() / 1000) + ".000 " +
        hexBytes(step.message.data(), step.message.size()));
  }
  clock.pause(10);
  std::string error;
  ASSERT_TRUE(output.close(&error)) << error;
  std::vector<std::string> lines = {"type 1 tracks 3 ticks 1000"};
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    lines.push_back("track " + std::to_string(i));
    lines.insert(lines.end(), expected[i].begin(), expected[i].end());
    lines.push_back(std::to_string(clock.nowMicros() / 1000) +
                    ".000 meta end_of_track");
  }
  expectMidoReads(path, lines, "tracks");
}

// Track names are cut to fit a one-byte length (127), and never inside a
// character: the name stays UTF-8, as a reader that takes it so sees.
TEST(MidiFileOutputTest, LongTrackNamesEndOnAWholeCharacter) {
  const std::string a126(126, 'a');
  const std::string b125(125, 'b');
  struct Case {
    std::string name;
    std::string written;
  };
  const Case cases[] = {
      {std::string(200, 'c'), std::string(127, 'c')},
      {a126 + "\xC3\xA9z", a126},              // e acute across the cut
      {b125 + "\xF0\x9F\x8E\xB5", b125},       // a note (4 bytes) across it
      {b125 + "\xC3\xA9", b125 + "\xC3\xA9"},  // 127 bytes: all of it
  };
  std::vector<MidiFileOutput::Track> tracks;
  for (const Case& c : cases) tracks.push_back({c.name, 0});
  ScratchDirectory directory;
  const std::string path = directory.file("names.mid");
  RenderClock clock;
  MidiFileOutput output(path, clock, tracks);
  std::string error;
  ASSERT_TRUE(output.close(&error)) << error;
  std::vector<std::string> lines = {"type 1 tracks 4 ticks 1000"};
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    lines.push_back("track " + std::to_string(i));
    if (i == 0) lines.push_back("0.000 meta set_tempo");
    lines.push_back("0.000 meta track_name " + cases[i].written);
    lines.push_back("0.000 meta end_of_track");
  }
  expectMidoReads(path, lines, "tracks");
}

// The descriptors the process has open (the listing's own among them).
std::vector<int> openFiles() {
  std::vector<int> files;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    files.push_back(std::stoi(entry.path().filename().string()));
  }
  return files;
}

// Lowers the limit of the process's open descriptors for as long as it
// lives.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t limit) {
    if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    set_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() {
    if (set_) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool set() const { return set_; }

 private:
  rlimit saved_{};
  bool set_ = false;
};

// A track's temporary file that cannot be made (the process is out of
// descriptors) fails the output, which leaves open none of those it made.
TEST(MidiFileOutputTest, UnmadeTrackFileLeavesNoneOpen) {
  ScratchDirectory directory;
  RenderClock clock;
  const std::vector<int> before = openFiles();
  // A limit that leaves three descriptors free below it (four if the
  // listing's was one): room for the file and two tracks' or more; then
  // one track more is asked for than there is room for.
  constexpr int kFree = 3;
  int limit = 0;
  for (int free = 0; free < kFree; ++limit) {
    if (std::find(before.begin(), before.end(), limit) == before.end()) {
      ++free;
    }
  }
  bool threw = false;
  {
    DescriptorLimit lowered(static_cast<rlim_t>(limit));
    ASSERT_TRUE(lowered.set());
    try {
      MidiFileOutput output(
          directory.file("voices.mid"), clock,
          std::vector<MidiFileOutput::Track>(kFree + 1, {"drums", 9}));
    } catch (const OutputError&) {
      threw = true;
    }
  }
  EXPECT_TRUE(threw);
  EXPECT_EQ(openFiles().size(), before.size());
  EXPECT_THAT(directory.names(), IsEmpty());
}

// A track's temporary file that gives back other bytes than were written
// to it (here, something else appended to it) fails the close: a file whose
// track lengths lie would not be read, or be read wrong.
TEST(MidiFileOutputTest, TrackFileReadBackWrongMakesNoFile) {
  ScratchDirectory directory;
  RenderClock clock;
  const std::vector<int> before = openFiles();
  MidiFileOutput output(directory.file("voices.mid"), clock,
                        {{"default", 0}, {"drums", 9}});
  output.send({0x99, 0x28, 0x64});
  int spills = 0;
  for (int file : openFiles()) {
    const std::string link = "/proc/self/fd/" + std::to_string(file);
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(link, error);
    // (The MIDI file itself has no name yet either, in its own directory.)
    if (error ||
        std::find(before.begin(), before.end(), file) != before.end() ||
        target.find("(deleted)") == std::string::npos ||
        target.rfind(directory.path(), 0) == 0) {
      continue;
    }
    // An open file of its own, past the end of what the output flushes.
    std::FILE* other = std::fopen(link.c_str(), "ab");
    ASSERT_NE(other, nullptr) << link;
    const std::vector<char> junk(4096, 'x');
    EXPECT_EQ(std::fwrite(junk.data(), 1, junk.size(), other), junk.size());
    std::fclose(other);
    ++spills;
  }
  ASSERT_EQ(spills, 2);
  std::string error;
  EXPECT_FALSE(output.close(&error));
  EXPECT_THAT(error, ::testing::HasSubstr("read back"));
  EXPECT_FALSE(std::filesystem::exists(directory.file("voices.mid")));
}

TEST(MidiFileOutputTest, NoFileWithoutClose) {
  ScratchDirectory directory;
  {
    RenderClock clock;
    MidiFileOutput output(directory.file("run.mid"), clock);
    output.send({0x90, 0x3C, 0x7F});
  }
  EXPECT_THAT(directory.names(), IsEmpty());
}

TEST(MidiFileOutputTest, NamesItsFile) {
  ScratchDirectory directory;
  RenderClock clock;
  MidiFileOutput output(directory.file("run.mid"), clock);
  EXPECT_EQ(output.path(), directory.file("run.mid"));
}

TEST(MidiFileOutputTest, UncreatableFileIsAnOutputError) {
  RenderClock clock;
  EXPECT_THROW(MidiFileOutput("/nonexistent-directory/run.mid", clock),
               OutputError);
}

}  // namespace
}  // namespace wiretune
