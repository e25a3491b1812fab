/*
 * Looks up a user account and switches the process to it for good. A caller passes the result of
 * findAccount to becomeAccount, which needs root's rights to change the groups.
 */
#include "control/privileges.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace wiretune {

std::optional<Account> findAccount(const std::string& name,
                                   std::string& error) {
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  const int result =
      getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
  // A missing user is not an error to getpwnam_r: it returns 0 and leaves found null.
  if (!found) {
    error = result != 0 ? std::strerror(result) : "no such user";
    return std::nullopt;
  }
  return Account{name, entry.pw_uid, entry.pw_gid};
}

bool becomeAccount(const Account& account, std::string& error) {
  // Groups first: after setuid there is no right left to change them.
  if (initgroups(account.name.c_str(), account.group) != 0 ||
      setgid(account.group) != 0 || setuid(account.user) != 0) {
    error = std::strerror(errno);
    return false;
  }
  // Trying to return to root must fail; for user 0 it would succeed, so that account skips the
  // test.
  if (account.user != 0 && setuid(0) == 0) {
    error = "root could be taken back";
    return false;
  }
  return true;
}

}  // namespace wiretune
