#include "capture/capture_phase.h"

#include <memory>
#include <utility>

namespace wiretune {
namespace {

bool interrupted(const CaptureRequest& request) {
  return request.interrupted && *request.interrupted;
}

void end(CaptureResult* result, CaptureEnd how,
         std::string reason = std::string()) {
  result->end = how;
  result->reason = std::move(reason);
}

}  // namespace

std::unique_ptr<CaptureHandle> openCapture(const CaptureRequest& request,
                                           const std::string& name,
                                           const InputSeams& seams,
                                           CaptureResult* result) {
  result->source = name;
  OpenFailure failure;
  const InputKind& kind = *request.input.kind;
  std::unique_ptr<CaptureHandle> handle =
      request.input.recording
          ? kind.openRecording(seams, name, &failure)
          : kind.openLive(seams, name, request.bufferBytes, &failure);
  if (!handle) {
    // Waiting for a pipe's first bytes, say: the interrupt is no failure.
    if (interrupted(request)) {
      end(result, CaptureEnd::kInterrupted);
    } else {
      end(result, CaptureEnd::kOpenFailed, failure.reason);
      result->permission = failure.permission;
    }
    return nullptr;
  }
  // A filter may take long to compile: an interrupt ends the compile, and
  // the capture with it.
  std::string reason;
  if (!request.filter.empty() && !handle->setFilter(request.filter, &reason)) {
    if (interrupted(request)) {
      end(result, CaptureEnd::kInterrupted);
    } else {
      end(result, CaptureEnd::kFilterRefused, reason);
    }
    return nullptr;
  }
  return handle;
}

void playCapture(const CaptureRequest& request, CaptureHandle& handle,
                 PacketSink& sink, CaptureResult* result) {
  // Live adapters and pipes may keep the reader waiting: whatever is
  // printed must be on the screen before that.
  const bool flushBeforeRead = handle.mayBlock();
  result->end = CaptureEnd::kEnded;
  Packet packet;
  bool reading = true;
  while (reading) {
    if (interrupted(request)) {
      result->end = CaptureEnd::kInterrupted;
      break;
    }
    const std::uint32_t waitMs =
        flushBeforeRead ? sink.waiting() : kWaitForever;
    switch (handle.next(packet, waitMs)) {
      case ReadResult::kPacket:
        sink.play(packet);
        ++result->packets;
        reading = request.count == 0 || result->packets < request.count;
        break;
      case ReadResult::kTimeout:
        break;
      case ReadResult::kError:
        // A wait for more input cut short by the interrupt is no failure.
        if (interrupted(request)) {
          result->end = CaptureEnd::kInterrupted;
        } else {
          end(result, CaptureEnd::kReadFailed, handle.lastError());
        }
        reading = false;
        break;
      case ReadResult::kEnd:
        reading = false;
        break;
    }
  }
  result->losses = handle.losses();
  if (result->end == CaptureEnd::kEnded) handle.close();
}

}  // namespace wiretune
