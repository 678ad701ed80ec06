// Saturating 64-bit arithmetic for coordinates: an absurd input must give an
// absurd (and refused) coordinate at the limit, never one wrapped round to
// the other sign.
#pragma once

#include <cstdint>

inline int64_t addSat(int64_t x, int64_t y) {
    int64_t r;
    if (__builtin_add_overflow(x, y, &r))
        return y > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

inline int64_t subSat(int64_t x, int64_t y) {
    int64_t r;
    if (__builtin_sub_overflow(x, y, &r))
        return y < 0 ? INT64_MAX : INT64_MIN;
    return r;
}
