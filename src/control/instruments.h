#ifndef WIRETUNE_CONTROL_INSTRUMENTS_H_
#define WIRETUNE_CONTROL_INSTRUMENTS_H_

#include <optional>
#include <string>

namespace wiretune {

// The 64-line list of the 128 instruments that the instrument prompt offers,
// two to a line, exactly as printed.
const std::string& instrumentListText();

// The name the list shows for a program number (0-127).
const char* instrumentName(int program);

// The program (0-127) of the instrument named `wanted`, case and spacing
// aside: by its name in the list or its General MIDI name, whole or a part
// of one that fits a single instrument (a whole name wins over parts).
// Empty, with the error said (the candidates, when several fit).
std::optional<int> findInstrument(const std::string& wanted,
                                  std::string* error);

}  // namespace wiretune

#endif  // WIRETUNE_CONTROL_INSTRUMENTS_H_
