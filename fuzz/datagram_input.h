// The input layout of the fuzz targets that read datagrams one after
// another (sFlow, NetFlow and IPFIX): each datagram after its length in 2
// bytes, big-endian; a length past the end of the input takes what is left.
// Each datagram comes as an exactly sized heap copy, so that
// AddressSanitizer reports any read past its end.
#ifndef WIRETUNE_FUZZ_DATAGRAM_INPUT_H_
#define WIRETUNE_FUZZ_DATAGRAM_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace wiretune {

class FuzzDatagrams {
 public:
  FuzzDatagrams(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}

  // The next datagram's bytes and length; false once the input is over.
  bool next(std::unique_ptr<std::uint8_t[]>* datagram, std::size_t* length) {
    if (at_ + 2 > size_) return false;
    std::size_t bytes = std::size_t{data_[at_]} << 8 | data_[at_ + 1];
    at_ += 2;
    if (bytes > size_ - at_) bytes = size_ - at_;
    datagram->reset(new std::uint8_t[bytes]);
    if (bytes > 0) std::memcpy(datagram->get(), data_ + at_, bytes);
    at_ += bytes;
    *length = bytes;
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace wiretune

#endif  // WIRETUNE_FUZZ_DATAGRAM_INPUT_H_
