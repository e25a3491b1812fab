#include "output/picture_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "midi/midi_decoder.h"
#include "output/voice_colours.h"

namespace wiretune {
namespace {

constexpr int kPitches = 128;
constexpr int kChannels = 16;
// Velocities are drawn in this many strengths of colour; fewer strengths let
// more neighbouring grid cells merge into one rectangle.
constexpr int kLevels = 8;
// The grid starts with columns this long and doubles them as the run grows.
constexpr std::int64_t kFirstColumnMicros = 1000;
// The grid is drawn with at most this many rectangles (about 15 bytes each).
constexpr std::size_t kMostRectangles = 60000;

// The page: a 16:9 slide, taller when a long legend would leave the notes
// less than kLeastPlotHeight.
constexpr double kWidth = 1600;
constexpr double kHeight = 900;
constexpr double kPlotLeft = 90;
constexpr double kPlotRight = 1570;
constexpr double kPlotWidth = kPlotRight - kPlotLeft;
constexpr double kLeastPlotHeight = 400;
constexpr double kLegendTop = 112;
constexpr double kLegendRowHeight = 26;
constexpr double kLegendFontSize = 17;
constexpr std::size_t kLongestName = 40;  // characters of a voice's name
// Below the plot, from its bottom edge: the packet strip, a row for the
// packets played, one for those folded (when any were) and one for those
// skipped; then the time axis's labels.
constexpr double kBelowPlot = 120;  // without the row of folded packets
constexpr double kStripTop = 10;
constexpr double kStripRow = 24;
constexpr double kTickHeight = 18;
constexpr double kFoldedTickHeight = 10;
constexpr double kTimeLabelBelow = 78;  // without the row of folded packets
// Between the roll and the packet strip, a row for each drum voice.
constexpr double kDrumGap = 8;
constexpr double kDrumRow = 18;
constexpr std::size_t kLongestDrumLabel = 10;  // characters, left of a row

constexpr const char* kGridLineColour = "#e4e4e4";

std::uint8_t levelOf(int velocity) {
  return static_cast<std::uint8_t>((velocity - 1) * kLevels / 127);
}

// The softest notes at 0.3, so that the lightest colours' stay visible on
// white (colour_vision.py checks it).
double opacityOf(int level) { return 0.3 + 0.7 * level / (kLevels - 1); }

// "1,234,567".
std::string grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

std::string counted(std::uint64_t value, const char* one, const char* many) {
  return grouped(value) + " " + (value == 1 ? one : many);
}

// Whole seconds as m:ss (minutes unbounded, so an hour is 60:00).
std::string minutesSeconds(std::int64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld",
                static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

// The C at or below `key`, and its name in scientific pitch (C4 = 60).
std::string octaveName(int key) { return "C" + std::to_string(key / 12 - 1); }

// The entity that stands for a markup character, or null for any other byte.
const char* entityFor(unsigned char byte) {
  switch (byte) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      return nullptr;
  }
}

// The length of the character that starts at `i` when it is one XML allows:
// well-formed UTF-8, no non-character, no control character but the tab.
// Zero for anything else.
std::size_t allowedCharacterLength(std::string_view text, std::size_t i) {
  std::uint32_t code = 0;
  const std::size_t length = utf8Character(text, i, &code);
  const bool allowed =
      (code >= 0x20 || code == '\t') && code != 0xFFFE && code != 0xFFFF;
  return length > 0 && allowed ? length : 0;
}

// Appends `text` made safe for XML character data and attributes: markup
// characters escaped, bytes that are not UTF-8 (a file name can hold any) and
// characters XML forbids replaced by U+FFFD, cut after `longest` characters.
void appendEscaped(std::string& out, std::string_view text,
                   std::size_t longest = std::string::npos) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::size_t characters = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (characters == longest) {
      out += "\xE2\x80\xA6";  // an ellipsis
      return;
    }
    ++characters;
    if (const char* entity = entityFor(static_cast<unsigned char>(text[i]))) {
      out += entity;
      ++i;
    } else if (const std::size_t length = allowedCharacterLength(text, i)) {
      out.append(text.data() + i, length);
      i += length;
    } else {
      out += kReplacement;
      ++i;
    }
  }
}

std::string escaped(std::string_view text,
                    std::size_t longest = std::string::npos) {
  std::string out;
  appendEscaped(out, text, longest);
  return out;
}

// How wide `text` is drawn, in ems, as appendEscaped writes it: no less
// than DejaVu Sans draws it (its widest letters, W and m, are about a whole
// em; other capitals and a few symbols 0.85 at most; the rest of ASCII 0.65
// at most), and a whole em for any other character, as wide as an ideogram,
// the replacement character or the ellipsis.
double widthInEms(std::string_view text,
                  std::size_t longest = std::string::npos) {
  static constexpr std::string_view kNarrow = " !\"'(),-./:;I[]`fijlrt{|}";
  static constexpr std::string_view kWide = "#&+<=>^~";
  static constexpr std::string_view kWidest = "%@MWmw";
  double ems = 0;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++characters) {
    if (characters == longest) return ems + 1;
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      ems += 1;
      i += std::max<std::size_t>(allowedCharacterLength(text, i), 1);
      continue;
    }
    ++i;
    const char c = static_cast<char>(byte);
    if (kWidest.find(c) != std::string_view::npos ||
        (byte < 0x20 && byte != '\t')) {
      ems += 1;
    } else if (kNarrow.find(c) != std::string_view::npos) {
      ems += 0.45;
    } else if ((c >= 'A' && c <= 'Z') ||
               kWide.find(c) != std::string_view::npos) {
      ems += 0.85;
    } else {
      ems += 0.65;
    }
  }
  return ems;
}

