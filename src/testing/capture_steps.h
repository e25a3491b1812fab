// The capture phase's steps as a run takes them, for tests of an input
// with the rooms above it: the input opened, the voices' filters compiled
// for its packets' link types into a chooser (as the run does with its
// voices, control/voice_filters.h), and every packet played into a sink.
#ifndef WIRETUNE_TESTING_CAPTURE_STEPS_H_
#define WIRETUNE_TESTING_CAPTURE_STEPS_H_

#include <csignal>
#include <memory>
#include <vector>

#include "capture/capture_library.h"
#include "capture/capture_phase.h"
#include "capture/packet_selector.h"
#include "control/voice_filters.h"
#include "control/voices.h"
#include "sonify/voice_chooser.h"

namespace wiretune {

// Compiles `voices` into `chooser` for the link types of `handle`'s
// packets; false with `result` telling why not.
inline bool compileWithVoices(CaptureHandle& handle,
                              const CaptureRequest& request,
                              CaptureLibrary& library,
                              const std::vector<PacketSelector>& voices,
                              VoiceChooser* chooser, CaptureResult* result) {
  std::vector<VoiceDefinition> definitions;
  for (const PacketSelector& selector : voices) {
    VoiceDefinition voice;
    voice.filter = selector.filter;
    voice.agent = selector.agent;
    voice.interface = selector.interface;
    definitions.push_back(voice);
  }
  static const volatile std::sig_atomic_t kNever = 0;
  std::vector<LeftOutVoice> leftOut;
  return compileVoices(library, definitions, handle.linkTypes(),
                       request.interrupted ? *request.interrupted : kNever,
                       chooser, &leftOut, result);
}

// Opens the request's input, and, with `chooser`, compiles `voices` into it
// for the input's link types. Null with `result` telling why not.
inline std::unique_ptr<CaptureHandle> openWithVoices(
    const CaptureRequest& request, const InputSeams& seams,
    CaptureResult* result, const std::vector<PacketSelector>& voices = {},
    VoiceChooser* chooser = nullptr) {
  std::unique_ptr<CaptureHandle> handle =
      openCapture(request, request.input.name, seams, result);
  if (!handle || !chooser) return handle;
  if (!compileWithVoices(*handle, request, seams.library, voices, chooser,
                         result)) {
    return nullptr;
  }
  return handle;
}

// Opens the request's input and plays every packet into `sink`.
inline CaptureResult runCapture(const CaptureRequest& request,
                                const InputSeams& seams, PacketSink& sink) {
  CaptureResult result;
  const std::unique_ptr<CaptureHandle> handle =
      openCapture(request, request.input.name, seams, &result);
  if (handle) playCapture(request, *handle, sink, &result);
  return result;
}

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_CAPTURE_STEPS_H_
