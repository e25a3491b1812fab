#include "base/privileges.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "testing/scratch_directory.h"

namespace wiretune {
namespace {

using ::testing::HasSubstr;

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether an account may write a file is found by trying it as that
// account: the directory's permission bits, and the sticky bit that keeps
// another user's file theirs, count as the kernel counts them. The trial
// leaves the directory as it was.
TEST(PrivilegesTest, AnAccountMayWriteWhatItCanReplace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  std::string error;
  const std::optional<Account> nobody = findAccount("nobody", &error);
  ASSERT_TRUE(nobody) << error;
  const unsigned int root = 0;
  struct Case {
    const char* name;
    mode_t directoryMode;
    unsigned int directoryOwner;
    // The target's owner; none when it does not exist yet.
    std::optional<unsigned int> fileOwner;
    bool may;
    const char* reason;  // part of it, when refused
  };
  const Case cases[] = {
      {"a new file in a directory of others'", 0755, root, std::nullopt, false,
       "Permission denied"},
      {"a new file in a sticky directory", 01777, root, std::nullopt, true, ""},
      {"another's file in a sticky directory", 01777, root, root, false,
       "Operation not permitted; the file is another user's, in a directory "
       "whose sticky bit keeps it theirs"},
      {"its own file in a sticky directory", 01777, root, nobody->user, true,
       ""},
      {"another's file in its own sticky directory", 01777, nobody->user, root,
       true, ""},
      {"another's file in a directory it may write", 0777, root, root, true,
       ""},
  };
  for (const Case& c : cases) {
    ScratchDirectory scratch;
    // The account may go through the scratch directory to the one below.
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    const std::string directory = scratch.file("d");
    ASSERT_TRUE(std::filesystem::create_directory(directory));
    ASSERT_EQ(chown(directory.c_str(), c.directoryOwner, 0), 0);
    ASSERT_EQ(chmod(directory.c_str(), c.directoryMode), 0);
    const std::string target = directory + "/out.mid";
    if (c.fileOwner) {
      std::ofstream(target) << "old";
      ASSERT_EQ(chown(target.c_str(), *c.fileOwner, 0), 0);
    }
    // Named through a link, which the run writes through.
    const std::string link = scratch.file("link.mid");
    std::filesystem::create_symlink("d/out.mid", link);

    error.clear();
    EXPECT_EQ(accountMayWrite(*nobody, link, &error), c.may) << c.name;
    EXPECT_THAT(error, HasSubstr(c.reason)) << c.name;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, c.fileOwner ? std::vector<std::string>{"out.mid"}
                                 : std::vector<std::string>{})
        << c.name;
    if (c.fileOwner) {
      struct stat status;
      ASSERT_EQ(stat(target.c_str(), &status), 0);
      EXPECT_EQ(status.st_uid, *c.fileOwner) << c.name;
      EXPECT_EQ(contents(target), "old") << c.name;
    }
  }
}

}  // namespace
}  // namespace wiretune