// A step for the time axis that gives at most ten labels.
std::int64_t timeStep(std::int64_t duration) {
  static constexpr std::int64_t kSteps[] = {
      100000,    200000,    500000,     1000000,   2000000,   5000000,
      10000000,  15000000,  30000000,   60000000,  120000000, 300000000,
      600000000, 900000000, 1800000000, 3600000000};
  for (std::int64_t step : kSteps) {
    if (duration / step <= 10) return step;
  }
  std::int64_t step = kSteps[sizeof kSteps / sizeof kSteps[0] - 1];
  while (duration / step > 10) step *= 2;
  return step;
}

std::string timeLabel(std::int64_t micros, std::int64_t step) {
  if (step < 1000000) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s",
                  static_cast<double>(micros) / 1e6);
    return text;
  }
  return minutesSeconds(micros / 1000000);
}

}  // namespace

// Writes the SVG text through the atomic file, which buffers it; numbers
// with at most one decimal, which is finer than any screen shows at this
// size and keeps the file small.
class PictureOutput::Writer {
 public:
  explicit Writer(AtomicFile& file) : file_(file) {}

  Writer& operator<<(std::string_view text) {
    file_.write(text.data(), text.size());
    return *this;
  }
  Writer& operator<<(const char* text) {
    return *this << std::string_view(text);
  }
  Writer& operator<<(const std::string& text) {
    return *this << std::string_view(text);
  }
  Writer& operator<<(double value) {
    const long long tenths = std::llround(value * 10);
    char text[32];
    const long long whole = tenths / 10;
    const long long tenth = tenths % 10;
    int length;
    if (tenth == 0) {
      length = std::snprintf(text, sizeof text, "%lld", whole);
    } else {
      length = std::snprintf(text, sizeof text, "%s%lld.%lld",
                             tenths < 0 && whole == 0 ? "-" : "", whole,
                             tenth < 0 ? -tenth : tenth);
    }
    file_.write(text, static_cast<std::size_t>(length));
    return *this;
  }
  Writer& operator<<(char c) {
    file_.write(&c, 1);
    return *this;
  }
  Writer& operator<<(int value) { return *this << static_cast<double>(value); }
  // A scale factor, which needs more digits than a coordinate.
  Writer& precise(double value) {
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%.6g", value);
    file_.write(text, static_cast<std::size_t>(length));
    return *this;
  }

 private:
  AtomicFile& file_;
};

PictureOutput::PictureOutput(const std::string& path, Clock& clock,
                             PictureLegend legend)
    : AtomicFileSink(path),
      clock_(clock),
      legend_(std::move(legend)),
      notes_(new Note[kExactNotes]),
      ticks_(new Tick[kExactTicks]),
      sounding_(new Sounding[kChannels * kPitches]),
      columnMicros_(kFirstColumnMicros),
      playedPerColumn_(new std::uint32_t[kColumns]()),
      foldedPerColumn_(new std::uint32_t[kColumns]()),
      skippedPerColumn_(new std::uint32_t[kColumns]()) {
  if (legend_.voices.empty()) legend_.voices.push_back("notes");
  // Lanes are numbered in a byte: the cue, then up to 254 voices.
  if (legend_.voices.size() > 254) legend_.voices.resize(254);
  lanes_ = static_cast<int>(legend_.voices.size()) + 1;
  // The cue, then each voice in order: melodic voices take the voices'
  // colours in turn, drum voices the drums', so that a drum voice between
  // two melodic ones costs them none (and a valid run, of at most 14
  // melodic voices, repeats none of them).
  // The melodic voices' colours are chosen again at the end, for those
  // that sounded (chooseColours).
  laneColours_.push_back(kCueColour);
  laneIsDrum_.push_back(false);
  laneNotes_.assign(static_cast<std::size_t>(lanes_), 0);
  std::size_t melodic = 0;
  std::size_t drums = 0;
  for (std::size_t voice = 0; voice < legend_.voices.size(); ++voice) {
    const bool drum = voice < legend_.drums.size() && legend_.drums[voice];
    laneIsDrum_.push_back(drum);
    laneColours_.push_back(drum ? kDrumColours[drums++ % kDrumColourCount]
                                : kVoiceColours[melodic++ % kVoiceColourCount]);
  }
  grid_.reset(new std::uint8_t[static_cast<std::size_t>(lanes_) * kPitches *
                               kColumns]());
}

std::int64_t PictureOutput::now() {
  lastTime_ = std::max(lastTime_, clock_.nowMicros());
  return lastTime_;
}

void PictureOutput::send(const MidiMessage& message) {
  if (closed_) return;
  const MidiEvent event = decodeMidi(message);
  if (!event.wellFormed) return;
  if (event.startsNote()) {
    noteOn(event.channel, event.data1, event.data2);
  } else if (event.endsNote()) {
    noteOff(event.channel, event.data1);
  }
}

void PictureOutput::hear(const PlayerEvent& event) {
  switch (event.kind) {
    case PlayerEvent::Kind::kPacket:
      packet(event);
      break;
    case PlayerEvent::Kind::kFoldedNote:
      foldedNote(event.voice);
      break;
  }
}

void PictureOutput::foldedNote(int voice) {
  const bool known = voice >= 0 && voice < lanes_ - 1;
  lane_ = 1 + (known ? voice : 0);
}

