/*
 * Forwards both factory calls without adding state or checks, so a MidiError from makeRtMidiPort()
 * reaches the caller.
 */
#include "output/system_outputs.h"

#include "output/rtmidi_port.h"

namespace wiretune {

std::unique_ptr<MidiPort> SystemOutputs::makePort(MidiApi api) {
  return makeRtMidiPort(api);
}

MadeOutput SystemOutputs::make(const OutputKind& kind, const std::string& value,
                               const OutputContext& context) {
  return kind.make(value, context);
}

}  // namespace wiretune
