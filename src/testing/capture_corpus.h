// The real-world corpus of captures (hundreds of protocols and link types,
// damaged and fuzzed packets among them), read packet by packet through
// the real capture library, for tests of whatever looks at packets.
#ifndef WIRETUNE_TESTING_CAPTURE_CORPUS_H_
#define WIRETUNE_TESTING_CAPTURE_CORPUS_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "capture/capture_library.h"
#include "capture/pcap/pcap_library.h"
#include "packet/packet.h"

namespace wiretune {

// Where the corpus is; the test binary is built knowing it. This project's
// machines keep 830 captures of tcpdump's test suite beside the tree;
// elsewhere scripts/fetch-captures takes Debian 12's tcpdump source
// package's 667.
inline std::filesystem::path captureCorpus() { return WIRETUNE_CAPTURES_DIR; }

// The fewest captures either corpus holds: a test that read fewer read
// only part of it.
inline constexpr std::size_t kFewestCorpusFiles = 667;

// How many captures the corpus holds: its files but the licence.
inline std::size_t corpusFileCount() {
  std::size_t count = 0;
  for (const std::filesystem::directory_entry& entry :
       std::filesystem::directory_iterator(captureCorpus())) {
    count += entry.path().filename() != "LICENSE";
  }
  return count;
}

// Calls `each` with every packet of the capture at `path` and its link
// type, in order, until it returns false. False, failing the test, when
// the file cannot be opened.
inline bool forEachPacketIn(
    const std::filesystem::path& path,
    const std::function<bool(int linkType, const Packet& packet)>& each) {
  PcapLibrary library;
  OpenFailure failure;
  const std::unique_ptr<CaptureHandle> handle =
      library.openFile(path.string(), &failure);
  EXPECT_NE(handle, nullptr) << path << ": " << failure.reason;
  if (!handle) return false;
  Packet packet;
  while (handle->next(packet, kWaitForever) == ReadResult::kPacket) {
    if (!each(packet.linkType, packet)) break;
  }
  return true;
}

// Calls `each` with every packet of every corpus file, in the files'
// order, with the file's name and link type. Returns how many files were
// read; a file that cannot be opened fails the test.
inline std::size_t forEachCorpusPacket(
    const std::function<void(const std::string& name, int linkType,
                             const Packet& packet)>& each) {
  namespace fs = std::filesystem;
  std::size_t files = 0;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(captureCorpus())) {
    const std::string name = entry.path().filename().string();
    if (name == "LICENSE") continue;
    files +=
        forEachPacketIn(entry.path(), [&](int linkType, const Packet& packet) {
          each(name, linkType, packet);
          return true;
        });
  }
  return files;
}

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_CAPTURE_CORPUS_H_
