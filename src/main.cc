// wiretune: plays network traffic as music.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "capture/pcap_library.h"
#include "control/interrupt.h"
#include "control/player.h"
#include "exit_status.h"
#include "midi/steady_clock.h"
#include "midi/system_outputs.h"

namespace {

std::unique_ptr<std::istream> openTerminal() {
  auto terminal = std::make_unique<std::ifstream>("/dev/tty");
  if (!terminal->is_open()) return nullptr;
  return terminal;
}

// The binary's own path, for advice that names it.
std::string programPath(const char* invokedAs) {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return invokedAs;
  return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace

int main(int argc, char** argv) {
  // The dump and the prompts go through our own buffering and flushes.
  std::ios::sync_with_stdio(false);
  wiretune::installInterruptHandlers();

  wiretune::SteadyClock clock(wiretune::interruptSignal());
  wiretune::PcapLibrary capture;
  wiretune::SystemOutputs outputs;
  wiretune::Platform platform{
      wiretune::Console{std::cin, std::cout, std::cerr},
      outputs,
      capture,
      clock,
      wiretune::interruptSignal(),
      openTerminal,
      isatty(STDERR_FILENO) == 1,
      wiretune::findAccount,
      wiretune::becomeAccount,
      [&clock](std::string& reason) {
        return clock.wakeAtRealTimePriority(reason);
      },
      programPath(argv[0]),
  };
  const int status = wiretune::runPlayer(argc, argv, platform);
  std::cout.flush();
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
