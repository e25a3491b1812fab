// Text that came from the user or a file (a voice's name, a capture filter,
// a path), made safe to show on a terminal. Written raw, a control character
// could move the cursor, clear the screen or colour what follows, and a
// byte that is no part of a UTF-8 character could start one of the
// terminal's own sequences: each such byte is written as \xNN instead (the
// C0 controls, DEL, the C1 controls U+0080-U+009F as UTF-8 writes them, and
// malformed bytes). Every other UTF-8 character passes as it is.
#ifndef WIRETUNE_BASE_TERMINAL_TEXT_H_
#define WIRETUNE_BASE_TERMINAL_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace wiretune {

// Writes `text` as it is shown into `out`, as much as `room` holds without
// cutting a character or an escape; answers how many bytes it wrote.
// Allocates nothing.
std::size_t writeTerminalText(std::string_view text, char* out,
                              std::size_t room);

// `text` as it is shown; with `lines`, a newline stays one, for a message
// of several lines (the names in it escaped already).
std::string terminalText(std::string_view text, bool lines = false);

// Text the user gave (a name, a filter) as a message shows it: as
// terminalText shows it, newlines too, and when longer than `longest`
// bytes, only its start, up to a whole character, followed by "..." (a
// filter of thousands of terms is named by its first few).
std::string excerpt(std::string_view text, std::size_t longest = 80);

}  // namespace wiretune

#endif  // WIRETUNE_BASE_TERMINAL_TEXT_H_