void PictureOutput::packet(const PlayerEvent& event) {
  if (closed_) return;
  if (event.fate == PacketFate::kSilenced) {
    ++packetsSilenced_;
    return;
  }
  const bool known = event.voice >= 0 && event.voice < lanes_ - 1;
  lane_ = 1 + (known ? event.voice : 0);
  const std::int64_t time = now();
  fitTime(time);
  const auto column = static_cast<std::size_t>(time / columnMicros_);
  Mark mark;
  if (event.fate == PacketFate::kSkipped) {
    mark = Mark::kSkipped;
    ++packetsSkipped_;
    ++skippedPerColumn_[column];
  } else if (event.fate == PacketFate::kFolded) {
    mark = Mark::kFolded;
    ++packetsFolded_;
    ++foldedPerColumn_[column];
  } else {
    mark = Mark::kPlayed;
    ++packetsPlayed_;
    ++playedPerColumn_[column];
  }
  if (tickCount_ < kExactTicks) ticks_[tickCount_++] = {time, mark};
}

void PictureOutput::noteOn(int channel, int key, int velocity) {
  ++notesHeard_;
  if (lane_ == 0) {
    cueHeard_ = true;
    ++cueNotes_;
  }
  if (!laneIsDrum_[static_cast<std::size_t>(lane_)]) {
    melodicHeard_ = true;
    lowestKey_ = std::min(lowestKey_, key);
    highestKey_ = std::max(highestKey_, key);
  }
  Sounding& sounding = sounding_[channel * kPitches + key];
  const std::int64_t time = now();
  // The same key struck again on its channel ends the note it was playing.
  if (sounding.on) {
    record({sounding.start, time, static_cast<std::uint8_t>(key), sounding.lane,
            sounding.level});
  }
  sounding.start = time;
  sounding.lane = static_cast<std::uint8_t>(lane_);
  sounding.level = levelOf(velocity);
  sounding.on = true;
}

void PictureOutput::noteOff(int channel, int key) {
  Sounding& sounding = sounding_[channel * kPitches + key];
  if (!sounding.on) return;
  sounding.on = false;
  record({sounding.start, now(), static_cast<std::uint8_t>(key), sounding.lane,
          sounding.level});
}

void PictureOutput::record(const Note& note) {
  if (noteCount_ < kExactNotes) notes_[noteCount_] = note;
  // Counted past the array's end too: more than fit means the grid is drawn.
  ++noteCount_;
  ++laneNotes_[note.lane];
  // The note covers [start, end): the column of its last instant is the
  // last one it colours, and a note of no length still colours its own.
  const std::int64_t last = note.end > note.start ? note.end - 1 : note.start;
  fitTime(last);
  std::uint8_t* row = gridRow(note.lane, note.key);
  const std::uint8_t value = static_cast<std::uint8_t>(note.level + 1);
  for (std::int64_t column = note.start / columnMicros_,
                    lastColumn = last / columnMicros_;
       column <= lastColumn; ++column) {
    row[column] = std::max(row[column], value);
  }
}

void PictureOutput::fitTime(std::int64_t time) {
  while (time / columnMicros_ >= kColumns) mergeColumns();
}

void PictureOutput::mergeColumns() {
  constexpr int kHalf = kColumns / 2;
  const auto mergeCounts = [](std::uint32_t* counts) {
    for (int column = 0; column < kHalf; ++column) {
      counts[column] = counts[2 * column] + counts[2 * column + 1];
    }
    std::fill(counts + kHalf, counts + kColumns, 0);
  };
  for (int lane = 0; lane < lanes_; ++lane) {
    for (int key = 0; key < kPitches; ++key) {
      std::uint8_t* row = gridRow(lane, key);
      for (int column = 0; column < kHalf; ++column) {
        row[column] = std::max(row[2 * column], row[2 * column + 1]);
      }
      std::fill(row + kHalf, row + kColumns, 0);
    }
  }
  mergeCounts(playedPerColumn_.get());
  mergeCounts(foldedPerColumn_.get());
  mergeCounts(skippedPerColumn_.get());
  columnMicros_ *= 2;
}

bool PictureOutput::close(std::string* error) {
  // Once closed, the answer stays what it was.
  if (closed_) return file_.commit(error);
  closed_ = true;
  const std::int64_t end = now();
  // A note still sounding at the end ends there.
  for (int channel = 0; channel < kChannels; ++channel) {
    for (int key = 0; key < kPitches; ++key) {
      Sounding& sounding = sounding_[channel * kPitches + key];
      if (!sounding.on) continue;
      sounding.on = false;
      record({sounding.start, end, static_cast<std::uint8_t>(key),
              sounding.lane, sounding.level});
    }
  }
  chooseColours();
  Writer out(file_);
  draw(out, end);
  return file_.commit(error);
}

std::size_t PictureOutput::paletteSize() { return kVoiceColourCount; }

const char* PictureOutput::paletteColour(std::size_t index) {
  return kVoiceColours[index % kVoiceColourCount];
}

int PictureOutput::paletteDistance(std::size_t a, std::size_t b) {
  return kColourDistance[a % kVoiceColourCount][b % kVoiceColourCount];
}

bool PictureOutput::shown(int lane) const {
  if (lane == 0) return cueHeard_;
  return lanes_ == 2 || laneNotes_[static_cast<std::size_t>(lane)] > 0;
}

