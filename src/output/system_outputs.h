// The real outputs: RtMidi ports, and the table's rows as they make
// themselves.
#ifndef WIRETUNE_OUTPUT_SYSTEM_OUTPUTS_H_
#define WIRETUNE_OUTPUT_SYSTEM_OUTPUTS_H_

#include "output/output_factory.h"

namespace wiretune {

class SystemOutputs : public OutputFactory {
 public:
  std::unique_ptr<MidiPort> makePort(MidiApi api) override;
  MadeOutput make(const OutputKind& kind, const std::string& value,
                  const OutputContext& context) override;
};

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_SYSTEM_OUTPUTS_H_
