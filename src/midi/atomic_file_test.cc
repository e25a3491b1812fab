/*
 * Checks AtomicFile in a real scratch directory, by the names found there and the bytes read back.
 * Tests of a finished file write through writeText() and end with commit(). The others leave out
 * the commit, make it fail, or give the constructor a target it must refuse.
 */
#include "midi/atomic_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "midi/midi_sink.h"
#include "testing/scratch_directory.h"

namespace wiretune {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// just like an empty file.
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

TEST(AtomicFileTest, CommitMakesTheWholeFileAppear) {
  ScratchDirectory directory;
  const std::string target = directory.file("out.bin");
  AtomicFile file(target);
  writeText(file, "head");
  // Larger than the write buffer, so some bytes bypass it.
  const std::string body(200 * 1024, 'x');
  writeText(file, body);
  writeText(file, "tail");
  // Four bytes of head and four of tail around 204800 of body make 204808, counted before the
  // commit.
  EXPECT_EQ(file.size(), 8 + body.size());
  // Until the commit the only entry is the temporary, whose name begins with the target's and a
  // dot.
  EXPECT_THAT(directory.names(), ElementsAre(StartsWith("out.bin.")));

  commit(file);
  EXPECT_EQ(contents(target), "head" + body + "tail");
  EXPECT_THAT(directory.names(), ElementsAre("out.bin"));
}

TEST(AtomicFileTest, OverwritePatchesBytesAlreadyWritten) {
  ScratchDirectory directory;
  const std::string target = directory.file("out.bin");
  AtomicFile file(target);
  writeText(file, "size=????;data");
  // Offset 5 is the first question mark, just past the five bytes of "size=". The text is 14 bytes
  // long, and the "!" written next must land at offset 14, so a patch may not move the place where
  // writes append.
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
    // The inner scope runs the destructor, with no commit made, before the directory is checked.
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
  // A rename over the device would have left a regular file in its place, so its type is checked
  // as well as the exception.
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
  // Made after the constructor has accepted the free name, so that the rename is the step that
  // fails.
  std::filesystem::create_directory(target);
  writeText(file, "data");
  const std::string expected = "cannot save " + target + ": Is a directory";
  std::string error;
  EXPECT_FALSE(file.commit(&error));
  EXPECT_EQ(error, expected);
  EXPECT_THAT(directory.names(), ElementsAre("taken"));
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_FALSE(writeText(file, "more"));
  // Cleared so that the second commit has to supply the same text itself.
  error.clear();
  EXPECT_FALSE(file.commit(&error));
  EXPECT_EQ(error, expected);
}

}  // namespace
}  // namespace wiretune
