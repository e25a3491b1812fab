// Draws the run as a piano roll in an SVG file, for a slide beside the WAV:
// time across (the clock's, from 0 to a little past the end of the run, so
// that the last note's end shows), pitch up (only the octaves the melodic
// voices used), one colour per voice, velocity as the strength of the
// colour; under the roll a row for each drum voice (drums have no pitch,
// and two of them on one key would hide each other), then the packets along
// the bottom as bars of their density (played, folded into its voice's next
// note, or skipped), so that a burst reads as a burst; and a title with the
// capture's name, duration and counts. The legend names the voices that
// sounded (and says how many did not), wraps in as many rows as they need,
// and the page grows taller rather than crowd the notes.
//
// The colours are for every reader, those with a common colour vision
// deficiency too: the cue, the default voice and up to 14 melodic voices
// each have a colour of its own, and the drum voices, which share channel
// 10, a family of their own (black and greys), a shade each. The voices
// that sounded are given colours at the end, the palette's first ones
// where they are apart enough from those of the voices beside them in the
// legend and touching them on the roll, a farther one where not: thin bars
// side by side need more distance than swatches to be told apart.
//
// Nothing is written until close, and a run of any length costs the same
// memory, all of it reserved at construction, so no note or packet
// allocates. Two records are kept side by side:
//  - the exact notes (and packet marks) in fixed arrays, while they fit;
//  - a grid of kColumns time columns by 128 pitches for every voice, each
//    cell holding the strongest velocity level that sounded in it (and
//    per-column counts of packets played, folded and skipped). When the run
//    outgrows the grid's span, neighbouring columns merge pairwise and each
//    column spans twice the time.
// At close the exact notes are drawn when they all fit; otherwise the grid's
// non-empty cells, horizontal runs of equal cells as one rectangle, with the
// columns merged further until the rectangles fit a budget; there each voice
// has a band of every key's row, as a cell often holds several. Either way the
// file stays small (well under 2 MB) and quick to draw, however long the
// run.
#ifndef WIRETUNE_OUTPUT_PICTURE_OUTPUT_H_
#define WIRETUNE_OUTPUT_PICTURE_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "midi/midi_sink.h"
#include "output/file_sink.h"
#include "output/output_kind.h"
#include "packet/player_event.h"

namespace wiretune {

// What the title and the legend name.
struct PictureLegend {
  std::string title;                // the capture's name (file or adapter)
  std::vector<std::string> voices;  // voice names by voice index; index 0 is
                                    // the default voice (one entry, its
                                    // instrument's name, without voices)
  // By voice index, true for a drum voice (General MIDI percussion on
  // channel 10); a voice without an entry is melodic.
  std::vector<bool> drums = {};
};

class PictureOutput : public AtomicFileSink, public PlayerListener {
 public:
  // Notes kept exactly; past this many the picture is drawn from the grid.
  static constexpr std::size_t kExactNotes = 4096;
  // Packet marks kept exactly; past this many they are drawn per column.
  static constexpr std::size_t kExactTicks = 2048;
  static constexpr int kColumns = 1024;

  // Starts the file beside `path`; it appears under that name at close().
  // Throws OutputError when it cannot be created.
  PictureOutput(const std::string& path, Clock& clock, PictureLegend legend);

  // Hears note-ons (9n kk vv, vv > 0) and note-offs (8n kk vv, 9n kk 00) on
  // every channel; every other message is ignored. Never throws: nothing is
  // written before close.
  void send(const MidiMessage& message) override;

  // A packet: the notes that follow belong to its voice (a voice index
  // outside the legend's counts as the default voice). Notes before the
  // first packet are the start-up cue, drawn in grey and counted apart. A
  // silenced packet is counted, and drawn nowhere; a folded one is counted
  // and marked apart from those played. A folded note: the notes that
  // follow are its voice's.
  void hear(const PlayerEvent& event) override;

  // Ends notes still sounding, draws the picture and makes the file appear.
  // False with the reason when it cannot be written.
  bool close(std::string* error) override;

  // The melodic voices' palette, and how far apart readers see two of its
  // colours: the least CIEDE2000 distance among normal vision,
  // protanopia, deuteranopia and tritanopia (picture_output_test holds the
  // table to colour_vision.py's arithmetic).
  static std::size_t paletteSize();
  static const char* paletteColour(std::size_t index);
  static int paletteDistance(std::size_t a, std::size_t b);

