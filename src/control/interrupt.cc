/*
 * Points three signals at one handler that only stores the signal's number for other code to poll,
 * as little else is allowed there; a later signal overwrites an earlier one.
 */
#include "control/interrupt.h"

#include <initializer_list>

namespace wiretune {
namespace {

volatile std::sig_atomic_t recordedSignal = 0;

void recordSignal(int signal) { recordedSignal = signal; }

}  // namespace

const volatile std::sig_atomic_t& interruptSignal() { return recordedSignal; }

void installInterruptHandlers() {
  struct sigaction action = {};
  action.sa_handler = recordSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signal, &action, nullptr);
}

}  // namespace wiretune
