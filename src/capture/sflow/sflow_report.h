// What an sFlow input says of what it read, lost and could not read, in
// lines of the run's: its own report, which the run tells as it tells any
// input's (CaptureHandle::Report).
#ifndef WIRETUNE_CAPTURE_SFLOW_SFLOW_REPORT_H_
#define WIRETUNE_CAPTURE_SFLOW_SFLOW_REPORT_H_

#include <string>
#include <vector>

#include "capture/sflow/sflow_input.h"

namespace wiretune {

// -v: what an sFlow input read, lost and could not read, a line each.
std::vector<std::string> summarizeSflow(const SflowReport& report);

// What an sFlow input lost or could not read, in one line; empty when it
// lost and refused nothing.
std::string sflowLossesText(const SflowReport& report);

}  // namespace wiretune

#endif  // WIRETUNE_CAPTURE_SFLOW_SFLOW_REPORT_H_
