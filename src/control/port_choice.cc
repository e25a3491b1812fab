/*
 * Turns what a user typed into an index in a list of port names, or into an error text that ends
 * with the list. Digits are tried as an index, other text first as a whole name and then as a part
 * of one.
 */
#include "control/port_choice.h"

#include <algorithm>
#include <cctype>

namespace wiretune {

std::string portListText(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += std::to_string(i) + ": " + names[i] + "\n";
  }
  return text;
}

std::optional<unsigned int> choosePort(const std::string& wanted,
                                       const std::vector<std::string>& names,
                                       std::string* error) {
  const auto listing = [&names] {
    if (names.empty()) return std::string(" (there are no output ports)");
    std::string text = "; the output ports are:\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
      text += "  " + std::to_string(i) + ": " + names[i] + "\n";
    }
    // Drops the last newline, so the message ends with the last port's name.
    text.pop_back();
    return text;
  };
  const bool isNumber =
      !wanted.empty() && std::all_of(wanted.begin(), wanted.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
      });
  // Text made of digits alone never reaches the name search below, even if a port's name contains
  // it.
  if (isNumber) {
    // Eighteen digits fit the type, so stoull can't throw; the size check then refuses longer
    // input, whose cut-off start could pass as an index.
    const unsigned long long number = std::stoull(wanted.substr(0, 18));
    if (wanted.size() <= 18 && number < names.size()) {
      return static_cast<unsigned int>(number);
    }
    *error = "there is no MIDI output port " + wanted + listing();
    return std::nullopt;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == wanted) return static_cast<unsigned int>(i);
  }
  // Collects the matches instead of stopping at the first, so that an ambiguous part is refused.
  std::vector<unsigned int> matches;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].find(wanted) != std::string::npos) {
      matches.push_back(static_cast<unsigned int>(i));
    }
  }
  if (matches.size() == 1) return matches[0];
  *error = (matches.empty() ? "no MIDI output port is named like '"
                            : "several MIDI output ports are named like '") +
           wanted + "'" + listing();
  return std::nullopt;
}

bool isPassThroughPort(const std::string& name) {
  return name.find("Through") != std::string::npos;
}

}  // namespace wiretune
