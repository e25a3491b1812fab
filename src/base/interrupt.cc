#include "base/interrupt.h"

#include <initializer_list>

namespace wiretune {
namespace {

volatile std::sig_atomic_t recordedSignal = 0;

// The first signal decides how the run ends; one more while it ends changes
// nothing (the status said already which one it was).
void recordSignal(int signal) {
  if (recordedSignal == 0) recordedSignal = signal;
}

void ignore(int) {}

}  // namespace

const volatile std::sig_atomic_t& interruptSignal() { return recordedSignal; }

void installInterruptHandlers() {
  struct sigaction action = {};
  action.sa_handler = recordSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signal, &action, nullptr);
  // Ignored rather than recorded: the write that meets the closed pipe, or
  // the file size limit (ulimit -f), says so itself (EPIPE, EFBIG), and the
  // file outgrowing the limit fails as on a full disk instead of the run
  // being killed. A handler that does nothing (not SIG_IGN, which programs
  // started from here would inherit) is enough.
  action.sa_handler = ignore;
  for (int signal : {SIGPIPE, SIGXFSZ}) sigaction(signal, &action, nullptr);
}

void recordInterrupt(int signal) {
  if (recordedSignal == 0) recordedSignal = signal;
}

}  // namespace wiretune
