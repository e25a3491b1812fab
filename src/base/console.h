#ifndef WIRETUNE_BASE_CONSOLE_H_
#define WIRETUNE_BASE_CONSOLE_H_

#include <istream>
#include <ostream>

namespace wiretune {

// The console streams: replies come from `in`, prompts, lists and the dump
// go to `out`, errors to `err`.
struct Console {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

}  // namespace wiretune

#endif  // WIRETUNE_BASE_CONSOLE_H_
