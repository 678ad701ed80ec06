#include "seq/simd.h"

#include <algorithm>
#include <atomic>

namespace simd {

namespace {

Level detect() {
#if SEQ_SIMD_X86
    // Also true only when the system saves the 256-bit registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? kAvx2 : kSse2;
#else
    return kScalar;
#endif
}

std::atomic<Level> cap{kAvx2};

}  // namespace

Level level() {
    static const Level found = detect();
    return std::min(found, cap.load(std::memory_order_relaxed));
}

void limit(Level most) {
    cap.store(most, std::memory_order_relaxed);
}

}  // namespace simd
