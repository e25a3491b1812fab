// wiretune's OSC messages, written in OSC 1.0's encoding into a buffer the
// caller owns: the address and the type tag string as strings (NUL-ended,
// padded with NULs to a multiple of four bytes), each int32 big-endian, a
// string padded as the address is, a blob as its int32 size, its bytes and
// padding. Nothing is allocated: every message is a few stores and at most
// two copies (the voice's name, the packet's bytes).
//
//   /wiretune/note     ,iii      channel (1-16) note velocity (0: note-off)
//   /wiretune/program  ,ii       channel program
//   /wiretune/end      ,         the run ended without an error
//   /wiretune/packet   ,iiiiisii  captured length, original length,
//                                 capture time as the day since 1970-01-01
//                                 (UTC), the second of that day and the
//                                 microsecond of that second, the voice's
//                                 name, the middle byte (-1 when none),
//                                 1 when folded into its voice's next note
//                                 (no notes follow), else 0
//                      ,iiiiisiib the same and the captured bytes
//
// The time is three int32s rather than an int64 ('h') or a time tag ('t'):
// Pure Data's oscparse (0.53) refuses both, and every common receiver reads
// int32s (oscparse, sclang, Max's udpreceive). A count of seconds in an
// int32 wraps in 2038 (a time tag's, in 2036); the day does not within the
// range of any time stamp (2^63 microseconds is 106,751,991 days), and each
// of the three stays below 2^24, which Pure Data's 32-bit floats hold
// exactly.
#ifndef WIRETUNE_OUTPUT_OSC_ENCODING_H_
#define WIRETUNE_OUTPUT_OSC_ENCODING_H_

#include <cstddef>
#include <cstdint>

#include "packet/player_event.h"

namespace wiretune {

// The largest message sent: the most a UDP datagram carries over IPv4 (65,535
// bytes less the IP and UDP headers, 65,507), rounded down to OSC's multiple
// of four. IPv6 carries 20 bytes more; one bound serves both.
inline constexpr std::size_t kOscMaxMessage = 65504;

// A voice's name is cut to this many bytes (and at a NUL, which an OSC
// string cannot hold).
inline constexpr std::size_t kOscMaxVoiceName = 255;

// Each writes one message at `out` and returns its length in bytes, always a
// multiple of four.

inline constexpr std::size_t kOscNoteSize = 36;
std::size_t encodeOscNote(std::uint8_t* out, int channel, int note,
                          int velocity);
inline constexpr std::size_t kOscProgramSize = 32;
std::size_t encodeOscProgram(std::uint8_t* out, int channel, int program);
inline constexpr std::size_t kOscEndSize = 20;
std::size_t encodeOscEnd(std::uint8_t* out);

// `out` holds kOscMaxMessage bytes. With `withBytes` the captured bytes
// follow as a blob, as many as fit that bound: from 65,184 bytes (with the
// longest voice name) to 65,436 (with none); a longer packet loses its tail,
// which its captured length still tells. Lengths above 2^31 - 1 are sent as
// 2^31 - 1.
std::size_t encodeOscPacket(std::uint8_t* out, const PlayerEvent& event,
                            bool withBytes);
// What encodeOscPacket will return, without writing: the room to set aside
// for the message where it is to be written.
std::size_t oscPacketSize(const PlayerEvent& event, bool withBytes);

}  // namespace wiretune

#endif  // WIRETUNE_OUTPUT_OSC_ENCODING_H_
