// A stream buffer as a block input's source, for tests and fuzz targets that
// feed text from a std::stringstream: read as far as it holds bytes already
// (or one underflow brings); and a stream buffer that takes nothing, as a
// block output's sink that fails.
#pragma once

#include <algorithm>
#include <ios>
#include <streambuf>

#include "io/blockio.h"

namespace testutil {

class StreambufSource : public blockio::Source {
public:
    // The stream buffer stays the caller's.
    explicit StreambufSource(std::streambuf* sb) : sb_(sb) {}
    long read(char* p, size_t n) override {
        if (sb_->sgetc() == std::streambuf::traits_type::eof())
            return 0;
        // What the buffer holds now; a buffer that tells nothing gives a byte.
        const std::streamsize held = std::max<std::streamsize>(sb_->in_avail(), 1);
        const auto want = std::min(static_cast<std::streamsize>(n), held);
        return static_cast<long>(sb_->sgetn(p, want));
    }

private:
    std::streambuf* sb_;
};

// Accepts nothing: every write fails.
class FullSink : public std::streambuf {
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

}  // namespace testutil
