/*
 * Streams samples into an atomic file behind a header whose sizes are filled in last. The
 * constructor writes the header, writeFrames() converts samples to bytes and counts the frames,
 * and commit() patches both size fields from that count before the file takes its name. Going over
 * the size limit is remembered in tooLong_, which blocks further writes and the commit.
 */
#include "output/wav_writer.h"

#include <algorithm>

#include "base/output_failure.h"

namespace wiretune {
namespace {

constexpr std::uint32_t kHeaderBytes = 44;
constexpr std::uint64_t kRiffSizeOffset = 4;
constexpr std::uint64_t kDataSizeOffset = 40;
constexpr std::uint16_t kBytesPerSample = 2;
// The RIFF size counts everything after its own field, header included.
constexpr std::uint64_t kLargestData = 0xFFFFFFFFu - (kHeaderBytes - 8);

void putLittleEndian16(unsigned char* out, std::uint16_t value) {
  out[0] = static_cast<unsigned char>(value);
  out[1] = static_cast<unsigned char>(value >> 8);
}

void putLittleEndian32(unsigned char* out, std::uint32_t value) {
  out[0] = static_cast<unsigned char>(value);
  out[1] = static_cast<unsigned char>(value >> 8);
  out[2] = static_cast<unsigned char>(value >> 16);
  out[3] = static_cast<unsigned char>(value >> 24);
}

}  // namespace

WavWriter::WavWriter(const std::string& path, int sampleRate, int channels)
    : file_(path), channels_(channels) {
  // For 44.1 kHz stereo this is 4 bytes a frame, which makes 176400 bytes a second below.
  const auto blockAlign =
      static_cast<std::uint16_t>(channels * kBytesPerSample);
  // Bytes not listed start as zero, which keeps both size fields at zero until commit().
  unsigned char header[kHeaderBytes] = {'R', 'I', 'F', 'F', 0,   0,   0,   0,
                                        'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
  putLittleEndian32(header + 16, 16);  // size of the fmt chunk
  putLittleEndian16(header + 20, 1);   // PCM
  putLittleEndian16(header + 22, static_cast<std::uint16_t>(channels));
  putLittleEndian32(header + 24, static_cast<std::uint32_t>(sampleRate));
  putLittleEndian32(header + 28,
                    static_cast<std::uint32_t>(sampleRate) * blockAlign);
  putLittleEndian16(header + 32, blockAlign);
  putLittleEndian16(header + 34, 8 * kBytesPerSample);
  std::copy_n("data", 4, header + 36);
  file_.write(header, sizeof header);
}

bool WavWriter::writeFrames(const std::int16_t* samples, std::size_t frames) {
  if (!failure().empty()) return false;
  const std::uint64_t bytesPerFrame = channels_ * kBytesPerSample;
  // Checked before a byte is written, so a refused call adds nothing to the file. In stereo the
  // limit is 1073741814 frames.
  if ((framesWritten_ + frames) * bytesPerFrame > kLargestData) {
    tooLong_ = "cannot write " + path() + ": longer than a WAV file can hold";
    return false;
  }
  // Little endian whatever the machine, a chunk at a time.
  unsigned char bytes[4096];
  std::size_t remaining = frames * channels_;
  while (remaining > 0) {
    // At most 2048 samples, two bytes each.
    const std::size_t count = std::min(remaining, sizeof bytes / 2);
    for (std::size_t i = 0; i < count; ++i) {
      putLittleEndian16(bytes + 2 * i, static_cast<std::uint16_t>(samples[i]));
    }
    if (!file_.write(bytes, 2 * count)) return false;
    samples += count;
    remaining -= count;
  }
  // Reached only when every chunk was accepted, so the count leaves out a call that failed.
  framesWritten_ += frames;
  return true;
}

std::uint64_t WavWriter::mostFrames() const {
  return kLargestData /
         (static_cast<std::uint64_t>(channels_) * kBytesPerSample);
}

bool WavWriter::commit(std::string* error) {
  if (!tooLong_.empty()) {
    *error = tooLong_;
    return false;
  }
  // Fits 32 bits because writeFrames() keeps the data within kLargestData. One stereo frame gives
  // 4 here and 40 in the RIFF size.
  const auto dataBytes =
      static_cast<std::uint32_t>(framesWritten_ * channels_ * kBytesPerSample);
  unsigned char size[4];
  putLittleEndian32(size, dataBytes + kHeaderBytes - 8);
  file_.overwrite(kRiffSizeOffset, size, sizeof size);
  putLittleEndian32(size, dataBytes);
  file_.overwrite(kDataSizeOffset, size, sizeof size);
  return file_.commit(error);
}

}  // namespace wiretune
