#include "base/privileges.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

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

bool accountMayWriteIn(const Account& account, const std::string& directory) {
  struct stat status;
  if (::stat(directory.c_str(), &status) != 0) return false;
  if (account.user == 0) return true;
  constexpr mode_t kWriteAndSearch = 3;  // w and x, shifted into place
  if (status.st_uid == account.user) {
    return ((status.st_mode >> 6) & kWriteAndSearch) == kWriteAndSearch;
  }
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (getgrouplist(account.name.c_str(), account.group, groups.data(), &count) <
      0) {
    groups.resize(static_cast<std::size_t>(count));
    getgrouplist(account.name.c_str(), account.group, groups.data(), &count);
  }
  groups.resize(static_cast<std::size_t>(count));
  for (const gid_t group : groups) {
    if (group == status.st_gid) {
      return ((status.st_mode >> 3) & kWriteAndSearch) == kWriteAndSearch;
    }
  }
  return (status.st_mode & kWriteAndSearch) == kWriteAndSearch;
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
