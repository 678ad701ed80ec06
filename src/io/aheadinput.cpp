#include "io/aheadinput.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace blockio {

// Throws std::system_error when no pipe is left to call the reads off.
CancellableFd::CancellableFd(int fd) : fd_(fd), raw_(fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        return;
    if (::pipe(cancel_) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
}

CancellableFd::~CancellableFd() {
    if (cancel_[0] >= 0) {
        ::close(cancel_[0]);
        ::close(cancel_[1]);
    }
}

long CancellableFd::read(char* p, size_t n) {
    if (cancel_[0] >= 0 && !ready())
        return 0;
    return raw_.read(p, n);
}

// Ends the waiting read, if any, and every read after it.
void CancellableFd::cancel() {
    if (cancel_[1] >= 0 && !cancelled_.exchange(true)) {
        const char byte = 0;
        while (::write(cancel_[1], &byte, 1) < 0 && errno == EINTR) {
        }
    }
}

// Waits until the descriptor has something to say; false once cancelled.
bool CancellableFd::ready() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {cancel_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
        if (errno != EINTR)
            return true;  // the read says what is wrong
    }
    return fds[1].revents == 0;
}

AheadInput::AheadInput(Source& source, CancellableFd* cancel, size_t chunkSize)
    : source_(source),
      cancel_(cancel),
      chunk_(chunkSize),
      carry_(std::min(chunkSize, kConverterBlockSize)) {
    for (Chunk& c : ring_)
        c.mem.reset(new char[carry_ + chunk_ + Input::kSlack]);
}

AheadInput::~AheadInput() {
    if (!queue_)
        return;
    {
        std::lock_guard<std::mutex> lock(order_);
        stop_.store(true);
    }
    turn_.notify_all();
    if (cancel_ != nullptr)
        cancel_->cancel();
    // Drops the reads not started and waits for the one in progress.
    queue_.reset();
}

void AheadInput::readFirst() {
    fill(0, false);
}

bool AheadInput::readAhead() {
    if (ring_[0].last)
        return true;
    try {
        queue_.reset(new parallel::WorkQueue(2));
        for (uint64_t k = 1; k < kRing; ++k)
            queue(k);
    } catch (const std::bad_alloc&) {
        // Nothing was read ahead yet: the consumer reads every chunk itself.
        queue_.reset();
        return false;
    }
    return true;
}

void AheadInput::queue(uint64_t k) {
    // Run by the helper, the read fills the chunk unless the consumer waits;
    // run by the consumer, it is one read.
    ring_[k % kRing].ticket = queue_->submit([this, k](unsigned worker) { fill(k, worker != 0); });
}

// As in Input.
bool AheadInput::next(Piece& piece) {
    for (;;) {
        if (pos_ < lim_) {
            // What cannot be carried into the next chunk goes as it is.
            const bool whole = eof_ || static_cast<size_t>(lim_ - pos_) >= carry_;
            if (cutPiece(pos_, lim_, whole, eof_, piece)) {
                pos_ += piece.n;
                return true;
            }
        } else if (eof_) {
            rethrowAtEnd();
            return false;
        }
        refill();
    }
}

int AheadInput::peek() {
    while (pos_ == lim_) {
        if (eof_) {
            rethrowAtEnd();
            return -1;
        }
        refill();
    }
    return static_cast<unsigned char>(*pos_);
}

// Fills chunk k of the ring, in its turn. eager: reads until the chunk is
// full unless the consumer waits; else one read.
void AheadInput::fill(uint64_t k, bool eager) {
    {
        std::unique_lock<std::mutex> lock(order_);
        turn_.wait(lock, [&] { return reading_ == k || stop_.load(); });
    }
    Chunk& c = ring_[k % kRing];
    c.len = 0;
    c.err = 0;
    c.fault = nullptr;
    c.thrown = nullptr;
    // A read queued past the end reads nothing; the consumer never takes it.
    c.last = ended_.load();
    char* text = c.mem.get() + carry_;
    while (!c.last && c.len < chunk_ && !stop_.load(std::memory_order_relaxed)) {
        long got;
        try {
            got = source_.read(text + c.len, chunk_ - c.len);
        } catch (...) {
            c.thrown = std::current_exception();
            c.last = true;
            break;
        }
        if (got <= 0) {
            if (got < 0) {
                c.err = source_.error();
                c.fault = source_.fault();
            }
            c.last = true;
            break;
        }
        c.len += static_cast<size_t>(got);
        if (!eager || hungry_.load(std::memory_order_relaxed))
            break;
    }
    // Loads past the end read zeros rather than bytes never written.
    std::memset(text + c.len, 0, Input::kSlack);
    if (c.last)
        ended_.store(true);
    {
        std::lock_guard<std::mutex> lock(order_);
        reading_ = k + 1;
    }
    turn_.notify_all();
}

// Moves to the next chunk, the unread bytes copied in front of its text.
void AheadInput::refill() {
    const size_t tail = static_cast<size_t>(lim_ - pos_);
    const uint64_t k = taken_++;
    Chunk& c = ring_[k % kRing];
    if (k > 0) {
        if (queue_) {
            hungry_.store(true, std::memory_order_relaxed);
            queue_->wait(c.ticket, parallel::WorkQueue::Meanwhile::kSleep);
            hungry_.store(false, std::memory_order_relaxed);
        } else {
            fill(k, false);
        }
    }
    char* text = c.mem.get() + carry_;
    if (tail > 0)
        std::memcpy(text - tail, pos_, tail);
    // The chunk before is free now: its slot takes the read after the ring.
    if (queue_ && k > 0 && !c.last && !ended_.load())
        queue(k - 1 + kRing);
    pos_ = text - tail;
    lim_ = text + c.len;
    if (c.last) {
        eof_ = true;
        err_ = c.err;
        fault_ = c.fault;
        thrown_ = c.thrown;
    }
}

// The end of the data; what a read threw comes out here, after the
// bytes read before it.
void AheadInput::rethrowAtEnd() const {
    if (thrown_)
        std::rethrow_exception(thrown_);
}

}  // namespace blockio
