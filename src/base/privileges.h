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

// Whether the account, once become, may create and rename files in
// `directory`, by its owner, group and other permission bits.
bool accountMayWriteIn(const Account& account, const std::string& directory);

}  // namespace wiretune

#endif  // WIRETUNE_BASE_PRIVILEGES_H_
