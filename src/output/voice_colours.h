// The colours voices are drawn in, wherever a run is drawn: the picture
// (--picture) and the page (--web) show a voice in the same colour.
//
// Okabe and Ito's palette, which readers with any common colour vision
// deficiency tell apart, in the order it had here (the yellow, faintest on
// white, last of its seven colours), then steps of its hues darker or
// lighter: the same CIELAB hue at an L* of 20, 27 ... 83, with as much of
// the colour's chroma as sRGB holds there. The steps were chosen, and
// ordered, for their distance from the colours before them, as readers with
// protanopia, deuteranopia and tritanopia see them: picture_output_test has
// colour_vision.py check that the cue's, the default voice's, 14 melodic
// voices' and three drum voices' colours stay apart for each, and that
// every voice's softest notes stay visible on white. Melodic voices take
// these in order, the default voice first.
#ifndef WIRETUNE_OUTPUT_VOICE_COLOURS_H_
#define WIRETUNE_OUTPUT_VOICE_COLOURS_H_

#include <cstddef>
#include <vector>

namespace wiretune {

inline constexpr const char* kVoiceColours[] = {
    "#0072b2", "#e69f00", "#009e73", "#cc79a7", "#d55e00",
    "#56b4e9", "#f0e442", "#6c2d00", "#00436c", "#ffc29f",
    "#a14500", "#006f4f", "#9ad6ff", "#944673", "#003827"};
inline constexpr std::size_t kVoiceColourCount =
    sizeof kVoiceColours / sizeof kVoiceColours[0];
// How far apart readers see two of those colours: the least CIEDE2000
// distance of the four views colour_vision.py computes (normal vision,
// protanopia, deuteranopia, tritanopia), rounded down. Swatches are told
// apart at 5; thin bars side by side, as notes touching on the roll or
// entries next to each other in the legend are, need kApart. The picture,
// drawn once the run is over, chooses its melodic voices' colours again for
// the voices that sounded, so that those meeting stay kApart; the page,
// drawn as the run plays, keeps the colours in turn.
inline constexpr int kColourDistance[kVoiceColourCount][kVoiceColourCount] = {
    {0, 51, 12, 12, 49, 19, 47, 46, 15, 46, 47, 9, 27, 13, 24},
    {51, 0, 17, 10, 12, 50, 11, 43, 59, 11, 26, 29, 47, 28, 47},
    {12, 17, 0, 15, 18, 12, 28, 28, 29, 15, 21, 16, 19, 19, 31},
    {12, 10, 15, 0, 13, 14, 25, 32, 26, 16, 22, 26, 18, 19, 38},
    {49, 12, 18, 13, 0, 52, 23, 21, 47, 23, 11, 15, 51, 17, 28},
    {19, 50, 12, 14, 52, 0, 39, 59, 41, 37, 54, 28, 9, 27, 49},
    {47, 11, 28, 25, 23, 39, 0, 54, 62, 11, 37, 42, 36, 41, 67},
    {46, 43, 28, 32, 21, 59, 54, 0, 38, 51, 10, 17, 64, 13, 12},
    {15, 59, 29, 26, 47, 41, 62, 38, 0, 59, 42, 12, 50, 8, 8},
    {46, 11, 15, 16, 23, 37, 11, 51, 59, 0, 34, 32, 32, 34, 59},
    {47, 26, 21, 22, 11, 54, 37, 10, 42, 34, 0, 14, 55, 9, 19},
    {9, 29, 16, 26, 15, 28, 42, 17, 12, 32, 14, 0, 35, 13, 16},
    {27, 47, 19, 18, 51, 9, 36, 64, 50, 32, 55, 35, 0, 34, 62},
    {13, 28, 19, 19, 17, 27, 41, 13, 8, 34, 9, 13, 34, 0, 21},
    {24, 47, 31, 38, 28, 49, 67, 12, 8, 59, 19, 16, 62, 21, 0},
};
inline constexpr int kApart = 20;
// Drum voices, which have no pitch and share channel 10, are a family of
// their own: black and greys, darker first.
inline constexpr const char* kDrumColours[] = {"#000000", "#444444", "#777777"};
inline constexpr std::size_t kDrumColourCount =
    sizeof kDrumColours / sizeof kDrumColours[0];
// The cue always plays at full velocity, so it may be light.
inline constexpr const char* kCueColour = "#bbbbbb";
// The marks of packets: played, folded into their voice's next note, and
// skipped.
inline constexpr const char* kTickColour = "#555555";
inline constexpr const char* kFoldedColour = "#888888";
inline constexpr const char* kSkippedColour = "#d55e00";

// Each voice's colour, by voice index: melodic voices take the voices'
// colours in turn, drum voices (true in `drums`) the drums', so that a drum
// voice between two melodic ones costs them none (and a valid run, of at
// most 14 melodic voices, repeats none of them).
inline std::vector<const char*> voiceColours(const std::vector<bool>& drums) {
  std::vector<const char*> colours;
  std::size_t melodic = 0;
  std::size_t drum = 0;
  for (const bool isDrum : drums) {
    colours.push_back(isDrum ? kDrumColours[drum++ % kDrumColourCount]
                             : kVoiceColours[melodic++ % kVoiceColourCount]);
  }
  return colours;
}

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_VOICE_COLOURS_H_
