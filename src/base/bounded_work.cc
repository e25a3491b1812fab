#include "base/bounded_work.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace wiretune {
namespace {

// How often the wait looks at the interrupt's record when no signal woke it
// (one that came just before the wait began).
constexpr int kWaitMs = 50;

// The child's exit status when even answering took more memory than it had.
constexpr int kOutOfMemory = 3;

// Whether one more page can be mapped under a soft address-space limit of
// `limit` bytes.
bool pageFitsUnder(std::uint64_t limit, std::uint64_t hard, std::size_t page) {
  const rlimit trial = {limit, hard};
  if (setrlimit(RLIMIT_AS, &trial) != 0) return false;
  void* mapped =
      mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return false;
  munmap(mapped, page);
  return true;
}

// The address space this process holds, in bytes, found without /proc
// (which a chroot or a container may not have): the kernel refuses a
// mapping that would take the process past its soft RLIMIT_AS, so the
// smallest limit under which one more page still maps, found by halving,
// is one page more than what it holds. The limit is left as it was. 0 when
// it cannot be found. Some 40 tries of a system call or two: microseconds.
std::uint64_t addressSpaceBytes() {
  rlimit original;
  if (getrlimit(RLIMIT_AS, &original) != 0) return 0;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // The most a 64-bit process's user space holds (47 bits of address), or
  // the hard limit where lower.
  std::uint64_t fits = std::uint64_t{1} << 47;
  if (original.rlim_max != RLIM_INFINITY && original.rlim_max < fits) {
    fits = original.rlim_max;
  }
  std::uint64_t refused = 0;
  if (!pageFitsUnder(fits, original.rlim_max, page)) {
    setrlimit(RLIMIT_AS, &original);
    return 0;
  }
  while (fits - refused > page) {
    const std::uint64_t middle = refused + (fits - refused) / 2 / page * page;
    if (middle == refused) break;
    if (pageFitsUnder(middle, original.rlim_max, page)) {
      fits = middle;
    } else {
      refused = middle;
    }
  }
  setrlimit(RLIMIT_AS, &original);
  return fits - page;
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
                           const WorkLimits& limits, pid_t parent, int answer) {
  // Gone with the parent, whatever ends it; and no core dump of a child
  // ended for its time.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  prctl(PR_SET_DUMPABLE, 0);
  // At the soft limit SIGXCPU ends it; should that be ignored, SIGKILL a
  // second later.
  const rlimit cpu = {limits.cpuSeconds, limits.cpuSeconds + 1};
  setrlimit(RLIMIT_CPU, &cpu);
  // The ceiling counts what the process held already (libraries, buffers,
  // threads' stacks), which the child shares until it writes to it.
  const std::uint64_t held = addressSpaceBytes();
  rlimit memory;
  if (held > 0 && getrlimit(RLIMIT_AS, &memory) == 0) {
    std::uint64_t ceiling = held + limits.memoryBytes;
    if (memory.rlim_max != RLIM_INFINITY && memory.rlim_max < ceiling) {
      ceiling = memory.rlim_max;
    }
    memory.rlim_cur = memory.rlim_max = ceiling;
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
    runChild(work, limits, parent, pipe[1]);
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
