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
    if (!threaded_)
        return;
    stop_.store(true);
    {
        std::lock_guard<std::mutex> lock(m_);
    }
    cv_.notify_all();
    if (cancel_ != nullptr)
        cancel_->cancel();
    pthread_join(reader_, nullptr);
}

bool AheadInput::readAhead() {
    if (ring_[0].last)
        return true;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    pthread_attr_setstacksize(&attr, kReaderStack);
    threaded_ = pthread_create(&reader_, &attr, &AheadInput::readerMain, this) == 0;
    pthread_attr_destroy(&attr);
    return threaded_;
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

void* AheadInput::readerMain(void* self) {
    static_cast<AheadInput*>(self)->readLoop();
    return nullptr;
}

void AheadInput::readLoop() {
    for (;;) {
        // The consumer holds one chunk, two while it moves on.
        await(reader_side_,
              [&] { return stop_.load() || filled_.load() - freed_.load() < kRing; });
        if (stop_.load())
            return;
        bool last;
        {
            std::lock_guard<std::mutex> lock(reading_);
            // The consumer may have read the chunk itself meanwhile.
            if (ended_.load())
                return;
            if (filled_.load() - freed_.load() >= kRing)
                continue;
            last = fillNext(true);
        }
        // The last chunk too: the consumer may sleep waiting for it.
        wake(consumer_side_);
        if (last)
            return;
    }
}

// Fills the next chunk of the ring and hands it over; true when nothing
// follows it. eager: reads until the chunk is full unless the consumer
// waits; else one read.
bool AheadInput::fillNext(bool eager) {
    Chunk& c = ring_[filled_.load() % kRing];
    char* text = c.mem.get() + carry_;
    c.len = 0;
    while (c.len < chunk_ && !stop_.load(std::memory_order_relaxed)) {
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
    filled_.fetch_add(1);
    return c.last;
}

// Moves to the next chunk, the unread bytes copied in front of its text.
void AheadInput::refill() {
    const size_t tail = static_cast<size_t>(lim_ - pos_);
    if (!threaded_) {
        if (filled_.load() == taken_)
            fillNext(false);
    } else if (filled_.load() == taken_) {
        // Not read yet: read here unless the reader is on it, rather than
        // wait for a reader that may not have the core.
        {
            std::unique_lock<std::mutex> lock(reading_, std::try_to_lock);
            if (lock.owns_lock() && filled_.load() == taken_)
                fillNext(false);
        }
        hungry_.store(true, std::memory_order_relaxed);
        await(consumer_side_, [&] { return filled_.load() > taken_; });
        hungry_.store(false, std::memory_order_relaxed);
    }
    Chunk& c = ring_[taken_++ % kRing];
    char* text = c.mem.get() + carry_;
    if (tail > 0)
        std::memcpy(text - tail, pos_, tail);
    // The chunk before is free now.
    freed_.store(taken_ - 1);
    if (threaded_)
        wake(reader_side_);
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

// Waits until ready(), asleep until the other side wakes it.
template <class Ready>
void AheadInput::await(Side& side, Ready ready) {
    if (ready())
        return;
    std::unique_lock<std::mutex> lock(m_);
    side.sleeps.store(true);
    cv_.wait(lock, ready);
    side.sleeps.store(false);
}

// After a change that `side` may wait for.
void AheadInput::wake(const Side& side) {
    if (!side.sleeps.load())
        return;
    {
        // Taken so that the sleeper is inside its wait, not before it.
        std::lock_guard<std::mutex> lock(m_);
    }
    cv_.notify_all();
}

}  // namespace blockio
