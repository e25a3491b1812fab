#include "capture/capture_phase.h"

#include <memory>
#include <utility>

#include "capture/datagram_socket.h"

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
                                           CaptureLibrary& library,
                                           CaptureResult* result) {
  result->source = name;
  OpenFailure failure;
  std::unique_ptr<CaptureHandle> handle;
  UdpEndpoint endpoint;
  // Each kind of input opens here, and only here.
  switch (request.input.kind) {
    case InputKind::kAdapterList:
    case InputKind::kAdapter:
      handle = library.openLive(name, request.bufferBytes, &failure);
      break;
    case InputKind::kFile:
    case InputKind::kStandardInput:
      handle = library.openFile(name, &failure);
      break;
    case InputKind::kSflowCollector:
      // The command line checked it.
      if (!parseUdpEndpoint(name, &endpoint, &failure.reason)) break;
      handle =
          openSflowCollector(library, endpoint, request.bufferBytes, &failure);
      break;
    case InputKind::kSflowRecording:
      handle = openSflowRecording(library, name, &failure);
      break;
  }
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
  if (const SflowReport* report = handle.sflowReport()) result->sflow = *report;
  if (result->end == CaptureEnd::kEnded) handle.close();
}

}  // namespace wiretune
