/*
 * Defines the rows of functions and flags through which a run opens a live adapter or a capture
 * file, both by forwarding to the capture library in the seams.
 */
#include "capture/input.h"

namespace wiretune {
namespace {

std::unique_ptr<CaptureHandle> openAdapter(const InputSeams& seams,
                                           const std::string& name,
                                           std::uint64_t bufferBytes,
                                           OpenFailure* failure) {
  return seams.library.openLive(name, bufferBytes, failure);
}

std::unique_ptr<CaptureHandle> openCaptureFile(const InputSeams& seams,
                                               const std::string& path,
                                               OpenFailure* failure) {
  return seams.library.openFile(path, failure);
}

// An adapter the dialog is still to choose has no name yet.
std::string adapterTitle(const std::string& name) {
  return name.empty() ? "live capture" : name;
}

}  // namespace

// Filled by position, so the order must follow InputKind's fields. The single true is `listed`,
// which lets an adapter without a name be chosen from the list.
const InputKind kAdapterInput = {
    nullptr, nullptr, nullptr,      openAdapter, nullptr, false,  true,
    false,   nullptr, adapterTitle, nullptr,     nullptr, nullptr};

const InputKind kCaptureFileInput = {
    nullptr, nullptr, nullptr, nullptr, openCaptureFile, false,  false,
    false,   nullptr, nullptr, nullptr, nullptr,         nullptr};

}  // namespace wiretune
