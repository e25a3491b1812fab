// The fuzz targets' assertion: a failed check reports itself and aborts, so
// libFuzzer keeps the input, whatever NDEBUG says.
#ifndef WIRETUNE_FUZZ_CHECK_H_
#define WIRETUNE_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define WIRETUNE_FUZZ_CHECK(condition)                                      \
  do {                                                                      \
    if (!(condition)) {                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #condition);                                             \
      std::abort();                                                         \
    }                                                                       \
  } while (false)

#endif  // WIRETUNE_FUZZ_CHECK_H_
