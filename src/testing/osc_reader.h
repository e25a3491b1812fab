// For tests: reads the OSC messages an OscReceiver receives with liblo's own
// decoder (lo_message_deserialise, which checks every size and padding
// byte). Our OSC encoder is written by us; tests hold it to a reader we did
// not write, as they hold MIDI files to mido. The program itself uses liblo
// only to read OSC URLs (osc_output.cc); this is the one test file that
// includes it.
#ifndef WIRETUNE_TESTING_OSC_READER_H_
#define WIRETUNE_TESTING_OSC_READER_H_

#include <lo/lo.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testing/osc_receiver.h"

namespace wiretune {

struct ReceivedOsc {
  // Empty when a message arrived and liblo decoded it; the reason otherwise.
  std::string error;
  // As oscdump prints a message after its time tag: the address, the type
  // tags, each argument (strings quoted, a blob as "[N byte blob]").
  std::string text;
  std::vector<std::uint8_t> blob;  // the last blob argument's bytes
  std::size_t datagramSize = 0;
};

// The next message `receiver` receives, waiting at most two seconds for it.
inline ReceivedOsc readOsc(OscReceiver& receiver) {
  ReceivedOsc received;
  std::vector<std::uint8_t> datagram;
  if (!receiver.receive(&datagram, &received.error)) return received;
  received.datagramSize = datagram.size();
  const auto size = static_cast<ssize_t>(datagram.size());
  int result = 0;
  lo_message message = lo_message_deserialise(datagram.data(), size, &result);
  if (message == nullptr) {
    received.error = "liblo cannot decode it: error " + std::to_string(result);
    return received;
  }
  received.text = lo_get_path(datagram.data(), size);
  const char* types = lo_message_get_types(message);
  received.text += ' ';
  received.text += types;
  // liblo's arguments point into the message at OSC's four-byte
  // alignment, short of what its lo_arg union asks: read them as bytes.
  lo_arg** arguments = lo_message_get_argv(message);
  for (int i = 0; i < lo_message_get_argc(message); ++i) {
    const auto* argument = reinterpret_cast<const char*>(arguments[i]);
    std::int32_t number = 0;
    received.text += ' ';
    switch (types[i]) {
      case LO_INT32:
        std::memcpy(&number, argument, sizeof number);
        received.text += std::to_string(number);
        break;
      case LO_STRING:
        received.text += '"' + std::string(argument) + '"';
        break;
      case LO_BLOB: {
        std::memcpy(&number, argument, sizeof number);  // its size
        const char* bytes = argument + sizeof number;
        received.blob.assign(bytes, bytes + number);
        received.text += "[" + std::to_string(number) + " byte blob]";
        break;
      }
      default:
        received.text += "(type ";
        received.text += types[i];
        received.text += ')';
    }
  }
  lo_message_free(message);
  return received;
}

}  // namespace wiretune

#endif  // WIRETUNE_TESTING_OSC_READER_H_
