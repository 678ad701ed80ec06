// The re-flow of seqrecast's sequence text: letters and gaps kept
// (upper-cased when asked), the rest dropped, lineLen of them to a line.
// The scan has a scalar form and a vector one, for SSE2 and for AVX2, the
// run's simd::level() picking one; -DSEQ_SCALAR=ON builds the scalar one
// only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/blockio.h"
#include "recast/recast.h"
#include "seq/simd.h"

namespace recast {

class Reflow {
public:
    Reflow(const Settings& settings, blockio::Output& out);

    // Converts the sequence text in [p, e) and returns where it stopped: e,
    // or the first byte of a header line (header set then). atLineStart is
    // set when [p, e) ends right after a line break, where the next byte
    // may start a header line. Loads reach up to a vector past e (into the
    // input's slack).
    const char* scan(const char* p, const char* e, bool& atLineStart, bool& header);

    // Ends the body before a header, when it holds letters.
    void endBody() {
        if (iCnt_ != 0)
            out_.put('\n');
        iCnt_ = 0;
    }

private:
    static constexpr int kByteValues = 256;

#if SEQ_SIMD_X86
    template <class V>
    const char* scanVector(const char* p, const char* e, bool& atLineStart, bool& header);
    __attribute__((target("avx2"), flatten)) const char* scanAvx2(const char* p, const char* e,
                                                                  bool& atLineStart, bool& header);
#endif
    const char* scanScalar(const char* p, const char* e, bool& atLineStart, bool& header);
    const char* plainEnd(const char* p, const char* e) const;
    void copyLetters(const char* p, size_t n);
    static size_t roomFor(size_t n);
    const char* filterRun(const char* p, const char* e);

    blockio::Output& out_;
    const int64_t lineLen_;
    const bool toUpper_;
    const bool noN_;
    const simd::Level level_;
    char keep_[kByteValues];
    int64_t iCnt_ = 0;  // characters on the current output line
};

}  // namespace recast
