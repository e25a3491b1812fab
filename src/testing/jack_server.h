// For tests: a JACK server of the test's own on the dummy driver (no sound
// card needed), under a private name that the test's JACK clients are
// pointed at. Stopped with SIGTERM, never SIGKILL: a killed server keeps
// one of the few slots of JACK's registry of servers.
#ifndef WIRETUNE_TESTING_JACK_SERVER_H_
#define WIRETUNE_TESTING_JACK_SERVER_H_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace wiretune {

constexpr char kJackd[] = "/usr/bin/jackd";

inline bool jackdInstalled() { return access(kJackd, X_OK) == 0; }

// Points JACK clients at a server name of our own for the test's length.
class JackServerName {
 public:
  explicit JackServerName(const std::string& name) {
    if (const char* old = getenv("JACK_DEFAULT_SERVER")) old_ = old;
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
  }
  ~JackServerName() {
    if (old_.empty()) {
      unsetenv("JACK_DEFAULT_SERVER");
    } else {
      setenv("JACK_DEFAULT_SERVER", old_.c_str(), 1);
    }
  }
  JackServerName(const JackServerName&) = delete;
  JackServerName& operator=(const JackServerName&) = delete;

 private:
  std::string old_;
};

// The server, started at construction (it takes a moment to come up) and
// stopped with the test, even one the test froze.
class DummyJackServer {
 public:
  explicit DummyJackServer(const std::string& name) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                     O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null",
                                     O_WRONLY, 0);
    std::string serverName = name;
    char* arguments[] = {const_cast<char*>(kJackd),  const_cast<char*>("-n"),
                         serverName.data(),          const_cast<char*>("-d"),
                         const_cast<char*>("dummy"), const_cast<char*>("-r"),
                         const_cast<char*>("44100"), nullptr};
    if (posix_spawn(&pid_, kJackd, &actions, nullptr, arguments, environ) !=
        0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~DummyJackServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  DummyJackServer(const DummyJackServer&) = delete;
  DummyJackServer& operator=(const DummyJackServer&) = delete;

  bool started() const { return pid_ > 0; }
  // Sends the server `signal` (SIGSTOP freezes it, SIGCONT resumes it,
  // SIGTERM shuts it down).
  void signal(int signal) {
    if (pid_ > 0) kill(pid_, signal);
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_JACK_SERVER_H_