std::vector<int> PictureOutput::drumRows() const {
  std::vector<int> rows;
  for (int lane = 1; lane < lanes_; ++lane) {
    if (laneIsDrum_[static_cast<std::size_t>(lane)] &&
        laneNotes_[static_cast<std::size_t>(lane)] > 0) {
      rows.push_back(lane);
    }
  }
  return rows;
}

// The melodic voices that sounded, in the legend's order, each take the
// first colour of the palette that stands kApart from the colours already
// given to its neighbours: the voice before it in the legend, and the
// voices whose notes touch its own on the roll (in one grid cell, or in
// cells next to each other across or up and down). Where no colour left
// is that far from them all, the farthest. So a run of few voices has the
// palette's first, most distinct colours, and similar ones never meet.
void PictureOutput::chooseColours() {
  std::vector<int> melodic;
  for (int lane = 1; lane < lanes_; ++lane) {
    if (!laneIsDrum_[static_cast<std::size_t>(lane)] && shown(lane)) {
      melodic.push_back(lane);
    }
  }
  // Which of them touch, by their place in `melodic` (past 64 voices, more
  // than a run can have, a voice is taken to touch none).
  const std::size_t count = std::min<std::size_t>(melodic.size(), 64);
  std::vector<std::uint64_t> touches(count, 0);
  std::vector<std::uint64_t> below(kColumns, 0);
  std::vector<std::uint64_t> row(kColumns, 0);
  for (int key = 0; key < kPitches; ++key) {
    std::fill(row.begin(), row.end(), 0);
    for (std::size_t place = 0; place < count; ++place) {
      const std::uint8_t* cells = gridRow(melodic[place], key);
      for (int column = 0; column < kColumns; ++column) {
        if (cells[column] != 0) row[column] |= std::uint64_t{1} << place;
      }
    }
    for (int column = 0; column < kColumns; ++column) {
      const std::uint64_t here = row[column];
      if (here == 0) continue;
      std::uint64_t near = here | below[column];
      if (column > 0) near |= row[column - 1] | below[column - 1];
      if (column + 1 < kColumns) near |= below[column + 1];
      for (std::size_t place = 0; place < count; ++place) {
        if ((here >> place & 1) == 0) continue;
        const std::uint64_t others = near & ~(std::uint64_t{1} << place);
        touches[place] |= others;
        for (std::size_t other = 0; other < count; ++other) {
          if (others >> other & 1) touches[other] |= std::uint64_t{1} << place;
        }
      }
    }
    row.swap(below);
  }
  std::vector<int> chosen(melodic.size(), -1);
  std::vector<bool> used(kVoiceColourCount, false);
  for (std::size_t place = 0; place < melodic.size(); ++place) {
    std::vector<int> neighbours;
    if (place > 0) neighbours.push_back(chosen[place - 1]);
    for (std::size_t other = 0; other < std::min(place, count); ++other) {
      if (place < count && (touches[place] >> other & 1)) {
        neighbours.push_back(chosen[other]);
      }
    }
    const bool anyFree =
        std::find(used.begin(), used.end(), false) != used.end();
    int best = -1;
    int bestDistance = -1;
    for (std::size_t colour = 0; colour < kVoiceColourCount; ++colour) {
      if (anyFree && used[colour]) continue;
      int nearest = 1000;
      for (const int neighbour : neighbours) {
        nearest = std::min(
            nearest,
            kColourDistance[colour][static_cast<std::size_t>(neighbour)]);
      }
      if (nearest >= kApart) {
        best = static_cast<int>(colour);
        break;
      }
      if (nearest > bestDistance) {
        best = static_cast<int>(colour);
        bestDistance = nearest;
      }
    }
    chosen[place] = best;
    used[static_cast<std::size_t>(best)] = true;
    laneColours_[static_cast<std::size_t>(melodic[place])] =
        kVoiceColours[best];
  }
}

std::size_t PictureOutput::gridRectangles(int lowKey, int highKey) {
  std::size_t count = 0;
  for (int lane = 0; lane < lanes_; ++lane) {
    for (int key = lowKey; key < highKey; ++key) {
      const std::uint8_t* row = gridRow(lane, key);
      for (int column = 0; column < kColumns; ++column) {
        if (row[column] != 0 && (column == 0 || row[column - 1] != row[column]))
          ++count;
      }
    }
  }
  return count;
}

// Where things go on the plot: time across, pitch up.
struct PictureOutput::Plot {
  std::int64_t duration;  // the time shown
  double plotTop;
  double plotHeight;
  double plotBottom;
  // Whole octaves from the C at or below the lowest note to the C above the
  // highest.
  int lowKey;
  int highKey;
  double rowHeight;
  // Below the roll: the drum rows, then the packet strip.
  double drumTop;
  double stripTop;

  double x(std::int64_t micros) const {
    return kPlotLeft + static_cast<double>(micros) /
                           static_cast<double>(duration) * kPlotWidth;
  }
  double top(int key) const {
    return plotBottom - (key - lowKey + 1) * rowHeight;
  }
};

// The legend's entries, each where it is drawn: one per voice that
// sounded (the melodic ones, then the drums), how many did not, the cue
// when it played, and the kinds of packet mark (folded only when a packet
// was).
struct PictureOutput::Legend {
  enum Kind { kSwatch, kText, kTick, kFoldedTick, kSkippedTick };
  struct Entry {
    Kind kind;
    std::string text;  // escaped, and cut short
    const char* colour;
    double x;
    double baseline;
  };
  std::vector<Entry> entries;
  double bottom;  // where the plot may begin
};

