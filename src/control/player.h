// The program's entry routine: the fixed order of a run's phases, and the
// one place that decides how a run ends.
#ifndef WIRETUNE_CONTROL_PLAYER_H_
#define WIRETUNE_CONTROL_PLAYER_H_

#include <csignal>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/console.h"
#include "base/privileges.h"
#include "capture/capture_library.h"
#include "capture/datagram_socket.h"
#include "output/output_factory.h"

namespace wiretune {

// Everything a run touches outside itself.
struct Platform {
  Console console;
  OutputFactory& outputs;
  CaptureLibrary& capture;
  DatagramSockets& sockets;  // a collector's
  Clock& realClock;
  const volatile std::sig_atomic_t& interruptSignal;
  // The terminal, for prompts when standard input carries the capture; null
  // when there is none.
  std::function<std::unique_ptr<std::istream>()> openTerminal;
  // Whether standard error is a terminal, where progress may be shown, and
  // whether standard output is one, where packets' lines may go.
  bool errorIsTerminal = false;
  bool outputIsTerminal = false;
  // Looking up and becoming another user (-Z); null where unsupported.
  std::function<std::optional<Account>(const std::string&, std::string*)>
      findAccount = nullptr;
  std::function<bool(const Account&, std::string*)> becomeAccount = nullptr;
  // Whether that user may write a file at a path (see accountMayWrite);
  // false with the reason.
  std::function<bool(const Account&, const std::string&, std::string*)>
      accountMayWrite = nullptr;
  // Makes the real clock's pauses end at real-time priority; false with the
  // reason when the system refuses. Null where unsupported.
  std::function<bool(std::string*)> wakeAtRealTimePriority = nullptr;
  // Why standard output stopped taking what was written (a full disk, say);
  // empty while it takes it. Null where it cannot fail so.
  std::function<std::string()> outputFailure = nullptr;
  // Where the program itself lives, for advice that names it.
  std::string programPath = "wiretune";
};

// Runs the program; returns the exit status.
int runPlayer(int argc, const char* const* argv, Platform& platform);

}  // namespace wiretune

#endif  // WIRETUNE_CONTROL_PLAYER_H_
