/*
 * Builds the list of pointers to the four input kinds on the first call and returns that same list
 * afterwards.
 */
#include "control/input_table.h"

#include "capture/flows/flow_input.h"
#include "capture/sflow/sflow_input.h"

namespace wiretune {

const std::vector<const InputKind*>& inputKinds() {
  static const std::vector<const InputKind*> kinds = {
      &kAdapterInput,
      &kCaptureFileInput,
      &kSflowInput,
      &kFlowsInput,
  };
  return kinds;
}

}  // namespace wiretune
