// The scan of an argument vector for an option and its value, shared by the
// argument map and the options that may be repeated.
#pragma once

#include <cstring>

#include "io/report.h"

namespace argscan {

// Removes count arguments at pos, moving the rest (and the null end) up.
inline void removeArgs(char** pos, int count) {
    char** src = pos + count;
    while ((*pos++ = *src++) != nullptr) {
    }
}

// Takes every "NAME VALUE" and "NAMEVALUE" from p on out of the vector,
// handing each value to take in order. False after "Bad argument to NAME
// option" when the last one has no value.
template <class Take>
bool takeValues(char** p, const char* name, Take take) {
    const size_t len = std::strlen(name);
    while (*p) {
        if (std::strncmp(*p, name, len) != 0) {
            ++p;
        } else if ((*p)[len] != '\0') {
            take(*p + len);
            removeArgs(p, 1);
        } else if (!p[1]) {
            report::format("Bad argument to %s option\n", name);
            return false;
        } else {
            take(p[1]);
            removeArgs(p, 2);
        }
    }
    return true;
}

}  // namespace argscan
