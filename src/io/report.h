// The one way the programs and the library say something to the user: every
// message goes to the standard error stream through here, as the bytes it
// is given. The stream is unbuffered, so messages keep their order with each
// other and with the output whatever unit writes them.
#pragma once

#include <string_view>

namespace report {

// Writes the text as it is.
void text(std::string_view s);

// Writes the text printf makes of fmt and its arguments.
void format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace report
