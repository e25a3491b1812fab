// One timeline shared by the test fakes, so a test can check the order in
// which output text, MIDI messages and pauses happened.
#ifndef WIRETUNE_TESTING_EVENT_LOG_H_
#define WIRETUNE_TESTING_EVENT_LOG_H_

#include <cstdio>
#include <streambuf>
#include <string>
#include <vector>

namespace wiretune {

using EventLog = std::vector<std::string>;

inline std::string hexBytes(const unsigned char* bytes, std::size_t count) {
  std::string text;
  char digits[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    if (i) text += ' ';
    text += digits;
  }
  return text;
}

// A stream buffer that records what reaches the stream each time it is
// flushed or written through, as "out <text>" events.
class LoggingStreamBuf : public std::streambuf {
 public:
  explicit LoggingStreamBuf(EventLog& log) : log_(log) {}
  std::string all;

 protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    log_.push_back("out " + std::string(text, count));
    all.append(text, count);
    return count;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) {
      char ch = static_cast<char>(c);
      xsputn(&ch, 1);
    }
    return c;
  }

 private:
  EventLog& log_;
};

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_EVENT_LOG_H_