 private:
  struct Note {
    std::int64_t start;
    std::int64_t end;
    std::uint8_t key;
    std::uint8_t lane;  // 0: the cue; 1 + voice index
    std::uint8_t level;
  };
  enum class Mark : std::uint8_t { kPlayed, kFolded, kSkipped };
  void packet(const PlayerEvent& event);
  void foldedNote(int voice);
  struct Tick {
    std::int64_t time;
    Mark mark;
  };
  struct Sounding {
    std::int64_t start = 0;
    std::uint8_t lane = 0;
    std::uint8_t level = 0;
    bool on = false;
  };
  class Writer;

  std::int64_t now();
  void noteOn(int channel, int key, int velocity);
  void noteOff(int channel, int key);
  // Keeps a finished note in the exact list (while it has room) and the grid.
  void record(const Note& note);
  // Doubles the column span until `time` falls inside the grid.
  void fitTime(std::int64_t time);
  void mergeColumns();
  std::uint8_t* gridRow(int lane, int key) {
    return grid_.get() + (static_cast<std::size_t>(lane) * 128 + key) *
                             static_cast<std::size_t>(kColumns);
  }

  struct Plot;
  struct Legend;
  void draw(Writer& out, std::int64_t end);
  Legend layOutLegend() const;
  void drawHeading(Writer& out, std::int64_t end, double height);
  void drawLegend(Writer& out, const Legend& legend);
  void drawGrid(Writer& out, const Plot& plot, std::int64_t step);
  void drawNotes(Writer& out, const Plot& plot);
  void drawDrums(Writer& out, const Plot& plot);
  void drawPackets(Writer& out, const Plot& plot);
  // The space below the plot: the drum rows, the packet strip and the time
  // axis.
  double belowPlot() const;
  // Whether a voice's lane is shown: it sounded, or it is a run's only
  // voice.
  bool shown(int lane) const;
  // The drum lanes shown, in order.
  std::vector<int> drumRows() const;
  // Gives the melodic voices that sounded their colours (see above).
  void chooseColours();
  void drawTimeAxis(Writer& out, const Plot& plot, std::int64_t step);
  // Rectangles the grid would be drawn with in the pitch range.
  std::size_t gridRectangles(int lowKey, int highKey);

  Clock& clock_;
  PictureLegend legend_;
  int lanes_;
  std::vector<const char*> laneColours_;  // by lane
  std::vector<bool> laneIsDrum_;          // by lane
  std::vector<std::uint64_t> laneNotes_;  // by lane: notes it played
  int lane_ = 0;                          // the lane notes go to now
  std::int64_t lastTime_ = 0;
  bool closed_ = false;

  std::unique_ptr<Note[]> notes_;
  std::size_t noteCount_ = 0;
  std::unique_ptr<Tick[]> ticks_;
  std::size_t tickCount_ = 0;
  std::unique_ptr<Sounding[]> sounding_;  // by channel * 128 + key

  std::int64_t columnMicros_;
  std::unique_ptr<std::uint8_t[]> grid_;  // level + 1, 0 where silent
  std::unique_ptr<std::uint32_t[]> playedPerColumn_;
  std::unique_ptr<std::uint32_t[]> foldedPerColumn_;
  std::unique_ptr<std::uint32_t[]> skippedPerColumn_;

  std::uint64_t packetsPlayed_ = 0;
  std::uint64_t packetsSkipped_ = 0;
  std::uint64_t packetsFolded_ = 0;
  std::uint64_t packetsSilenced_ = 0;
  std::uint64_t notesHeard_ = 0;  // the packets' and the cue's
  std::uint64_t cueNotes_ = 0;
  bool cueHeard_ = false;
  // The melodic notes' keys (the cue's among them): drums have no pitch.
  bool melodicHeard_ = false;
  int lowestKey_ = 127;
  int highestKey_ = 0;
};

// --picture FILE: titled and with a legend from the context.
MadeOutput makePictureOutput(const std::string& path,
                             const OutputContext& context);

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_PICTURE_OUTPUT_H_
