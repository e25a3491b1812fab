#include "base/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/output_failure.h"
#include "testing/scratch_directory.h"

namespace wiretune {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool writeText(AtomicFile& file, const std::string& text) {
  return file.write(text.data(), text.size());
}

void commit(AtomicFile& file) {
  std::string error;
  EXPECT_TRUE(file.commit(&error)) << error;
}

// Until the commit the file has no name (where the file system allows it,
// as the ones tests run on do), so nothing of it can be left behind.
TEST(AtomicFileTest, CommitMakesTheWholeFileAppear) {
  ScratchDirectory directory;
  const std::string target = directory.file("out.bin");
  AtomicFile file(target);
  writeText(file, "head");
  // Larger than the write buffer, so some bytes bypass it.
  const std::string body(200 * 1024, 'x');
  writeText(file, body);
  writeText(file, "tail");
  EXPECT_EQ(file.size(), 8 + body.size());
  EXPECT_THAT(directory.names(), IsEmpty());

  commit(file);
  EXPECT_EQ(contents(target), "head" + body + "tail");
  EXPECT_THAT(directory.names(), ElementsAre("out.bin"));
}

// Runs `work` in a child process and returns how it ended (waitpid's
// status). The child ends with _exit, or by a signal.
int inChild(const std::function<void()>& work) {
  const pid_t child = fork();
  if (child == 0) {
    work();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// A process killed while writing, by a signal it cannot catch or one it
// does not, leaves neither a file nor a temporary one: a new file or one
// replaced.
TEST(AtomicFileTest, AKilledWriterLeavesNothing) {
  for (const bool replacing : {false, true}) {
    for (const int signal : {SIGKILL, SIGQUIT, SIGUSR1, SIGALRM}) {
      ScratchDirectory directory;
      const std::string target = directory.file("out.bin");
      if (replacing) std::ofstream(target) << "old";
      const int status = inChild([&] {
        // No core file of the test's own to tidy up after SIGQUIT.
        const rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        AtomicFile file(target);
        const std::string body(100 * 1024, 'x');
        file.write(body.data(), body.size());
        std::raise(signal);
      });
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
      const std::vector<std::string> left =
          replacing ? std::vector<std::string>{"out.bin"}
                    : std::vector<std::string>{};
      EXPECT_EQ(directory.names(), left)
          << "signal " << signal << (replacing ? ", replacing" : "");
      if (replacing) {
        EXPECT_EQ(contents(target), "old");
      }
    }
  }
}

// Where the file system has no unnamed files, or /proc is not there to name
// one once written, the file is written under a temporary name beside the
// target instead, which a commit renames and a failure removes. (As root,
// in a mount namespace of the child's own without /proc. Only the /proc
// mount is made private before the empty one covers it: "/" may be no
// mount point at all, as in a chroot, where making it private fails.)
TEST(AtomicFileTest, WithoutUnnamedFilesATemporaryNameServes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  ScratchDirectory directory;
  const std::string target = directory.file("out.bin");
  std::ofstream(directory.file("old.bin")) << "old";
  // Each step's outcome, as the child's exit status: 0 when all went well,
  // else the number of the step that did not.
  const int status = inChild([&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/proc", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
      _exit(1);
    }
    {
      AtomicFile file(target);
      writeText(file, "new");
      const std::vector<std::string> names = directory.names();
      if (names.size() != 2 || names[1].rfind("out.bin.", 0) != 0) _exit(2);
      std::string error;
      if (!file.commit(&error) || contents(target) != "new") _exit(3);
    }
    {
      AtomicFile file(directory.file("old.bin"));
      writeText(file, "unfinished");
    }
    if (directory.names() != std::vector<std::string>{"old.bin", "out.bin"} ||
        contents(directory.file("old.bin")) != "old") {
      _exit(4);
    }
  });
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_THAT(directory.names(), ElementsAre("old.bin", "out.bin"));
}

TEST(AtomicFileTest, OverwritePatchesBytesAlreadyWritten) {
  ScratchDirectory directory;
  const std::string target = directory.file("out.bin");
  AtomicFile file(target);
  writeText(file, "size=????;data");
  file.overwrite(5, "0014", 4);
  writeText(file, "!");
  commit(file);
  EXPECT_EQ(contents(target), "size=0014;data!");
}

TEST(AtomicFileTest, WithoutCommitNothingIsLeftAndAnOldFileSurvives) {
  ScratchDirectory directory;
  const std::string target = directory.file("out.bin");
  std::ofstream(target) << "old";
  {
    AtomicFile file(target);
    writeText(file, "new but unfinished");
  }
  EXPECT_THAT(directory.names(), ElementsAre("out.bin"));
  EXPECT_EQ(contents(target), "old");
}

TEST(AtomicFileTest, CommitReplacesAnOldFile) {
  ScratchDirectory directory;
  const std::string target = directory.file("out.bin");
  std::ofstream(target) << "old contents";
  AtomicFile file(target);
  writeText(file, "new");
  commit(file);
  commit(file);  // A second commit has nothing left to do.
  EXPECT_EQ(contents(target), "new");
}

TEST(AtomicFileTest, UncreatableFileNamesThePathAndTheReason) {
  ScratchDirectory directory;
  const std::string target = directory.file("missing/out.bin");
  try {
    AtomicFile file(target);
    FAIL() << "expected OutputError";
  } catch (const OutputError& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot create " + target + ": No such file or directory");
  }
}

TEST(AtomicFileTest, DevicesAndPipesAreRefusedNotReplaced) {
  ScratchDirectory directory;
  const std::string fifo = directory.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& target : {std::string("/dev/null"), fifo}) {
    EXPECT_THROW(AtomicFile file(target), OutputError) << target;
  }
  struct stat status;
  ASSERT_EQ(stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
}

TEST(AtomicFileTest, FailedRenameLeavesNothingBehindAndKeepsFailing) {
  ScratchDirectory directory;
  // A directory cannot be replaced by a file; this one appears while the
  // file is being written.
  const std::string target = directory.file("taken");
  AtomicFile file(target);
  std::filesystem::create_directory(target);
  writeText(file, "data");
  const std::string expected = "cannot save " + target + ": Is a directory";
  std::string error;
  EXPECT_FALSE(file.commit(&error));
  EXPECT_EQ(error, expected);
  EXPECT_THAT(directory.names(), ElementsAre("taken"));
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_FALSE(writeText(file, "more"));
  error.clear();
  EXPECT_FALSE(file.commit(&error));
  EXPECT_EQ(error, expected);
}

TEST(AtomicFileTest, ALinkIsWrittenThroughAndStays) {
  ScratchDirectory directory;
  std::filesystem::create_directory(directory.file("real"));
  const std::string real = directory.file("real/real.mid");
  std::ofstream(real) << "old";
  struct Case {
    const char* link;
    std::string to;
  };
  // Absolute, relative, a chain of two, and one whose file is yet to be.
  const Case cases[] = {
      {"absolute.mid", real},
      {"relative.mid", "real/real.mid"},
      {"chain.mid", "absolute.mid"},
      {"dangling.mid", "real/new.mid"},
  };
  for (const Case& c : cases) {
    const std::string link = directory.file(c.link);
    std::filesystem::create_symlink(c.to, link);
    AtomicFile file(link);
    writeText(file, c.link);
    commit(file);
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.link;
    EXPECT_EQ(contents(link), c.link);
  }
  EXPECT_EQ(contents(real), "chain.mid");
  EXPECT_EQ(contents(directory.file("real/new.mid")), "dangling.mid");
  EXPECT_THAT(directory.names(),
              ElementsAre("absolute.mid", "chain.mid", "dangling.mid", "real",
                          "relative.mid"));
}

TEST(AtomicFileTest, AReplacedFileKeepsItsModeAndOwner) {
  ScratchDirectory directory;
  const std::string target = directory.file("kept.mid");
  std::ofstream(target) << "old";
  ASSERT_EQ(chmod(target.c_str(), 0440), 0);
  // As root the owner can be given back too; as anyone else it is ours.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
  }
  AtomicFile file(target);
  writeText(file, "new");
  commit(file);
  struct stat status;
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0440u);
  EXPECT_EQ(status.st_uid, root ? 65534u : geteuid());
  EXPECT_EQ(contents(target), "new");
}

TEST(AtomicFileTest, SameFileSeesThroughLinksAndNames) {
  ScratchDirectory directory;
  const std::string existing = directory.file("a.pcap");
  std::ofstream(existing) << "capture";
  std::filesystem::create_symlink("a.pcap", directory.file("link.pcap"));
  std::filesystem::create_hard_link(existing, directory.file("hard.pcap"));
  const std::string fresh = directory.file("out.mid");
  EXPECT_TRUE(sameFile(existing, directory.file("link.pcap")));
  EXPECT_TRUE(sameFile(existing, directory.file("hard.pcap")));
  EXPECT_TRUE(sameFile(fresh, directory.file("./out.mid")));
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(directory.file(""));
  EXPECT_TRUE(sameFile("out.mid", "./out.mid"));
  EXPECT_TRUE(sameFile("link.pcap", directory.file("a.pcap")));
  std::filesystem::current_path(here);
  EXPECT_FALSE(sameFile(existing, fresh));
  EXPECT_FALSE(sameFile(fresh, directory.file("other.mid")));
}

}  // namespace
}  // namespace wiretune
