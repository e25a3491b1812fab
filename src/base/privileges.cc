#include "base/privileges.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/atomic_file.h"
#include "base/output_failure.h"

namespace wiretune {

std::optional<Account> findAccount(const std::string& name,
                                   std::string* error) {
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  const int result =
      getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
  if (!found) {
    *error = result != 0 ? std::strerror(result) : "no such user";
    return std::nullopt;
  }
  return Account{name, entry.pw_uid, entry.pw_gid};
}

namespace {

// In a child process: becomes the account and makes `probe` appear as a
// written file does. Ends the process, with status 0 when all went well;
// otherwise with 1, the reason written to `report`.
[[noreturn]] void tryAsAccount(const Account& account, const std::string& probe,
                               int report) {
  std::string reason;
  if (becomeAccount(account, &reason)) {
    try {
      AtomicFile file(probe);
      if (file.commit(&reason)) ::_exit(0);
    } catch (const OutputError& failure) {
      reason = failure.what();
    }
    // The reason alone, without the trial's name ("cannot create NAME:
    // REASON").
    const std::string::size_type colon = reason.rfind(": ");
    if (colon != std::string::npos) reason.erase(0, colon + 2);
  }
  [[maybe_unused]] const ssize_t written =
      ::write(report, reason.data(), reason.size());
  ::_exit(1);
}

// Runs tryAsAccount in a child process; true when it went well, else false
// with the reason.
bool tryInChild(const Account& account, const std::string& probe,
                std::string* error) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    tryAsAccount(account, probe, report[1]);
  }
  const int forkError = errno;
  ::close(report[1]);
  std::string reason;
  char buffer[256];
  ssize_t got;
  while (child > 0 && reason.size() < 1024 &&
         ((got = ::read(report[0], buffer, sizeof buffer)) > 0 ||
          (got < 0 && errno == EINTR))) {
    if (got > 0) reason.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(report[0]);
  if (child < 0) {
    *error = std::strerror(forkError);
    return false;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  *error = reason.empty() ? "the trial failed" : reason;
  return false;
}

// The directory of `path`.
std::string directoryOf(const std::string& path) {
  const std::string::size_type slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool accountMayWrite(const Account& account, const std::string& path,
                     std::string* error) {
  const std::string target = resolveTarget(path);
  struct stat existing;
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  // What is not a regular file is refused when the output is made, in its
  // own words.
  if (exists && !S_ISREG(existing.st_mode)) return true;
  // The trial's own name beside the target; when the target exists, a
  // stand-in for it there, with its owner, for the trial to replace as the
  // run's end replaces the target.
  static int trials = 0;
  const std::string probe = target + ".wiretune-" + std::to_string(getpid()) +
                            "-" + std::to_string(trials++);
  if (exists) {
    const int standIn =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (standIn < 0) {
      *error = std::strerror(errno);
      return false;
    }
    const bool owned = ::fchown(standIn, existing.st_uid, existing.st_gid) == 0;
    const int ownError = errno;
    ::close(standIn);
    if (!owned) {
      ::unlink(probe.c_str());
      *error = std::strerror(ownError);
      return false;
    }
  }
  const bool may = tryInChild(account, probe, error);
  // The stand-in, or the file that replaced it or took the name.
  ::unlink(probe.c_str());
  if (may) return true;
  struct stat directory;
  if (exists && existing.st_uid != account.user &&
      ::stat(directoryOf(target).c_str(), &directory) == 0 &&
      (directory.st_mode & S_ISVTX) != 0 && directory.st_uid != account.user) {
    *error +=
        "; the file is another user's, in a directory whose sticky bit "
        "keeps it theirs";
  }
  return false;
}

bool becomeAccount(const Account& account, std::string* error) {
  // Groups first: after setuid there is no right left to change them.
  if (initgroups(account.name.c_str(), account.group) != 0 ||
      setgid(account.group) != 0 || setuid(account.user) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  if (account.user != 0 && setuid(0) == 0) {
    *error = "root could be taken back";
    return false;
  }
  return true;
}

}  // namespace wiretune
