#include "base/bounded_work.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace wiretune {
namespace {

// How often the wait looks at the interrupt's record when no signal woke it
// (one that came just before the wait began).
constexpr int kWaitMs = 50;

// The child's exit status when even answering took more memory than it had.
constexpr int kOutOfMemory = 3;

// The process's address space, in bytes; 0 when it cannot be read.
std::uint64_t addressSpaceBytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "re");
  if (!file) return 0;
  unsigned long long pages = 0;
  const bool read = std::fscanf(file, "%llu", &pages) == 1;
  std::fclose(file);
  if (!read) return 0;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// The child: its ceilings, the work, its answer; it never returns.
[[noreturn]] void runChild(const std::function<std::string()>& work,
                           const WorkLimits& limits,
                           std::uint64_t memoryCeiling, pid_t parent,
                           int answer) {
  // Gone with the parent, whatever ends it; and no core dump of a child
  // ended for its time.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  prctl(PR_SET_DUMPABLE, 0);
  // At the soft limit SIGXCPU ends it; should that be ignored, SIGKILL a
  // second later.
  const rlimit cpu = {limits.cpuSeconds, limits.cpuSeconds + 1};
  setrlimit(RLIMIT_CPU, &cpu);
  if (memoryCeiling > 0) {
    const rlimit memory = {memoryCeiling, memoryCeiling};
    setrlimit(RLIMIT_AS, &memory);
  }
  try {
    const std::string result = work();
    _exit(writeAll(answer, result.data(), result.size()) ? 0 : 1);
  } catch (const std::bad_alloc&) {
    _exit(kOutOfMemory);
  } catch (...) {
    _exit(1);
  }
}

// Waits for the child's end; its status as waitpid gives it.
int reap(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

WorkEnd runBounded(const std::function<std::string()>& work,
                   const WorkLimits& limits,
                   const volatile std::sig_atomic_t* interrupted,
                   std::string* result, std::string* error) {
  result->clear();
  const auto isInterrupted = [interrupted] {
    return interrupted && *interrupted;
  };
  if (isInterrupted()) return WorkEnd::kInterrupted;
  // The ceiling counts what the process holds already (libraries, buffers,
  // threads' stacks), which the child shares until it writes to it.
  const std::uint64_t before = addressSpaceBytes();
  const std::uint64_t memoryCeiling =
      before > 0 ? before + limits.memoryBytes : 0;
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return WorkEnd::kFailed;
  }
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    *error = std::string("cannot start a process: ") + std::strerror(errno);
    ::close(pipe[0]);
    ::close(pipe[1]);
    return WorkEnd::kFailed;
  }
  if (child == 0) {
    ::close(pipe[0]);
    runChild(work, limits, memoryCeiling, parent, pipe[1]);
  }
  ::close(pipe[1]);

  // The answer, until the child closes its end; a signal ends poll() at
  // once (our handlers do not restart calls).
  bool stopped = false;
  bool readFailed = false;
  pollfd ready = {pipe[0], POLLIN, 0};
  char buffer[65536];
  for (;;) {
    if (isInterrupted()) {
      stopped = true;
      break;
    }
    const int count = poll(&ready, 1, kWaitMs);
    if (count < 0 && errno != EINTR) {
      readFailed = true;
      break;
    }
    if (count <= 0) continue;
    const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      readFailed = true;
      break;
    }
    // No more than the child could have held: anything longer is no
    // answer of its work.
    if (result->size() + static_cast<std::size_t>(got) > limits.memoryBytes) {
      readFailed = true;
      break;
    }
    result->append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe[0]);
  if (stopped || readFailed) kill(child, SIGKILL);
  const int status = reap(child);
  if (stopped) return WorkEnd::kInterrupted;
  if (readFailed) {
    *error = "its answer was lost";
    return WorkEnd::kFailed;
  }
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    if (signal == SIGXCPU || signal == SIGKILL) return WorkEnd::kTime;
    *error = std::string("it ended with signal ") + std::to_string(signal) +
             " (" + strsignal(signal) + ")";
    return WorkEnd::kFailed;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemory
                 ? "it ran out of memory"
                 : "its answer was lost";
    return WorkEnd::kFailed;
  }
  return WorkEnd::kDone;
}

}  // namespace wiretune
