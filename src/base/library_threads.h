// MIDI and audio libraries start threads of their own, which would inherit
// the right to take our interrupt signals; the main thread's sleeps and reads
// would then never see them. Threads started while a SignalsHeldBack lives
// are born with those signals blocked.
#ifndef WIRETUNE_BASE_LIBRARY_THREADS_H_
#define WIRETUNE_BASE_LIBRARY_THREADS_H_

#include <pthread.h>
#include <signal.h>

namespace wiretune {

class SignalsHeldBack {
 public:
  SignalsHeldBack() {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~SignalsHeldBack() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeldBack(const SignalsHeldBack&) = delete;
  SignalsHeldBack& operator=(const SignalsHeldBack&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace wiretune

#endif  // WIRETUNE_BASE_LIBRARY_THREADS_H_
