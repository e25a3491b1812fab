// wiretune: plays network traffic as music.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>

#include "base/console_streams.h"
#include "base/exit_status.h"
#include "base/interrupt.h"
#include "base/steady_clock.h"
#include "capture/pcap/pcap_library.h"
#include "capture/udp_socket.h"
#include "control/player.h"
#include "output/system_outputs.h"

namespace {

// The binary's own path, for advice that names it.
std::string programPath(const char* invokedAs) {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return invokedAs;
  return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace

int main(int argc, char** argv) {
  // The dump and the prompts go through our own buffering and flushes, on
  // streams that let an interrupt through (see console_streams.h).
  std::ios::sync_with_stdio(false);
  wiretune::installInterruptHandlers();
  const volatile std::sig_atomic_t& interrupted = wiretune::interruptSignal();
  wiretune::InterruptibleInput input(STDIN_FILENO, false, interrupted);
  wiretune::DescriptorOutput output(STDOUT_FILENO);
  std::istream in(&input);
  std::ostream out(&output);

  wiretune::SteadyClock clock(interrupted);
  // Filters compile under ceilings of memory and time, and an interrupt
  // ends a compile at once.
  wiretune::PcapLibrary capture(interrupted);
  wiretune::UdpSockets sockets;
  wiretune::SystemOutputs outputs;
  wiretune::Platform platform{
      wiretune::Console{in, out, std::cerr},
      outputs,
      capture,
      sockets,
      clock,
      interrupted,
      [&interrupted] { return wiretune::openTerminal(interrupted); },
      isatty(STDERR_FILENO) == 1,
      isatty(STDOUT_FILENO) == 1,
      wiretune::findAccount,
      wiretune::becomeAccount,
      wiretune::accountMayWrite,
      [&clock](std::string* error) {
        return clock.wakeAtRealTimePriority(error);
      },
      [&output] { return output.failure(); },
      programPath(argv[0]),
  };
  const int status = wiretune::runPlayer(argc, argv, platform);
  out.flush();
  // An interrupted run ends as killed by its signal, so the shell and any
  // caller see what stopped it.
  if (const int signal = wiretune::interruptSignal();
      signal != 0 && status == wiretune::kExitSignalBase + signal) {
    std::signal(signal, SIG_DFL);
    // Libraries may have left it blocked on this thread while they ran.
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal);
    pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
    std::raise(signal);
  }
  return status;
}
