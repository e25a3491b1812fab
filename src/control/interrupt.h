// Ctrl-C and friends: the handler only records the signal; the capture loop
// and the pauses look at the record and end the run in order, so ports are
// closed and written files completed.
#ifndef WIRETUNE_CONTROL_INTERRUPT_H_
#define WIRETUNE_CONTROL_INTERRUPT_H_

#include <csignal>

namespace wiretune {

// The number of the signal that asked the run to stop; 0 while none has.
const volatile std::sig_atomic_t& interruptSignal();

// Installs the handler for SIGINT, SIGTERM and SIGHUP, without restarting
// interrupted calls, so a blocked sleep or read returns at once.
void installInterruptHandlers();

}  // namespace wiretune

#endif  // WIRETUNE_CONTROL_INTERRUPT_H_
