/*
 * Requests the lowest SCHED_FIFO priority for the calling thread (pid 0) and, if the system
 * refuses, returns errno's text.
 */
#include "control/scheduling.h"

#include <sched.h>

#include <cerrno>
#include <cstring>

namespace wiretune {

bool useRealTimeScheduling(std::string& error) {
  sched_param parameters{};
  parameters.sched_priority = sched_get_priority_min(SCHED_FIFO);
  if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &parameters) ==
      0) {
    return true;
  }
  error = std::strerror(errno);
  return false;
}

}  // namespace wiretune
