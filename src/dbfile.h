// The database file as the retrieval and the lazy search read it: positioned
// block reads that never disturb the stdio stream sharing the descriptor,
// line ends, header lines, and the checks a file must pass to be read at all.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace seqdb {

// "No end known": larger than any file offset.
constexpr int64_t kNoEnd = INT64_MAX;
// Cap on one read; longer stretches are streamed.
constexpr size_t kMaxRead = 1024 * 1024;
// Window sizes: the lazy search reads large blocks and scans them with
// memchr; a retrieval reads little more than its range.
constexpr size_t kScanBlock = 256 * 1024;
constexpr size_t kFetchBlock = 1024;
// Sequences whose layout and header a run keeps at most; the cache starts
// over when it is full.
constexpr size_t kMaxCachedSequences = 65536;

// A buffer of file bytes filled by pread, so that reads never disturb the
// position of the stdio stream that shares the descriptor.
class Window {
public:
    explicit Window(size_t block) : block_(block) {}

    void attach(int fd) {
        fd_ = fd;
        off_ = 0;
        len_ = 0;
        eof_ = false;
    }

    // The byte at pos and `avail` buffered bytes from there on: at least
    // min(want, kMaxRead) unless the file ends first; avail is 0 (and the
    // result null) at or beyond the end. A refill also reads up to `before`
    // bytes ahead of pos and `after` bytes beyond what is wanted, so that
    // nearby requests are served from the buffer.
    const char* at(int64_t pos, size_t want, size_t& avail, size_t before = 0,
                   size_t after = 0) {
        // The buffer serves most calls: that test stays inline.
        if (fd_ >= 0 && pos >= off_ && pos < off_ + static_cast<int64_t>(len_)) {
            const size_t have = static_cast<size_t>(off_ + static_cast<int64_t>(len_) - pos);
            if (eof_ || have >= std::min(std::max<size_t>(want, 1), kMaxRead)) {
                avail = have;
                return buf_.data() + (pos - off_);
            }
        }
        return fill(pos, want, avail, before, after);
    }

    // The byte at pos, or -1 at the end of the file.
    int byteAt(int64_t pos) {
        size_t avail;
        const char* p = at(pos, 1, avail);
        return avail ? static_cast<unsigned char>(*p) : -1;
    }

private:
    const char* fill(int64_t pos, size_t want, size_t& avail, size_t before, size_t after);

    int fd_ = -1;
    std::vector<char> buf_;
    int64_t off_ = 0;
    size_t len_ = 0;
    bool eof_ = false;
    size_t block_;
};

// Offset of the first line feed at or after pos; the end of the file (with
// nl false) when there is none.
int64_t findLineEnd(Window& W, int64_t pos, bool& nl);

// Offset of the first line at or after pos (a line start) that begins with
// '>' or ';'; -1 at the end of the file, with pos then at that end.
int64_t nextHeaderLine(Window& W, int64_t& pos);

struct Header {
    bool isHeader = false;  // a '>' line or a block of ';' lines starts at the offset
    std::string name;       // empty for a header without a name
    int64_t next = 0;       // first byte after the line that carries the name
};

// Reads the header that starts at h, by the grammar of text::readHeader.
Header parseHeader(Window& W, int64_t h);

// Opens path for reading only when it is a regular file: a FIFO must not
// block the run or lose its writer's bytes to a probe, and a device or a
// directory holds no sequence text. `why` says what was wrong.
FILE* openRegular(const char* path, const char*& why);

// The compression format whose magic number starts the file, or null.
const char* compressionOf(int fd);

}  // namespace seqdb
