// A capture library for tests: scripted adapters, open failures and read
// results.
#ifndef WIRETUNE_TESTING_FAKE_CAPTURE_LIBRARY_H_
#define WIRETUNE_TESTING_FAKE_CAPTURE_LIBRARY_H_

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "capture/capture_library.h"

namespace wiretune {

// One result of next(): a packet's bytes, or a bare result code.
struct ScriptedRead {
  ReadResult result;
  std::vector<std::uint8_t> bytes;
};

inline ScriptedRead packetRead(std::vector<std::uint8_t> bytes) {
  return {ReadResult::kPacket, std::move(bytes)};
}

class FakeCaptureLibrary : public CaptureLibrary {
  struct FirstByte : public PacketFilter {
    explicit FirstByte(std::uint8_t wanted) : byte(wanted) {}
    bool matches(const Packet& packet) const override {
      return packet.caplen > 0 && packet.data[0] == byte;
    }
    std::uint8_t byte;
  };

 public:
  // The script.
  bool listFails = false;
  std::vector<AdapterInfo> adapters = {{"eth0", "First adapter"},
                                       {"lo", std::nullopt}};
  bool openFails = false;
  std::string openFailure = "no such device";
  bool filterFails = false;
  std::vector<ScriptedRead> reads;  // after these, the end of capture
  std::string readError = "truncated dump file";
  // When set, runs once the script is read to its end (to raise an
  // interrupt, say), and the reads then time out instead of ending.
  std::function<void()> atEnd;
  // When set, runs as each filter compiles (to raise an interrupt, say);
  // false fails the compile, as an interrupt or a ceiling would.
  std::function<bool()> compiling;

  // What happened.
  std::string opened;  // "live NAME" or "file PATH"
  std::string filter;
  std::uint64_t liveBuffer = 0;
  CaptureHandle::Losses losses;
  bool closed = false;
  std::size_t readsDone = 0;

  bool checkFilter(const std::string& expression, std::string* error) override {
    filter = expression;
    if (!compiles(error)) return false;
    if (filterFails) *error = "syntax error";
    return !filterFails;
  }
  // "byte N" matches packets whose first byte is N; anything else fails.
  std::unique_ptr<PacketFilter> compileFilter(const std::string& expression,
                                              int,
                                              std::string* error) override {
    if (!compiles(error)) return nullptr;
    unsigned int byte = 0;
    if (std::sscanf(expression.c_str(), "byte %u", &byte) != 1) {
      *error = "syntax error";
      return nullptr;
    }
    return std::make_unique<FirstByte>(static_cast<std::uint8_t>(byte));
  }
  bool listAdapters(std::vector<AdapterInfo>* out,
                    std::string* error) override {
    if (listFails) {
      *error = "no permission to list";
      return false;
    }
    *out = adapters;
    return true;
  }
  std::unique_ptr<CaptureHandle> openLive(const std::string& name,
                                          std::uint64_t bufferBytes,
                                          OpenFailure* failure) override {
    liveBuffer = bufferBytes;
    return open("live " + name, failure);
  }
  std::unique_ptr<CaptureHandle> openFile(const std::string& path,
                                          OpenFailure* failure) override {
    return open("file " + path, failure);
  }

 private:
  bool compiles(std::string* error) {
    if (!compiling || compiling()) return true;
    *error = "interrupted";
    return false;
  }

  class Handle : public CaptureHandle {
   public:
    explicit Handle(FakeCaptureLibrary& library) : library_(library) {}
    ReadResult next(Packet& packet, std::uint32_t) override {
      if (library_.readsDone >= library_.reads.size()) {
        if (!library_.atEnd) return ReadResult::kEnd;
        library_.atEnd();
        return ReadResult::kTimeout;
      }
      const ScriptedRead& read = library_.reads[library_.readsDone++];
      packet.data = read.bytes.data();
      packet.caplen = static_cast<std::uint32_t>(read.bytes.size());
      packet.len = packet.caplen;
      packet.linkType = linkType();
      return read.result;
    }
    std::string lastError() override { return library_.readError; }
    bool setFilter(const std::string& expression, std::string* error) override {
      library_.filter = expression;
      if (!library_.compiles(error)) return false;
      if (library_.filterFails) *error = "syntax error";
      return !library_.filterFails;
    }
    bool mayBlock() override { return false; }
    int linkType() override { return 1; }  // Ethernet
    std::optional<double> progress() override { return std::nullopt; }
    Losses losses() override { return library_.losses; }
    void close() override { library_.closed = true; }

   private:
    FakeCaptureLibrary& library_;
  };

  std::unique_ptr<CaptureHandle> open(const std::string& what,
                                      OpenFailure* failure) {
    opened = what;
    if (openFails) {
      failure->reason = openFailure;
      failure->permission = openFailure.find("permission") != std::string::npos;
      return nullptr;
    }
    return std::make_unique<Handle>(*this);
  }
};

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_FAKE_CAPTURE_LIBRARY_H_