// Entries follow each other in rows that wrap at the plot's width, as many
// rows as they need. Text widths are estimated, never less than drawn (see
// widthInEms), so that no entry runs into the next or off the page; a name
// longer than kLongestName characters ends in an ellipsis.
PictureOutput::Legend PictureOutput::layOutLegend() const {
  Legend legend;
  double x = kPlotLeft;
  double baseline = kLegendTop;
  const auto add = [&](Legend::Kind kind, std::string_view text,
                       const char* colour) {
    const double width = (kind == Legend::kText ? 0 : 26) +
                         kLegendFontSize * widthInEms(text, kLongestName) + 24;
    if (x > kPlotLeft && x + width - 24 > kPlotRight) {
      x = kPlotLeft;
      baseline += kLegendRowHeight;
    }
    legend.entries.push_back(
        {kind, escaped(text, kLongestName), colour, x, baseline});
    x += width;
  };
  std::uint64_t silent = 0;
  for (const bool drums : {false, true}) {
    for (int lane = 1; lane < lanes_; ++lane) {
      if (laneIsDrum_[static_cast<std::size_t>(lane)] != drums) continue;
      if (!shown(lane)) {
        ++silent;
        continue;
      }
      add(Legend::kSwatch, legend_.voices[static_cast<std::size_t>(lane - 1)],
          laneColours_[static_cast<std::size_t>(lane)]);
    }
  }
  if (silent > 0) {
    add(Legend::kText,
        counted(silent, "voice", "voices") + std::string(" silent"), nullptr);
  }
  if (cueHeard_) add(Legend::kSwatch, "cue", kCueColour);
  add(Legend::kTick, "packet", kTickColour);
  if (packetsFolded_ > 0) {
    add(Legend::kFoldedTick, "folded packet", kFoldedColour);
  }
  add(Legend::kSkippedTick, "skipped packet", kSkippedColour);
  legend.bottom = baseline + 24;
  return legend;
}

void PictureOutput::draw(Writer& out, std::int64_t end) {
  const Legend legend = layOutLegend();
  Plot plot;
  // The time shown: the whole run and a fortieth more, so that a note
  // ending with the run is seen to end rather than run off the page; or a
  // second when no time passed.
  plot.duration = end > 0 ? end + std::max<std::int64_t>(end / 40, 1) : 1000000;
  plot.plotTop = legend.bottom;
  // However long the legend, the notes keep their room: the page grows.
  const double height =
      std::max(kHeight, plot.plotTop + kLeastPlotHeight + belowPlot());
  plot.plotBottom = height - belowPlot();
  plot.plotHeight = plot.plotBottom - plot.plotTop;
  plot.lowKey = melodicHeard_ ? lowestKey_ / 12 * 12 : 60;
  plot.highKey = melodicHeard_ ? (highestKey_ / 12 + 1) * 12 : 72;
  plot.rowHeight = plot.plotHeight / (plot.highKey - plot.lowKey);
  plot.drumTop = plot.plotBottom + kDrumGap;
  const std::size_t drums = drumRows().size();
  plot.stripTop =
      plot.plotBottom + kStripTop +
      (drums > 0 ? kDrumGap + static_cast<double>(drums) * kDrumRow : 0);
  const std::int64_t step = timeStep(plot.duration);
  drawHeading(out, end, height);
  drawLegend(out, legend);
  drawGrid(out, plot, step);
  drawNotes(out, plot);
  drawDrums(out, plot);
  drawPackets(out, plot);
  drawTimeAxis(out, plot, step);
  out << "</svg>\n";
}

// The page, its title, and what the run amounted to.
void PictureOutput::drawHeading(Writer& out, std::int64_t end, double height) {
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 "
      << kWidth << ' ' << height << "\" width=\"" << kWidth << "\" height=\""
      << height
      << "\" font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\">\n";
  const std::string title = escaped(legend_.title);
  out << "<title>" << title << "</title>\n"
      << "<rect width=\"" << kWidth << "\" height=\"" << height
      << "\" fill=\"#ffffff\"/>\n";
  // As -v counts them: the packets read, each played, silenced, skipped
  // or (where voices have a rate, and only then said) folded; the packets'
  // notes, and the cue's apart.
  const std::uint64_t read =
      packetsPlayed_ + packetsSilenced_ + packetsSkipped_ + packetsFolded_;
  std::string facts = minutesSeconds((end + 500000) / 1000000) + " \xC2\xB7 " +
                      counted(read, "packet", "packets") +
                      " read: " + grouped(packetsPlayed_) + " played, " +
                      grouped(packetsSilenced_) + " silenced, " +
                      grouped(packetsSkipped_) + " skipped";
  if (packetsFolded_ > 0) facts += ", " + grouped(packetsFolded_) + " folded";
  facts += " \xC2\xB7 " + counted(notesHeard_ - cueNotes_, "note", "notes");
  if (cueNotes_ > 0) facts += ", and the cue's " + grouped(cueNotes_);
  out << "<text class=\"title\" x=\"" << kPlotLeft
      << "\" y=\"46\" font-size=\"30\" font-weight=\"bold\" fill=\"#222222\">"
      << title << "</text>\n"
      << "<text class=\"facts\" x=\"" << kPlotLeft
      << "\" y=\"80\" font-size=\"20\" fill=\"#444444\">" << facts
      << "</text>\n";
}

