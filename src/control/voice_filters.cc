#include "control/voice_filters.h"

#include <memory>
#include <utility>

#include "capture/packet_selector.h"

namespace wiretune {
namespace {

// The filter of a voice left out: it matches nothing.
class LeftOut : public PacketFilter {
 public:
  bool matches(const Packet&) const override { return false; }
};

}  // namespace

bool compileVoices(CaptureLibrary& library,
                   const std::vector<VoiceDefinition>& voices,
                   const std::vector<int>& linkTypes,
                   const volatile std::sig_atomic_t& interrupted,
                   VoiceChooser* chooser, std::vector<LeftOutVoice>* leftOut,
                   CaptureResult* result) {
  for (std::size_t index = 0; index < voices.size(); ++index) {
    const VoiceDefinition& voice = voices[index];
    const PacketSelector selector{voice.filter, voice.agent, voice.interface};
    std::string reason;
    std::unique_ptr<PacketFilter> filter =
        compileSelector(library, selector, linkTypes, &reason);
    // An optional voice whose filter parses, and so fits some other link
    // type, only not these, is left out.
    std::string ignored;
    if (!filter && voice.optional && !interrupted &&
        library.checkFilter(selector.filter, &ignored)) {
      leftOut->push_back({static_cast<int>(index), reason});
      filter = std::make_unique<LeftOut>();
    }
    if (!filter) {
      result->end =
          interrupted ? CaptureEnd::kInterrupted : CaptureEnd::kFilterRefused;
      result->reason = interrupted ? std::string() : reason;
      result->filter = interrupted ? -1 : static_cast<int>(index);
      return false;
    }
    chooser->add(std::move(filter));
  }
  return true;
}

}  // namespace wiretune
