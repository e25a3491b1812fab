// The voices' filters, compiled for the input a run opened: each voice's
// capture filter (and, for sFlow's samples, its agent and interface) for
// every link type the input's packets may come in, into the chooser that
// gives each packet its voice (sonify/voice_chooser.h).
//
// A voice of a file that says its voices are optional (see voices.h) whose
// filter cannot apply to these link types is left out rather than refused:
// it matches nothing, and the run says so. A filter that does not parse is
// refused, optional or not.
#ifndef WIRETUNE_CONTROL_VOICE_FILTERS_H_
#define WIRETUNE_CONTROL_VOICE_FILTERS_H_

#include <csignal>
#include <string>
#include <vector>

#include "capture/capture_library.h"
#include "capture/capture_phase.h"
#include "control/voices.h"
#include "sonify/voice_chooser.h"

namespace wiretune {

// A voice left out: its filter cannot apply to the input's link types.
struct LeftOutVoice {
  int index;           // among the voices
  std::string reason;  // the library's
};

// Compiles every voice's filter into `chooser` (which holds none yet), in
// order, appending those left out to `leftOut`. False when a filter is
// refused, with `result` telling why: kFilterRefused (`result->filter` the
// voice's index, the library's reason), or kInterrupted when an interrupt
// ended a compile.
bool compileVoices(CaptureLibrary& library,
                   const std::vector<VoiceDefinition>& voices,
                   const std::vector<int>& linkTypes,
                   const volatile std::sig_atomic_t& interrupted,
                   VoiceChooser* chooser, std::vector<LeftOutVoice>* leftOut,
                   CaptureResult* result);

}  // namespace wiretune

#endif  // WIRETUNE_CONTROL_VOICE_FILTERS_H_
