/*
 * Moves bytes between descriptors, sources or stream buffers and one block buffer per object, and
 * ends the files behind them. On the input side, next() cuts pieces out of the unread range
 * between pos_ and lim_ and calls refill() when the bytes there cannot yet make one. Pieces point
 * into that buffer, so they hold only until the next refill moves it. On the output side, blocks
 * leave through flush() and send(), and the first failure sticks in failed_ and err_.
 */
#include "io/blockio.h"

#include <unistd.h>

#include <cerrno>

namespace blockio {

bool isStandardStream(const std::FILE* F) {
    return F == stdin || F == stdout || F == stderr;
}

void FileCloser::operator()(std::FILE* F) const noexcept {
    if (F != nullptr && !isStandardStream(F))
        std::fclose(F);
}

int closeOutput(FilePtr& F) noexcept {
    // Ownership leaves F first, so its deleter cannot close the file a second time.
    std::FILE* const f = F.release();
    if (f == nullptr)
        return 0;
    // Cleared so that a failure that sets no errno comes back as EIO, not as a stale value.
    errno = 0;
    const int r = isStandardStream(f) ? std::fflush(f) : std::fclose(f);
    return r == 0 ? 0 : errno != 0 ? errno : EIO;
}

FdCloser::~FdCloser() {
    close();
}

int FdCloser::close() noexcept {
    const int fd = fd_;
    if (fd <= STDERR_FILENO)
        return 0;
    // Never tried twice, not even after EINTR: the descriptor is gone
    // either way (Linux) and may be another file's by now.
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
}

// ---------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------

long FdSource::read(char* p, size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd_, p, n);
        if (got >= 0)
            return static_cast<long>(got);
        if (errno != EINTR) {
            err_ = errno;
            return -1;
        }
    }
}

Input::Input(int fd, size_t capacity)
    : fd_(fd), capacity_(capacity), buf_(new char[capacity + kSlack]) {
    seal();
}

Input::Input(Source& source, size_t capacity)
    : source_(&source), capacity_(capacity), buf_(new char[capacity + kSlack]) {
    seal();
}

bool Input::next(Piece& piece) {
    for (;;) {
        if (pos_ < lim_) {
            // A full buffer without a line break is given as it is.
            const bool whole = eof_ || (pos_ == 0 && lim_ == capacity_);
            if (cutPiece(buf_.get() + pos_, buf_.get() + lim_, whole, eof_, piece)) {
                pos_ += piece.n;
                return true;
            }
        } else if (eof_) {
            return false;
        }
        refill();
    }
}

void Input::refill() {
    fill();
    seal();
}

void Input::fill() {
    if (pos_ > 0) {
        std::memmove(buf_.get(), buf_.get() + pos_, lim_ - pos_);
        lim_ -= pos_;
        pos_ = 0;
    }
    if (source_ != nullptr) {
        // The room is never 0 here for a nonzero capacity: next() and peek() refill only when the
        // buffer is drained or not full from its start. A read of 0 bytes would pass for the end
        // of the input.
        const long got = source_->read(buf_.get() + lim_, capacity_ - lim_);
        if (got > 0) {
            lim_ += static_cast<size_t>(got);
            return;
        }
        if (got < 0) {
            err_ = source_->error();
            fault_ = source_->fault();
        }
        eof_ = true;
        return;
    }
    for (;;) {
        const ssize_t got = ::read(fd_, buf_.get() + lim_, capacity_ - lim_);
        if (got > 0) {
            lim_ += static_cast<size_t>(got);
            return;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            err_ = errno;
        eof_ = true;
        return;
    }
}

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

Output::Output(int fd, size_t capacity) : fd_(fd), capacity_(capacity), buf_(new char[capacity]) {}

Output::Output(std::streambuf* sink, size_t capacity)
    : sink_(sink), capacity_(capacity), buf_(new char[capacity]) {}

// At least 1, since doubling a capacity of 0 would never make room.
Output::Output(size_t capacity)
    : held_(true), capacity_(std::max<size_t>(capacity, 1)), buf_(new char[capacity_]) {}

bool Output::flush() {
    // len_ stays, as nothing is handed on. With capacity 8 and 6 bytes held, reserve(5) finds 2
    // free; doubling to 16 leaves 10.
    if (held_) {
        // Room for as much again: reserve() asks for at most the capacity.
        std::unique_ptr<char[]> wider(new char[2 * capacity_]);
        std::memcpy(wider.get(), buf_.get(), len_);
        buf_.swap(wider);
        capacity_ *= 2;
        return true;
    }
    const size_t n = len_;
    // Emptied before sending, so a block whose write fails is dropped, not sent again.
    len_ = 0;
    return n == 0 ? !failed_ : send(buf_.get(), n);
}

bool Output::sync() {
    if (!flush() || sink_ == nullptr)
        return !failed_;
    // A stream buffer need not set errno when it fails.
    errno = 0;
    if (sink_->pubsync() != 0)
        fail();
    return !failed_;
}

bool Output::send(const char* p, size_t n) {
    if (failed_)
        return false;
    if (sink_ != nullptr) {
        // A stream buffer need not set errno when it fails.
        errno = 0;
        const auto size = static_cast<std::streamsize>(n);
        // A short count is a failure here, while write(2) below may take part of the bytes and is
        // called again for the rest.
        if (sink_->sputn(p, size) != size)
            fail();
        return !failed_;
    }
    while (n > 0) {
        const ssize_t done = ::write(fd_, p, n);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            fail();
            break;
        }
        p += done;
        n -= static_cast<size_t>(done);
    }
    return !failed_;
}

void Output::fail() {
    // Later failures leave the first errno in place.
    if (!failed_)
        err_ = errno;
    failed_ = true;
}

}  // namespace blockio
