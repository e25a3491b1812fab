// Secrets drawn from the system's random source (getrandom(2)), for what
// must not be guessed: the token that lets a browser read a run.
#ifndef WIRETUNE_BASE_RANDOM_BYTES_H_
#define WIRETUNE_BASE_RANDOM_BYTES_H_

#include <cstddef>
#include <string>

namespace wiretune {

// Fills `size` bytes at `out`, waiting for the system's pool to be ready
// if it is not yet. False with the reason when the system gives none: no
// weaker source stands in for it.
bool randomBytes(unsigned char* out, std::size_t size, std::string* error);

}  // namespace wiretune

#endif  // WIRETUNE_BASE_RANDOM_BYTES_H_
