#include "io/readahead.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/readerror.h"

#ifdef SEQ_HAVE_URING
#include <liburing.h>
#endif

namespace seqdb {

namespace {

// How long the helper with nothing to do keeps looking before it sleeps (a
// wake-up costs far more than one read on some virtual machines), and how
// long the caller waits for a stretch the helper is reading (about one
// batch) before it reads for itself. Short: on a busy machine a spinning
// thread takes the core of the one it waits for.
constexpr int kIdleSpins = 1000;
constexpr int kWaitSpins = 1000;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

std::atomic<bool> ringAllowed{true};

}  // namespace

// ---------------------------------------------------------------------------
// BatchReader
// ---------------------------------------------------------------------------

#ifdef SEQ_HAVE_URING
struct BatchReader::Ring {
    io_uring ring{};
    bool live = false;
    ~Ring() {
        if (live)
            io_uring_queue_exit(&ring);
    }
};
#else
struct BatchReader::Ring {};
#endif

BatchReader::BatchReader(int fd) : fd_(fd) {}

BatchReader::~BatchReader() = default;

void BatchReader::allowRing(bool allow) {
    ringAllowed.store(allow);
}

bool BatchReader::usesRing() {
#ifdef SEQ_HAVE_URING
    if (!tried_) {
        tried_ = true;
        if (ringAllowed.load()) {
            std::unique_ptr<Ring> r(new Ring);
            if (io_uring_queue_init(ReadAhead::kSlots, &r->ring, 0) == 0) {
                r->live = true;
                ring_ = std::move(r);
            }
        }
    }
#endif
    return ring_ != nullptr;
}

void BatchReader::readOne(Request& r, size_t done) {
    while (done < r.len) {
        const ssize_t got = ::pread(fd_, r.buf + done, r.len - done,
                                    static_cast<off_t>(r.pos + static_cast<int64_t>(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            r.got = -1;
            return;
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    r.got = static_cast<ssize_t>(done);
}

void BatchReader::read(Request* reqs, size_t n) {
#ifdef SEQ_HAVE_URING
    if (n > 1 && usesRing()) {
        io_uring& ring = ring_->ring;
        n = std::min(n, ReadAhead::kSlots);
        for (size_t i = 0; i < n; ++i) {
            io_uring_sqe* sqe = io_uring_get_sqe(&ring);
            io_uring_prep_read(sqe, fd_, reqs[i].buf, static_cast<unsigned>(reqs[i].len),
                               static_cast<uint64_t>(reqs[i].pos));
            io_uring_sqe_set_data64(sqe, i);
            reqs[i].got = -2;  // not completed
        }
        size_t submitted = 0;
        while (submitted < n) {
            const int r = io_uring_submit(&ring);
            if (r == -EINTR || r == -EAGAIN)
                continue;
            if (r <= 0)
                break;
            submitted += static_cast<size_t>(r);
        }
        for (size_t reaped = 0; reaped < submitted;) {
            io_uring_cqe* cqe = nullptr;
            const int r = io_uring_wait_cqe(&ring, &cqe);
            if (r == -EINTR || r == -EAGAIN)
                continue;
            if (r < 0)
                throw ReadError("the submission ring of the reads failed: " +
                                std::string(std::strerror(-r)) + "\n");
            Request& q = reqs[io_uring_cqe_get_data64(cqe)];
            const int res = cqe->res;
            io_uring_cqe_seen(&ring, cqe);
            ++reaped;
            // A short or refused read is finished the plain way, which also
            // tells the end of the file from a failure.
            if (res >= 0 && static_cast<size_t>(res) == q.len)
                q.got = res;
            else
                readOne(q, res > 0 ? static_cast<size_t>(res) : 0);
        }
        if (submitted < n) {
            // The ring refused work: the rest goes the plain way, and so
            // does every later batch (what it still holds is never sent,
            // and everything sent has been reaped).
            ring_.reset();
            for (size_t i = 0; i < n; ++i)
                if (reqs[i].got == -2)
                    readOne(reqs[i], 0);
        }
        return;
    }
#endif
    for (size_t i = 0; i < n; ++i)
        readOne(reqs[i], 0);
}

// ---------------------------------------------------------------------------
// ReadAhead
// ---------------------------------------------------------------------------

struct ReadAhead::Slot {
    enum State : int { kFree, kQueued, kReading, kDone };
    alignas(64) std::atomic<int> state{kFree};
    // Written by the calling thread while the slot is free, read by the
    // thread that moved it from kQueued to kReading.
    int64_t first = 0;
    size_t len = 0;
    ssize_t got = 0;  // bytes read; -1 when the read failed
    std::vector<char> buf;
};

ReadAhead::ReadAhead(int fd, bool threaded)
    : fd_(fd), threaded_(threaded), slots_(new Slot[kSlots]), reader_(fd) {}

ReadAhead::~ReadAhead() {
    if (!helper_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_);
        stop_.store(true);
    }
    wake_.notify_one();
    helper_.join();
}

void ReadAhead::want(int64_t first, int64_t last) {
    if (last <= first || first < 0 || static_cast<uint64_t>(last - first) > kMaxStretch)
        return;
    if (tail_ - head_ == kSlots) {
        // Every slot is in use: the oldest stretch gives way unless the
        // helper is reading it.
        release(head_ + 1);
        if (tail_ - head_ == kSlots)
            return;
    }
    Slot& s = slots_[tail_ % kSlots];
    s.first = first;
    s.len = static_cast<size_t>(last - first);
    if (s.buf.size() < s.len)
        s.buf.resize(s.len);
    s.got = 0;
    s.state.store(Slot::kQueued, std::memory_order_release);
    ++tail_;
    if (!threaded_)
        return;
    published_.store(tail_);
    if (!helper_.joinable()) {
        // Started by the first stretch: a run that never reads ahead never
        // pays for the thread.
        helper_ = std::thread([this] { helperLoop(); });
    } else if (sleeping_.load()) {
        std::lock_guard<std::mutex> lock(m_);
        wake_.notify_one();
    }
}

ssize_t ReadAhead::take(char* buf, size_t n, int64_t pos) {
    for (uint64_t i = head_; i < tail_; ++i) {
        Slot& s = slots_[i % kSlots];
        if (pos < s.first || pos >= s.first + static_cast<int64_t>(s.len))
            continue;
        const int st = s.state.load(std::memory_order_acquire);
        if (st == Slot::kFree)
            continue;
        if (st == Slot::kQueued) {
            // The reads of the stretches after this one go with it: with a
            // helper, only the few it has not started.
            readQueued(i, tail_, reader_, threaded_ ? kBatch : kSlots);
        }
        if (s.state.load(std::memory_order_acquire) != Slot::kDone) {
            // The helper is on it: rather than wait, read what it has not
            // started further on; then wait a little, but never for a
            // helper that lost its core to another program: the caller's
            // own read costs less than that.
            readQueued(i + 1, tail_, reader_, kBatch);
            for (int spins = 0; s.state.load(std::memory_order_acquire) != Slot::kDone; ++spins) {
                if (spins == kWaitSpins)
                    return -1;
                relax();
            }
        }
        // The rows are extracted in the order they were announced: the
        // stretches before this one will not be asked for again.
        release(i);
        if (s.got < 0)
            return -1;
        const int64_t end = s.first + s.got;
        if (pos >= end)
            return static_cast<size_t>(s.got) < s.len ? 0 : -1;
        const size_t k = std::min(n, static_cast<size_t>(end - pos));
        std::memcpy(buf, s.buf.data() + (pos - s.first), k);
        return static_cast<ssize_t>(k);
    }
    return -1;
}

uint64_t ReadAhead::readQueued(uint64_t from, uint64_t to, BatchReader& reader, size_t most) {
    Slot* taken[kSlots];
    BatchReader::Request reqs[kSlots];
    size_t k = 0;
    most = std::min(most, kSlots);
    uint64_t i = from;
    for (; i < to && k < most; ++i) {
        Slot& s = slots_[i % kSlots];
        int st = Slot::kQueued;
        if (!s.state.compare_exchange_strong(st, Slot::kReading))
            continue;
        taken[k] = &s;
        reqs[k] = BatchReader::Request{s.buf.data(), s.len, s.first, 0};
        ++k;
    }
    if (k == 0)
        return i;
    reader.read(reqs, k);
    for (size_t j = 0; j < k; ++j) {
        taken[j]->got = reqs[j].got;
        taken[j]->state.store(Slot::kDone, std::memory_order_release);
    }
    return i;
}

void ReadAhead::release(uint64_t upTo) {
    while (head_ < upTo) {
        Slot& s = slots_[head_ % kSlots];
        int st = s.state.load(std::memory_order_acquire);
        // Only the helper moves a slot, and only from kQueued to kReading.
        while (st == Slot::kQueued && !s.state.compare_exchange_weak(st, Slot::kFree)) {
        }
        if (st == Slot::kReading)
            return;  // the helper still writes into it
        s.state.store(Slot::kFree, std::memory_order_relaxed);
        ++head_;
    }
}

void ReadAhead::helperLoop() {
    BatchReader reader(fd_);
    int idle = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
        const uint64_t pub = published_.load(std::memory_order_acquire);
        if (next_ < pub) {
            next_ = readQueued(next_, pub, reader, kBatch);
            idle = 0;
            continue;
        }
        if (++idle < kIdleSpins) {
            relax();
            continue;
        }
        std::unique_lock<std::mutex> lock(m_);
        sleeping_.store(true);
        wake_.wait(lock, [this] { return stop_.load() || published_.load() > next_; });
        sleeping_.store(false);
        idle = 0;
    }
}

}  // namespace seqdb
