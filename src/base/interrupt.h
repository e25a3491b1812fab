// Ctrl-C and friends: the handler only records the signal; the capture loop
// and the pauses look at the record and end the run in order, so ports are
// closed and written files completed.
#ifndef WIRETUNE_BASE_INTERRUPT_H_
#define WIRETUNE_BASE_INTERRUPT_H_

#include <csignal>

namespace wiretune {

// The number of the signal that asked the run to stop; 0 while none has.
const volatile std::sig_atomic_t& interruptSignal();

// Installs the handler for SIGINT, SIGTERM and SIGHUP, without restarting
// interrupted calls, so a blocked sleep or read returns at once. SIGPIPE is
// ignored: a write to a closed pipe fails instead, and the console stream
// that meets it records SIGPIPE (see console_streams.h). So is SIGXFSZ: a
// write past the file size limit fails (EFBIG) as one to a full disk does.
void installInterruptHandlers();

// Records `signal` as the handler would, for a reason to stop that the
// program meets itself; the first one recorded stays.
void recordInterrupt(int signal);

}  // namespace wiretune

#endif  // WIRETUNE_BASE_INTERRUPT_H_
