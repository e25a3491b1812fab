// Makes the run's outputs. The seam lets tests stand recording outputs in
// for ports, the synthesizer and files.
#ifndef WIRETUNE_OUTPUT_OUTPUT_FACTORY_H_
#define WIRETUNE_OUTPUT_OUTPUT_FACTORY_H_

#include <memory>
#include <string>

#include "midi/midi_port.h"
#include "output/output_kind.h"

namespace wiretune {

class OutputFactory {
 public:
  virtual ~OutputFactory() = default;
  // Each throws MidiError or OutputError when the output cannot be made.
  virtual std::unique_ptr<MidiPort> makePort(MidiApi api) = 0;
  virtual MadeOutput make(const OutputKind& kind, const std::string& value,
                          const OutputContext& context) = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_OUTPUT_FACTORY_H_
