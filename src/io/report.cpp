#include "io/report.h"

#include <cstdarg>
#include <cstdio>

namespace report {

void text(std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), stderr);
}

void format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
}

}  // namespace report
