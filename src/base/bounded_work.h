// Work whose cost the program cannot know beforehand (libpcap compiling a
// filter someone wrote: its memory and time grow steeply with the filter's
// terms), done in a child process under a ceiling of memory and of
// processor time. Going beyond either ends the child, not the program: the
// machine is not driven into swapping or the kernel's OOM killer, and the
// run can say what happened. An interrupt ends the wait at once, whatever
// the work is doing: the child is killed.
//
// The child is forked, so the work sees the process as it was (a library's
// handle, say) and hands back only bytes, through a pipe. It runs in one
// thread: it may use the memory allocator (glibc keeps it usable after
// fork), but no lock that another of the parent's threads might have held.
#ifndef WIRETUNE_BASE_BOUNDED_WORK_H_
#define WIRETUNE_BASE_BOUNDED_WORK_H_

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

namespace wiretune {

struct WorkLimits {
  // Address space the child may take beyond what the process had when it
  // was forked.
  std::uint64_t memoryBytes = std::uint64_t{1} << 30;
  // Processor time, in whole seconds.
  std::uint32_t cpuSeconds = 5;
};

enum class WorkEnd {
  kDone,         // the work returned; `result` holds what it answered
  kTime,         // it ran out of processor time, and was ended
  kInterrupted,  // an interrupt was recorded while it ran; it was ended
  kFailed,       // the child could not be made, or died otherwise (`error`)
};

// Runs `work` in a child under `limits` and answers how it ended, with what
// the work returned in `result` when it did. Reaching the memory ceiling
// makes the child's allocations fail, which the work sees and may say so in
// what it returns. `interrupted` may be null.
WorkEnd runBounded(const std::function<std::string()>& work,
                   const WorkLimits& limits,
                   const volatile std::sig_atomic_t* interrupted,
                   std::string* result, std::string* error);

}  // namespace wiretune

#endif  // WIRETUNE_BASE_BOUNDED_WORK_H_