// The legend, as laid out: a swatch, or the tick it stands for, and the
// text beside it.
void PictureOutput::drawLegend(Writer& out, const Legend& legend) {
  for (const Legend::Entry& entry : legend.entries) {
    const double x = entry.x;
    const double y = entry.baseline;
    if (entry.kind == Legend::kText) {
      out << "<text class=\"silent\" x=\"" << x << "\" y=\"" << y
          << "\" font-size=\"" << kLegendFontSize << "\" fill=\"#444444\">"
          << entry.text << "</text>\n";
      continue;
    }
    out << "<g class=\"legend\">";
    switch (entry.kind) {
      case Legend::kText:
        break;
      case Legend::kSwatch:
        out << "<rect class=\"swatch\" x=\"" << x << "\" y=\"" << y - 14
            << "\" width=\"18\" height=\"18\" fill=\"" << entry.colour
            << "\"/>";
        break;
      case Legend::kTick:
        out << "<path d=\"M" << x + 9 << ' ' << y - 15 << "v20\" stroke=\""
            << entry.colour << "\" stroke-width=\"2\"/>";
        break;
      case Legend::kFoldedTick:
        out << "<path d=\"M" << x + 9 << ' ' << y - 10 << 'v'
            << kFoldedTickHeight << "\" stroke=\"" << entry.colour
            << "\" stroke-width=\"2\"/>";
        break;
      case Legend::kSkippedTick:
        out << "<path d=\"M" << x + 3 << ' ' << y - 13
            << "h12l-6 14z\" fill=\"none\" stroke=\"" << entry.colour
            << "\" stroke-width=\"1.5\"/>";
        break;
    }
    out << "<text x=\"" << x + 26 << "\" y=\"" << y << "\" font-size=\""
        << kLegendFontSize << "\" fill=\"#222222\">" << entry.text
        << "</text></g>\n";
  }
}

// Grid lines: every octave's C, every labelled time.
void PictureOutput::drawGrid(Writer& out, const Plot& plot, std::int64_t step) {
  out << "<g stroke=\"" << kGridLineColour << "\" stroke-width=\"1\">";
  for (int key = plot.lowKey + 12; key < plot.highKey; key += 12) {
    out << "<path d=\"M" << kPlotLeft << ' ' << plot.top(key) + plot.rowHeight
        << 'H' << kPlotRight << "\"/>";
  }
  for (std::int64_t time = step; time < plot.duration; time += step) {
    out << "<path d=\"M" << plot.x(time) << ' ' << plot.plotTop << 'V'
        << plot.plotBottom << "\"/>";
  }
  out << "</g>\n";
}

// The notes, clipped to the plot, one path per voice and strength; then
// the pitch labels at the octave lines.
void PictureOutput::drawNotes(Writer& out, const Plot& plot) {
  out << "<clipPath id=\"plot-area\"><rect x=\"" << kPlotLeft << "\" y=\""
      << plot.plotTop << "\" width=\"" << kPlotWidth << "\" height=\""
      << plot.plotHeight
      << "\"/></clipPath>\n<g clip-path=\"url(#plot-area)\">\n";
  // Exact notes take a key's whole row: voices seldom sound together.
  // In the grid, a cell often holds several voices; each gets its own band
  // of the row (the first at the top) rather than one hiding the others.
  const bool exact = noteCount_ <= kExactNotes;
  const int voices = lanes_ - 1;
  if (!exact) {
    while (gridRectangles(plot.lowKey, std::min(plot.highKey, kPitches)) >
           kMostRectangles) {
      mergeColumns();
    }
    // The grid in its own units: a column across, and down a band per
    // voice in each key's row.
    out << "<g transform=\"translate(" << kPlotLeft << ' '
        << plot.top(plot.highKey - 1) << ") scale(";
    out.precise(static_cast<double>(columnMicros_) /
                static_cast<double>(plot.duration) * kPlotWidth);
    out << ' ';
    out.precise(plot.rowHeight / voices);
    out << ")\">\n";
  }
  for (int lane = 0; lane < lanes_; ++lane) {
    // Drums have rows of their own below.
    if (laneIsDrum_[static_cast<std::size_t>(lane)]) continue;
    for (int level = 0; level < kLevels; ++level) {
      bool started = false;
      const auto start = [&]() {
        if (started) return;
        started = true;
        out << "<path fill=\"" << laneColours_[lane] << "\" fill-opacity=\"";
        out.precise(opacityOf(level));
        out << "\" d=\"";
      };
      if (exact) {
        for (std::size_t i = 0; i < noteCount_; ++i) {
          const Note& note = notes_[i];
          if (note.lane != lane || note.level != level) continue;
          start();
          const double x = plot.x(note.start);
          // Even a note of no time is a sliver one can see.
          const double width = std::max(plot.x(note.end) - x, 1.5);
          out << 'M' << x << ' ' << plot.top(note.key) << 'h' << width << 'v'
              << plot.rowHeight << 'h' << -width << 'z';
        }
      } else {
        const std::uint8_t value = static_cast<std::uint8_t>(level + 1);
        for (int key = plot.lowKey; key < std::min(plot.highKey, kPitches);
             ++key) {
          const std::uint8_t* row = gridRow(lane, key);
          for (int column = 0; column < kColumns;) {
            if (row[column] != value) {
              ++column;
              continue;
            }
            int past = column + 1;
            while (past < kColumns && row[past] == value) ++past;
            start();
            // The cue, heard before any voice, takes the whole row.
            const int band =
                (plot.highKey - 1 - key) * voices + (lane > 0 ? lane - 1 : 0);
            out << 'M' << column << ' ' << band << 'h' << past - column << 'v'
                << (lane > 0 ? 1 : voices) << 'h' << column - past << 'z';
            column = past;
          }
        }
      }
      if (started) out << "\"/>\n";
    }
  }
  if (!exact) out << "</g>\n";
  out << "</g>\n<rect x=\"" << kPlotLeft << "\" y=\"" << plot.plotTop
      << "\" width=\"" << kPlotWidth << "\" height=\"" << plot.plotHeight
      << "\" fill=\"none\" stroke=\"#999999\" stroke-width=\"1\"/>\n";

  // Pitch labels at the octave lines.
  for (int key = plot.lowKey; key <= plot.highKey; key += 12) {
    out << "<text class=\"pitch\" x=\"" << kPlotLeft - 8 << "\" y=\""
        << plot.top(key) + plot.rowHeight
        << "\" font-size=\"15\" fill=\"#444444\" text-anchor=\"end\" "
           "dominant-baseline=\"middle\">"
        << octaveName(key) << "</text>\n";
  }
}

