#include "midi/message_stream.h"

#include "midi/midi_decoder.h"

namespace wiretune {

bool openOutputPort(MidiPort& port, std::ostream& out, unsigned int number,
                    std::string* error) {
  out << '\n';
  return port.open(number, error);
}

void playStartupCue(MidiSink& output, MidiMessage& message, int instrument,
                    Clock& clock) {
  const auto program = static_cast<unsigned char>(instrument);
  message.push_back(0xC0);
  message.push_back(program);
  output.send(message);

  // The controller number is the program number itself, value 100.
  message[0] = 0xB0;
  message[1] = program;
  message.push_back(0x64);
  output.send(message);
  // For three programs that presses a pedal (sustain, sostenuto, hold),
  // which would hold every note of the run after its note-off: let it go.
  if (program == 64 || program == 66 || program == 69) {
    message[2] = 0x00;
    output.send(message);
  }

  constexpr int kHighNote = 64;  // E above middle C
  constexpr int kLowNote = 60;   // middle C
  constexpr int kFullVelocity = 127;
  for (int i = 0; i < 3; ++i) {
    sendNoteOn(output, message, kHighNote, kFullVelocity);
    clock.pause(250);
    sendNoteOff(output, message, kHighNote);
    clock.pause(100);
  }
  sendNoteOn(output, message, kLowNote, kFullVelocity);
  clock.pause(1000);
  sendNoteOff(output, message, kLowNote);
}

void sendProgramChange(MidiSink& output, MidiMessage& message, int channel,
                       int program) {
  message.resize(2);
  message[0] = static_cast<unsigned char>(0xC0 | (channel & 0x0F));
  message[1] = static_cast<unsigned char>(program);
  output.send(message);
}

void sendController(MidiSink& output, MidiMessage& message, int channel,
                    int controller, int value) {
  message.resize(3);
  message[0] = static_cast<unsigned char>(0xB0 | (channel & 0x0F));
  message[1] = static_cast<unsigned char>(controller & 0x7F);
  message[2] = static_cast<unsigned char>(value & 0x7F);
  output.send(message);
}

void sendClosingSysex(MidiSink& output, MidiMessage& message) {
  // Bytes 0-2 in place, then three appended, as the buffer has always grown.
  message.resize(3);
  for (std::size_t i = 0; i < 3; ++i) message[i] = kClosingSysex[i];
  for (std::size_t i = 3; i < sizeof kClosingSysex; ++i) {
    message.push_back(kClosingSysex[i]);
  }
  output.send(message);
}

}  // namespace wiretune
