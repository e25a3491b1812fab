#ifndef WIRETUNE_CONTROL_PORT_CHOICE_H_
#define WIRETUNE_CONTROL_PORT_CHOICE_H_

#include <optional>
#include <string>
#include <vector>

namespace wiretune {

// Finds the port `wanted` names among `names`: a number counts from 0; an
// exact name wins over a part of a name, which must fit one port only.
// Empty, with `error` saying why (and listing the ports), otherwise.
std::optional<unsigned int> choosePort(const std::string& wanted,
                                       const std::vector<std::string>& names,
                                       std::string* error);

// The ports, one a line, numbered from 0, as --list-ports prints them.
std::string portListText(const std::vector<std::string>& names);

// Ports that only pass messages on (ALSA's "Midi Through") make no sound.
bool isPassThroughPort(const std::string& name);

}  // namespace wiretune

#endif  // WIRETUNE_CONTROL_PORT_CHOICE_H_
