#ifndef WIRETUNE_CONTROL_INSTRUMENTS_H_
#define WIRETUNE_CONTROL_INSTRUMENTS_H_

#include <string>

namespace wiretune {

// The 64-line list of the 128 instruments that the instrument prompt offers,
// two to a line, exactly as printed.
const std::string& instrumentListText();

}  // namespace wiretune

#endif  // WIRETUNE_CONTROL_INSTRUMENTS_H_
