#include "capture/capture_source.h"

#include <memory>
#include <utility>

namespace wiretune {
namespace {

bool interrupted(const CaptureRequest& request) {
  return request.interrupted && *request.interrupted;
}

// The filter of a voice left out: it matches nothing.
class LeftOut : public PacketFilter {
 public:
  bool matches(const Packet&) const override { return false; }
};

bool optional(const CaptureRequest& request, std::size_t voice) {
  return voice < request.optionalVoices.size() && request.optionalVoices[voice];
}

void end(CaptureResult& result, CaptureEnd how,
         std::string reason = std::string()) {
  result.end = how;
  result.reason = std::move(reason);
}

// The adapter's name from the command line, or from the dialog on the list
// path; empty with the result that ends the capture.
std::optional<std::string> chooseAdapter(const CaptureRequest& request,
                                         CaptureLibrary& library,
                                         const CaptureHooks& hooks,
                                         CaptureResult& result) {
  if (request.input.kind != InputKind::kAdapterList) return request.input.name;
  std::vector<AdapterInfo> adapters;
  std::string reason;
  if (!library.listAdapters(&adapters, &reason)) {
    end(result, CaptureEnd::kListFailed, reason);
    return std::nullopt;
  }
  if (adapters.empty()) {
    end(result, CaptureEnd::kNoAdapters);
    return std::nullopt;
  }
  const AdapterChoice choice = hooks.chooseAdapter(adapters);
  switch (choice.kind) {
    case AdapterChoice::kChosen:
      return adapters[choice.index].name;
    case AdapterChoice::kOutOfRange:
      end(result, CaptureEnd::kOutOfRange);
      return std::nullopt;
    case AdapterChoice::kNoAnswer:
      break;
  }
  // An interrupt at a prompt also ends the input.
  end(result,
      interrupted(request) ? CaptureEnd::kInterrupted : CaptureEnd::kNoAnswer);
  return std::nullopt;
}

// Reads and plays packets until the capture ends, then takes the losses,
// which are final only once the reading is over. A normal end closes the
// handle here; after any other end the handle closes itself when runCapture
// returns and lets it go.
CaptureResult playPackets(const CaptureRequest& request, CaptureHandle& handle,
                          const CaptureHooks& hooks, PacketSink& sink) {
  // Live adapters and pipes may keep the reader waiting: whatever the dump
  // holds must be on the screen before that.
  const bool flushBeforeRead = handle.mayBlock();
  CaptureResult result;
  Packet packet;
  bool reading = true;
  while (reading) {
    if (interrupted(request)) {
      result.end = CaptureEnd::kInterrupted;
      break;
    }
    const std::uint32_t waitMs =
        flushBeforeRead ? sink.waiting() : kWaitForever;
    switch (handle.next(packet, waitMs)) {
      case ReadResult::kPacket:
        packet.voice = matchVoice(request.voices, packet);
        sink.play(packet);
        ++result.packets;
        if (hooks.played) hooks.played(handle);
        reading = request.count == 0 || result.packets < request.count;
        break;
      case ReadResult::kTimeout:
        break;
      case ReadResult::kError:
        // A wait for more input cut short by the interrupt is no failure.
        if (interrupted(request)) {
          result.end = CaptureEnd::kInterrupted;
        } else {
          result.end = CaptureEnd::kReadFailed;
          result.reason = handle.lastError();
        }
        reading = false;
        break;
      case ReadResult::kEnd:
        reading = false;
        break;
    }
  }
  result.losses = handle.losses();
  if (const SflowReport* report = handle.sflowReport()) result.sflow = *report;
  if (result.end == CaptureEnd::kEnded) handle.close();
  return result;
}

// Opens the adapter, file or port `name` and installs the request's filter;
// null with `result` telling why not.
std::unique_ptr<CaptureHandle> open(CaptureRequest& request,
                                    const std::string& name,
                                    CaptureLibrary& library,
                                    CaptureResult& result) {
  result.source = name;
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
      result.permission = failure.permission;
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
  request.voices.clear();
  // An sFlow input's packets come with the link types of their headers'
  // protocols; any other input's with the one of its adapter or file.
  request.leftOut.clear();
  const std::vector<int> linkTypes = request.input.sflow()
                                         ? sflowLinkTypes()
                                         : std::vector<int>{handle->linkType()};
  for (const PacketSelector& selector : request.voiceSelectors) {
    const std::size_t index = request.voices.size();
    std::unique_ptr<PacketFilter> voice =
        compileSelector(library, selector, linkTypes, &reason);
    // An optional voice whose filter parses, and so fits some other link
    // type, only not this one, is left out.
    std::string ignored;
    if (!voice && optional(request, index) && !interrupted(request) &&
        library.checkFilter(selector.filter, &ignored)) {
      request.leftOut.push_back({static_cast<int>(index), reason});
      voice = std::make_unique<LeftOut>();
    }
    if (!voice && interrupted(request)) {
      end(result, CaptureEnd::kInterrupted);
      return nullptr;
    }
    if (!voice) {
      end(result, CaptureEnd::kFilterRefused, reason);
      result.filter = static_cast<int>(request.voices.size());
      return nullptr;
    }
    request.voices.push_back(std::move(voice));
  }
  return handle;
}

}  // namespace

CaptureResult openInput(CaptureRequest& request, CaptureLibrary& library) {
  CaptureResult result;
  request.opened = open(request, request.input.name, library, result);
  return result;
}

int matchVoice(const std::vector<std::shared_ptr<PacketFilter>>& voices,
               const Packet& packet) {
  for (std::size_t voice = 0; voice < voices.size(); ++voice) {
    if (voices[voice]->matches(packet)) return static_cast<int>(voice);
  }
  return -1;
}

CaptureResult runCapture(CaptureRequest& request, CaptureLibrary& library,
                         const CaptureHooks& hooks, PacketSink& sink) {
  CaptureResult result;
  std::shared_ptr<CaptureHandle> handle = std::move(request.opened);
  if (handle) {
    result.source = request.input.name;
  } else {
    const std::optional<std::string> name =
        chooseAdapter(request, library, hooks, result);
    if (!name) return result;
    handle = open(request, *name, library, result);
    if (!handle) return result;
  }
  std::string reason;
  if (hooks.opened && !hooks.opened(&reason)) {
    end(result, CaptureEnd::kOpenedHook, reason);
    return result;
  }

  if (hooks.started) hooks.started(result.source);
  const CaptureResult played = playPackets(request, *handle, hooks, sink);
  result.end = played.end;
  result.reason = played.reason;
  result.packets = played.packets;
  result.losses = played.losses;
  result.sflow = played.sflow;
  return result;
}

}  // namespace wiretune
