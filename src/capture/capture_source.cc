#include "capture/capture_source.h"

#include "control/exit_status.h"

namespace wiretune {
namespace {

CaptureResult failed(int status) {
  return CaptureResult{CaptureOutcome::kFailed, status, 0};
}

std::unique_ptr<CaptureHandle> openAdapter(const CaptureRequest& request,
                                           const std::string& name, bool isFile,
                                           CaptureRun& run) {
  std::string reason;
  std::unique_ptr<CaptureHandle> handle =
      isFile ? run.library.openFile(name, reason)
             : run.library.openLive(name, reason);
  if (!handle) {
    run.console.err << "\nError opening adapter\n";
    if (request.verbose) {
      run.console.err << "wiretune: " << name << ": " << reason << '\n';
    }
    run.console.err.flush();
  }
  return handle;
}

}  // namespace

bool listAdapters(CaptureLibrary& library, Console& console,
                  std::vector<AdapterInfo>& adapters) {
  console.out << "\nPrinting the device list:\n" << std::flush;
  std::string reason;
  if (!library.listAdapters(adapters, reason)) {
    console.err << "Error in pcap_findalldevs_ex: " << reason << '\n'
                << std::flush;
    return false;
  }
  std::uint32_t adapterCount = 0;
  for (const AdapterInfo& adapter : adapters) {
    ++adapterCount;
    console.out << adapterCount << ". " << adapter.name << "\n    ";
    if (adapter.description) {
      console.out << " (" << *adapter.description << ")\n";
    } else {
      console.out << " (No description available)\n";
    }
  }
  return true;
}

CaptureResult runCapture(const CaptureRequest& request, CaptureRun& run,
                         PlaybackSettings& settings, PlayState& state,
                         Stage& stage) {
  Console& console = run.console;
  std::string name;
  const bool isFile = request.file.has_value();
  if (isFile) {
    name = *request.file;
  } else if (request.adapter) {
    name = *request.adapter;
  } else {
    std::vector<AdapterInfo> adapters;
    if (!listAdapters(run.library, console, adapters)) {
      return failed(kExitFailure);
    }
    if (adapters.empty()) {
      console.out << "\nNo interfaces found! Make sure WinPcap is installed.\n"
                  << std::flush;
      return failed(kExitCaptureFailure);
    }
    std::uint32_t inum = 0;
    switch (promptSettings(console, static_cast<std::uint32_t>(adapters.size()),
                           request.presets, inum, settings)) {
      case SettingsReply::kAccepted:
        break;
      case SettingsReply::kOutOfRange:
        console.out.flush();
        return failed(kExitCaptureFailure);
      case SettingsReply::kEndOfInput:
        // Ctrl-C at a prompt also ends the input.
        if (stage.interrupted) {
          return CaptureResult{CaptureOutcome::kInterrupted, kExitOk, 0};
        }
        console.err << "wiretune: the input ended before every setting "
                       "was given\n"
                    << std::flush;
        return failed(kExitFailure);
    }
    name = adapters[inum - 1].name;
  }

  std::unique_ptr<CaptureHandle> handle =
      openAdapter(request, name, isFile, run);
  if (!handle) return failed(kExitCaptureFailure);
  if (run.adapterOpened && !run.adapterOpened()) return failed(kExitFailure);

  if (!request.filter.empty()) {
    std::string reason;
    if (!handle->setFilter(request.filter, reason)) {
      console.err << "wiretune: invalid capture filter '" << request.filter
                  << "': " << reason << '\n'
                  << std::flush;
      return failed(kExitFailure);
    }
  }

  // Live adapters and pipes may keep the reader waiting: whatever the dump
  // holds must be on the screen before that.
  const bool flushBeforeRead = handle->mayBlock();
  CaptureResult result{CaptureOutcome::kEnded, kExitOk, 0};
  Packet packet;
  for (;;) {
    if (stage.interrupted) {
      result.outcome = CaptureOutcome::kInterrupted;
      break;
    }
    if (flushBeforeRead) stage.dump.flush();
    const int read = handle->next(packet);
    if (read > 0) {
      sonifyPacket(packet, settings, state, stage);
      ++result.packets;
      if (run.observer) run.observer(run.observerContext, *handle, state);
      if (request.count != 0 && result.packets >= request.count) break;
    } else if (read == kReadError && stage.interrupted) {
      // A wait for more input cut short by the interrupt is no failure.
      result.outcome = CaptureOutcome::kInterrupted;
      break;
    } else if (read == kReadError) {
      stage.dump.flush();
      console.out << "Error reading the packets: " << handle->lastError()
                  << '\n'
                  << std::flush;
      result.outcome = CaptureOutcome::kFailed;
      result.status = kExitCaptureFailure;
      return result;
    } else if (read < 0) {
      break;
    }
  }
  handle->close();
  return result;
}

}  // namespace wiretune
