// Block I/O shared by the programs: input read in large blocks, output
// gathered in one large block and handed on whole, write failures
// remembered, and owners of the files and streams the programs open.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <streambuf>
#include <string_view>

namespace blockio {

// seqrecast streams whole files: blocks this large make system calls rare.
constexpr size_t kConverterBlockSize = 256 * 1024;
// extract writes many small pieces: large enough that writes are rare, small
// enough to stay in the cache.
constexpr size_t kExtractBlockSize = 128 * 1024;

// ---------------------------------------------------------------------------
// Owners
// ---------------------------------------------------------------------------

// The standard streams are shared by the whole process: whoever holds one
// never closes it. This is the one place that says which those are.
bool isStandardStream(const std::FILE* F);
bool isStandardStream(const std::ios* s);

// Deleter for std::unique_ptr<FILE, FileCloser>: closes a file that was
// opened, never a standard stream.
struct FileCloser {
    void operator()(std::FILE* F) const noexcept;
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Ends an output file and lets it go: closes a file that was opened, flushes
// a standard stream (which stays open). 0, or the errno of the failure: a
// write error may show only here (a full disk under the stdio buffer, a
// network file system or a quota that reports at close).
int closeOutput(FilePtr& F) noexcept;

// Closes a descriptor that was opened, never a standard one (0 to 2), by
// close() or when it goes out of scope; a negative one (nothing opened) is
// left alone.
class FdCloser {
public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser();
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

    // Closes it now: 0, or the errno of a failed close, which for an output
    // is a write error that showed only at close. Nothing to close (a
    // standard descriptor, none, or one closed already) gives 0.
    int close() noexcept;

private:
    int fd_;
};

// Deleter for std::unique_ptr<std::istream / std::ostream, StreamDeleter>:
// deletes (and so closes) a stream object that was created, never a
// standard stream.
struct StreamDeleter {
    void operator()(std::ios* s) const noexcept;
};

// ---------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------

// One piece of an input line. A line that fits in the buffer is one piece,
// line break included (the last line of the input may have none); a longer
// line comes as several pieces, only the last one with isEnd set.
struct Piece {
    const char* p = nullptr;
    size_t n = 0;
    bool isEnd = true;
};

// The next piece of the unread bytes [p, lim): a line with its break or,
// when no break is there and `whole` (no more bytes can join them: the
// input has ended, or there is no room left for more), all of them, isEnd
// set when the input has ended. False when the bytes wait for more.
inline bool cutPiece(const char* p, const char* lim, bool whole, bool ended, Piece& piece) {
    const size_t avail = static_cast<size_t>(lim - p);
    if (const void* nl = std::memchr(p, '\n', avail)) {
        piece = {p, static_cast<size_t>(static_cast<const char*>(nl) - p) + 1, true};
        return true;
    }
    if (!whole)
        return false;
    piece = {p, avail, ended};
    return true;
}

// Bytes that come from something other than a descriptor read directly:
// decoded data, or a stream buffer.
class Source {
public:
    virtual ~Source() = default;
    // Up to n (> 0) bytes into p: how many, 0 at the end, or -1 when the data
    // cannot go on; error() or fault() then says why.
    virtual long read(char* p, size_t n) = 0;
    // errno of a failed read, 0 when none failed.
    virtual int error() const { return 0; }
    // What is wrong with the data itself (a damaged compressed stream), or
    // null.
    virtual const char* fault() const { return nullptr; }
};

// A descriptor read with read(2); an interrupted read is tried again.
class FdSource : public Source {
public:
    // The descriptor stays open: it belongs to the caller.
    explicit FdSource(int fd) : fd_(fd) {}
    long read(char* p, size_t n) override;
    int error() const override { return err_; }

private:
    int fd_;
    int err_ = 0;
};

// Bytes held in memory: the text is the caller's and outlives the source.
class TextSource : public Source {
public:
    explicit TextSource(std::string_view text) : text_(text) {}
    long read(char* p, size_t n) override {
        const size_t k = std::min(n, text_.size());
        std::memcpy(p, text_.data(), k);
        text_.remove_prefix(k);
        return static_cast<long>(k);
    }

private:
    std::string_view text_;
};

// A file descriptor read with read(2), or a Source, in blocks of a fixed
// size. A read error ends the input; its errno, or the source's fault, is
// kept.
class Input {
public:
    // The slack after the bytes read lets a scanner load whole vectors near
    // their end; it is zeroed so that nothing uninitialised is read. The rest
    // of the buffer is left alone: a page is touched only once input
    // reaches it.
    static constexpr size_t kSlack = 64;