double PictureOutput::belowPlot() const {
  const std::size_t drums = drumRows().size();
  return kBelowPlot + (packetsFolded_ > 0 ? kStripRow : 0) +
         (drums > 0 ? kDrumGap + static_cast<double>(drums) * kDrumRow : 0);
}

// Each drum voice that sounded on a row of its own, named at its left: a
// stroke for each note from its start to its end (3 points at least, so
// that a short stroke stays in sight), as strong as its velocity, in the
// voice's shade. From the grid, a cell of the row is the strongest of the
// voice's keys there.
void PictureOutput::drawDrums(Writer& out, const Plot& plot) {
  const std::vector<int> rows = drumRows();
  const bool exact = noteCount_ <= kExactNotes;
  const double columnWidth = static_cast<double>(columnMicros_) /
                             static_cast<double>(plot.duration) * kPlotWidth;
  std::vector<std::uint8_t> cells;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const int lane = rows[r];
    const double top = plot.drumTop + static_cast<double>(r) * kDrumRow;
    out << "<text class=\"drum\" x=\"" << kPlotLeft - 8 << "\" y=\""
        << top + kDrumRow / 2
        << "\" font-size=\"13\" fill=\"#444444\" text-anchor=\"end\" "
           "dominant-baseline=\"middle\">"
        << escaped(legend_.voices[static_cast<std::size_t>(lane - 1)],
                   kLongestDrumLabel)
        << "</text>\n<rect x=\"" << kPlotLeft << "\" y=\"" << top
        << "\" width=\"" << kPlotWidth << "\" height=\"" << kDrumRow
        << "\" fill=\"none\" stroke=\"" << kGridLineColour << "\"/>\n";
    if (!exact) {
      cells.assign(kColumns, 0);
      for (int key = 0; key < kPitches; ++key) {
        const std::uint8_t* row = gridRow(lane, key);
        for (int column = 0; column < kColumns; ++column) {
          cells[static_cast<std::size_t>(column)] =
              std::max(cells[static_cast<std::size_t>(column)], row[column]);
        }
      }
    }
    for (int level = 0; level < kLevels; ++level) {
      bool started = false;
      const auto start = [&]() {
        if (started) return;
        started = true;
        out << "<path class=\"drums\" fill=\""
            << laneColours_[static_cast<std::size_t>(lane)]
            << "\" fill-opacity=\"";
        out.precise(opacityOf(level));
        out << "\" d=\"";
      };
      if (exact) {
        for (std::size_t i = 0; i < noteCount_; ++i) {
          const Note& note = notes_[i];
          if (note.lane != lane || note.level != level) continue;
          start();
          const double x = plot.x(note.start);
          const double width = std::max(plot.x(note.end) - x, 3.0);
          out << 'M' << x << ' ' << top + 2 << 'h' << width << 'v'
              << kDrumRow - 4 << 'h' << -width << 'z';
        }
      } else {
        const auto value = static_cast<std::uint8_t>(level + 1);
        for (int column = 0; column < kColumns;) {
          if (cells[static_cast<std::size_t>(column)] != value) {
            ++column;
            continue;
          }
          int past = column + 1;
          while (past < kColumns &&
                 cells[static_cast<std::size_t>(past)] == value)
            ++past;
          start();
          const double width = std::max((past - column) * columnWidth, 3.0);
          out << 'M' << kPlotLeft + column * columnWidth << ' ' << top + 2
              << 'h' << width << 'v' << kDrumRow - 4 << 'h' << -width << 'z';
          column = past;
        }
      }
      if (started) out << "\"/>\n";
    }
  }
}

