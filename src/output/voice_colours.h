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