    // The descriptor, or the source, stays the caller's.
    Input(int fd, size_t capacity);
    Input(Source& source, size_t capacity);

    // The next piece, or false at the end of the input or after a read error.
    bool next(Piece& piece);

    // The first unread byte, or -1 at the end of the input.
    int peek() {
        while (pos_ == lim_) {
            if (eof_)
                return -1;
            refill();
        }
        return static_cast<unsigned char>(buf_[pos_]);
    }

    // Direct access to the unread bytes, for scanning text in place.
    const char* cur() const { return buf_.get() + pos_; }
    const char* end() const { return buf_.get() + lim_; }
    void consume(const char* upTo) { pos_ = static_cast<size_t>(upTo - buf_.get()); }

    // errno of a failed read, 0 when none failed.
    int error() const { return err_; }
    // What the source found wrong with its data, or null.
    const char* fault() const { return fault_; }
    // True when the input ended early, by a failed read or a fault.
    bool failed() const { return err_ != 0 || fault_ != nullptr; }

private:
    // Keeps the unread tail and reads more behind it, then seals it.
    void refill();
    void fill();
    // Zeroes the slack after the bytes read.
    void seal() { std::memset(buf_.get() + lim_, 0, kSlack); }

    int fd_ = -1;
    Source* source_ = nullptr;  // null: the input is fd_
    size_t capacity_;
    std::unique_ptr<char[]> buf_;
    size_t pos_ = 0;  // first unread byte
    size_t lim_ = 0;  // end of the bytes read
    bool eof_ = false;
    int err_ = 0;
    const char* fault_ = nullptr;
};

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

// Output gathered in one block and handed on whole, to a file descriptor
// (write(2)) or to a stream buffer. After the first failed write everything
// is discarded and the failure kept, so that a run can stop with its output
// status instead of success.
class Output {
public:
    // The descriptor, or the sink, stays open: it belongs to the caller. The
    // buffer is not cleared: a page is touched only once output reaches it,
    // so a short run does not pay for the whole buffer.
    Output(int fd, size_t capacity);
    Output(std::streambuf* sink, size_t capacity);
    // Held in memory: a full block grows instead of being handed on, so that
    // output made ahead of its turn waits whole for its owner to hand it on.
    explicit Output(size_t capacity);

    // A pointer with room for at least n bytes (n <= capacity); the caller
    // writes there and hands the end back to commit().
    char* reserve(size_t n) {
        if (capacity_ - len_ < n)
            flush();
        return buf_.get() + len_;
    }
    void commit(char* end) { len_ = static_cast<size_t>(end - buf_.get()); }
    // The end of the block: reserve(0) up to here may be written.
    char* limit() const { return buf_.get() + capacity_; }
    size_t capacity() const { return capacity_; }

    void put(char c) {
        if (len_ == capacity_)
            flush();
        buf_[len_++] = c;
    }

    void write(const char* p, size_t n) {
        while (n > 0) {
            if (len_ == capacity_)
                flush();
            const size_t k = std::min(n, capacity_ - len_);
            std::memcpy(buf_.get() + len_, p, k);
            len_ += k;
            p += k;
            n -= k;
        }
    }

    // Writes out the block; false when this or an earlier write failed.
    bool flush();
    // Writes out the block, then asks a stream buffer sink to write out its
    // own; false when this or an earlier write failed.
    bool sync();
    // Hands p on directly, past the block (which must be empty); false when
    // this or an earlier write failed.
    bool send(const char* p, size_t n);

    // The bytes held (all of them, for held output).
    const char* data() const { return buf_.get(); }
    size_t length() const { return len_; }
    // Keeps only the first n bytes held.
    void cut(size_t n) { len_ = std::min(len_, n); }

    bool failed() const { return failed_; }
    // errno of the first failed write; 0 when none failed, or when a stream
    // buffer sink failed without setting errno.
    int error() const { return err_; }

private:
    void fail();

    int fd_ = -1;
    std::streambuf* sink_ = nullptr;  // null: the output is fd_
    bool held_ = false;
    size_t capacity_;
    std::unique_ptr<char[]> buf_;
    size_t len_ = 0;
    bool failed_ = false;
    int err_ = 0;
};

}  // namespace blockio
