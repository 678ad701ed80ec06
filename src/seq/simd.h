// The widest vector instructions a run may use, found once at run time.
// The build itself targets baseline x86-64 (SSE2); routines for wider
// vectors are compiled beside their baseline twins with a target attribute
// and picked through level(), so that one program runs on any x86-64.
#pragma once

// Whether this build holds the vector routines at all: x86 with SSE2 (all
// of x86-64), unless the build asks for the scalar twins only.
#if defined(__SSE2__) && !defined(SEQ_SCALAR)
#define SEQ_SIMD_X86 1
#else
#define SEQ_SIMD_X86 0
#endif

// Marks a function compiled for AVX2, to be called only when level() says so.
#define SEQ_TARGET_AVX2 __attribute__((target("avx2")))

namespace simd {

// Ordered: a level allows every level below it.
enum Level { kScalar, kSse2, kAvx2 };

// What the processor (and the operating system, which must save the wider
// registers) offers, within what the build holds, and at most the limit.
Level level();

// Caps level() from now on at `most`; limit(kAvx2) lifts the cap again. For
// tests that hold each level's output against the others.
void limit(Level most);

}  // namespace simd
