// The database file as the retrieval and the lazy search read it: positioned
// block reads that never disturb the stdio stream sharing the descriptor,
// line ends, header lines, and the checks a file must pass to be read at all.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "io/readerror.h"

namespace seqdb {

// "No end known": larger than any file offset.
constexpr int64_t kNoEnd = INT64_MAX;
// Cap on one read; longer stretches are streamed.
constexpr size_t kMaxRead = 1024 * 1024;
// Window sizes: the lazy search reads large blocks and scans them with
// memchr; a retrieval reads little more than its range.
constexpr size_t kScanBlock = 256 * 1024;
constexpr size_t kFetchBlock = 256;
// Sequences whose layout and header a run keeps at most; the cache starts
// over when it is full.
constexpr size_t kMaxCachedSequences = 65536;

// The text of a sequence file, read at any offset: the file's own bytes, or
// the text a compressed file holds (offsets then count inflated bytes).
class Source {
public:
    virtual ~Source() = default;
    // Up to n bytes from pos on into buf: how many, 0 at the end of the text,
    // -1 when the file cannot be read. May throw ReadError.
    virtual ssize_t readAt(char* buf, size_t n, int64_t pos) = 0;
    // How much a sequential scan should ask for at once.
    virtual size_t scanBlock() const { return kScanBlock; }
    // Bytes [first, last) will be read soon, after those announced before:
    // a source that reads ahead reads them together, starts on them on
    // another thread, or has their memory fetched early. A hint.
    virtual void prefetch(int64_t /*first*/, int64_t /*last*/) {}
    // True when prefetch() is used.
    virtual bool readsAhead() const { return false; }
};

class ReadAhead;
class MappedFile;

// A plain file, never moving the position of the stdio stream that shares
// the descriptor. A regular file is read by copying out of a shared mapping
// (lazy faults: cheaper than a pread a read); a file cut short while it is
// mapped is read with pread from then on, so that what the run sees is what
// pread would give. Announced stretches of a mapped file are asked of the
// memory caches ahead of their copy. Where the file cannot be mapped it is
// read with pread, announced stretches read together when the first of them
// is needed.
class FileSource : public Source {
public:
    explicit FileSource(int fd);
    ~FileSource() override;
    ssize_t readAt(char* buf, size_t n, int64_t pos) override;
    void prefetch(int64_t first, int64_t last) override;
    // A mapped file larger than the processor's caches has its rows' bytes
    // asked for ahead; a smaller one stays in them, and the rows read
    // ahead would cost more than they save.
    bool readsAhead() const override { return ahead_ != nullptr || (map_ && !cacheSized_); }

    // False: no file is mapped, so that the pread path stays tested.
    static void allowMapping(bool allow);
    bool mapped() const { return map_ != nullptr; }

private:
    // Copies out of the mapping: bytes copied, or -1 when pread must serve
    // the read (the mapping is then dropped).
    ssize_t copyMapped(char* buf, size_t n, int64_t pos);

    int fd_;
    std::shared_ptr<const MappedFile> map_;
    bool cacheSized_ = false;  // mapped, and small enough to stay in the caches
    std::unique_ptr<ReadAhead> ahead_;
};

// A buffer of a source's bytes, so that nearby requests cost no read.
class Window {
public:
    // block: the least a refill reads; 0 takes the source's scan block.
    explicit Window(size_t block) : block_(block), fixed_(block) {}

    void attach(Source* src) {
        src_ = src;
        off_ = 0;
        len_ = 0;
        eof_ = false;
        block_ = fixed_ ? fixed_ : src ? src->scanBlock() : kScanBlock;
    }

    // The byte at pos and `avail` buffered bytes from there on: at least
    // min(want, kMaxRead) unless the file ends first; avail is 0 (and the
    // result null) at or beyond the end. A refill also reads up to `before`
    // bytes ahead of pos and `after` bytes beyond what is wanted, so that
    // nearby requests are served from the buffer.
    const char* at(int64_t pos, size_t want, size_t& avail, size_t before = 0,
                   size_t after = 0) {
        // The buffer serves most calls: that test stays inline.
        if (src_ && pos >= off_ && pos < off_ + static_cast<int64_t>(len_)) {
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

    Source* src_ = nullptr;
    std::vector<char> buf_;
    int64_t off_ = 0;
    size_t len_ = 0;
    bool eof_ = false;
    size_t block_;
    size_t fixed_;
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
    // The FRAGMENT annotation's numbers, as the sequence model reads them;
    // only when asked for.
    int64_t from = 0, to = 0;
};

// Reads the header that starts at h, by the grammar of text::readHeader;
// with `annotation`, also its FRAGMENT numbers.
Header parseHeader(Window& W, int64_t h, bool annotation = false);

// Opens path for reading only when it is a regular file: a FIFO must not
// block the run or lose its writer's bytes to a probe, and a device or a
// directory holds no sequence text. `why` says what was wrong.
FILE* openRegular(const char* path, const char*& why);

// Why the text of a sequence file cannot be read as a database, or null:
// "looks like FASTQ" when its first byte is '@' (quality lines may begin
// with '>' or '@' and would pass for headers), "ends its lines with CR only"
// when its first kMaxRead bytes (or all of a shorter text) hold a CR but no
// line feed (the whole file would be one line). Reads up to the first line
// feed; a file that cannot be read there gets no verdict: the read that
// needs those bytes reports it.
const char* textRefusal(Source& src);

// The compression format whose magic number starts the file, or null;
// "bgzf" for gzip whose first member carries its block size.
const char* compressionOf(int fd);

}  // namespace seqdb
