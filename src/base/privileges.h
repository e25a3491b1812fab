// Giving up root once the capture is open, as packet tools do: the rest of
// the run, and every file it writes, then belongs to an ordinary user.
#ifndef WIRETUNE_BASE_PRIVILEGES_H_
#define WIRETUNE_BASE_PRIVILEGES_H_

#include <optional>
#include <string>

namespace wiretune {

struct Account {
  std::string name;
  unsigned int user = 0;
  unsigned int group = 0;
};

// The account of that name; empty, with the reason, when there is none.
std::optional<Account> findAccount(const std::string& name, std::string* error);

// Takes on the account's groups, group and user for good. False, with the
// reason, when any step fails or root could be taken back.
bool becomeAccount(const Account& account, std::string* error);

// Whether the account, once become, may make `path` appear as a written
// file does at the run's end (see atomic_file.h): give a file a name beside
// it, and, when it exists, rename one over it. Found by trying, not by
// reading permission bits, so that every rule the kernel applies counts
// (the sticky bit of a directory such as /tmp, which keeps another user's
// file theirs; access lists; read-only mounts): a child process becomes the
// account and writes a file of its own beside `path`, over a stand-in for
// it with its owner when it exists, which is then removed. Nothing is left,
// and `path` is not touched. False, with the reason.
bool accountMayWrite(const Account& account, const std::string& path,
                     std::string* error);

}  // namespace wiretune

#endif  // WIRETUNE_BASE_PRIVILEGES_H_