// The packets along the bottom, a row for each kind named at its left (its
// label's y is the row's middle), as their density: a bar for each column
// that had any (a point of the picture across while the packets are kept
// exactly, a column of the grid past that), its height growing with its
// count up to the row's busiest column, so that a burst stands out and a
// lone packet still shows. Skipped packets, while they
// are few, are a hollow triangle each.
void PictureOutput::drawPackets(Writer& out, const Plot& plot) {
  struct Row {
    Mark mark;
    const char* label;
    const char* colour;
    const std::uint32_t* perColumn;
    double top;
  };
  Row rows[3];
  int rowCount = 0;
  double top = plot.stripTop;
  const auto add = [&](Mark mark, const char* label, const char* colour,
                       const std::uint32_t* perColumn) {
    rows[rowCount++] = {mark, label, colour, perColumn, top};
    top += kStripRow;
  };
  add(Mark::kPlayed, "packets", kTickColour, playedPerColumn_.get());
  if (packetsFolded_ > 0) {
    add(Mark::kFolded, "folded", kFoldedColour, foldedPerColumn_.get());
  }
  add(Mark::kSkipped, "skipped", kSkippedColour, skippedPerColumn_.get());

  const bool exact =
      packetsPlayed_ + packetsFolded_ + packetsSkipped_ <= kExactTicks;
  const double columnWidth = static_cast<double>(columnMicros_) /
                             static_cast<double>(plot.duration) * kPlotWidth;
  // A bar's height for `count` packets where the busiest column has
  // `most`: with the square root of its share, so that a burst of a
  // hundred stands ten times as tall as a lone packet, which still shows.
  const auto barHeight = [](std::uint32_t count, std::uint32_t most) {
    constexpr double kLeast = 3;
    return kLeast +
           (kTickHeight - kLeast) * std::sqrt(static_cast<double>(count) /
                                              static_cast<double>(most));
  };
  // While exact, the packets per point of the picture across.
  std::vector<std::uint32_t> perPoint;
  for (int r = 0; r < rowCount; ++r) {
    const Row& row = rows[r];
    out << "<text class=\"strip\" x=\"" << kPlotLeft - 8 << "\" y=\""
        << row.top + kTickHeight / 2
        << "\" font-size=\"13\" fill=\"#444444\" text-anchor=\"end\" "
           "dominant-baseline=\"middle\">"
        << row.label << "</text>\n";
    if (exact && row.mark == Mark::kSkipped) {
      out << "<path fill=\"none\" stroke=\"" << row.colour
          << "\" stroke-width=\"1.5\" d=\"";
      for (std::size_t i = 0; i < tickCount_; ++i) {
        if (ticks_[i].mark != row.mark) continue;
        const double x = plot.x(ticks_[i].time);
        out << 'M' << x - 5 << ' ' << row.top << "h10l-5 " << kTickHeight - 4
            << 'z';
      }
      out << "\"/>\n";
      continue;
    }
    if (exact) {
      perPoint.assign(static_cast<std::size_t>(kPlotWidth), 0);
      for (std::size_t i = 0; i < tickCount_; ++i) {
        if (ticks_[i].mark != row.mark) continue;
        const double x = plot.x(ticks_[i].time) - kPlotLeft;
        const auto point =
            static_cast<std::size_t>(std::clamp(x, 0.0, kPlotWidth - 1));
        ++perPoint[point];
      }
      const std::uint32_t most =
          *std::max_element(perPoint.begin(), perPoint.end());
      if (most == 0) continue;
      out << "<path class=\"density\" fill=\"" << row.colour << "\" d=\"";
      for (std::size_t point = 0; point < perPoint.size(); ++point) {
        if (perPoint[point] == 0) continue;
        const double height = barHeight(perPoint[point], most);
        out << 'M' << kPlotLeft + static_cast<double>(point) << ' '
            << row.top + kTickHeight - height << "h1v" << height << "h-1z";
      }
      out << "\"/>\n";
      continue;
    }
    const std::uint32_t* counts = row.perColumn;
    const std::uint32_t most = *std::max_element(counts, counts + kColumns);
    if (most == 0) continue;
    out << "<g transform=\"translate(" << kPlotLeft << ' ' << row.top
        << ") scale(";
    out.precise(columnWidth);
    out << " 1)\"><path fill=\"" << row.colour << "\" d=\"";
    for (int column = 0; column < kColumns; ++column) {
      if (counts[column] == 0) continue;
      const double height = barHeight(counts[column], most);
      out << 'M' << column << ' ' << kTickHeight - height << "h1v" << height
          << "h-1z";
    }
    out << "\"/></g>\n";
  }
}

void PictureOutput::drawTimeAxis(Writer& out, const Plot& plot,
                                 std::int64_t step) {
  // The time axis.
  const double labelBaseline =
      plot.plotBottom + kTimeLabelBelow + (belowPlot() - kBelowPlot);
  out << "<text x=\"" << (kPlotLeft + kPlotRight) / 2 << "\" y=\""
      << labelBaseline + 26
      << "\" font-size=\"14\" fill=\"#444444\" text-anchor=\"middle\">"
      << (step < 1000000 ? "time" : "time (m:ss)") << "</text>\n";
  for (std::int64_t time = 0; time <= plot.duration; time += step) {
    out << "<text class=\"time\" x=\"" << plot.x(time) << "\" y=\""
        << labelBaseline
        << "\" font-size=\"16\" fill=\"#444444\" text-anchor=\"middle\">"
        << timeLabel(time, step) << "</text>\n";
  }
}

MadeOutput makePictureOutput(const std::string& path,
                             const OutputContext& context) {
  PictureLegend legend;
  legend.title = context.title;
  // General MIDI's percussion channel, 10 (9 counted from 0).
  constexpr int kPercussionChannel = 9;
  for (const VoiceTrack& voice : context.voices) {
    legend.voices.push_back(voice.name);
    legend.drums.push_back(voice.channel == kPercussionChannel);
  }
  auto picture =
      std::make_unique<PictureOutput>(path, *context.clock, std::move(legend));
  MadeOutput made;
  made.file = picture.get();
  made.listener = picture.get();
  made.description = "picture " + path;
  made.sink = std::move(picture);
  return made;
}

}  // namespace wiretune
