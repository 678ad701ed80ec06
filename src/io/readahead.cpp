/*
 * Keeps a circular window of announced stretches and reads them in batches. want() only records a
 * stretch; the first take() that lands in a queued one has readQueued() pass it and the queued
 * ones after it to BatchReader::read(), and later takes copy out of the buffers filled then. A
 * batch of two or more goes through io_uring where that is built in and can be set up, else
 * through pread loops. Takes should follow the order of the announcements, since a hit frees the
 * slots before it.
 */
#include "io/readahead.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "io/readerror.h"

#ifdef SEQ_HAVE_URING
#include <liburing.h>
#endif

namespace seqdb {

namespace {

std::atomic<bool> ringAllowed{true};

}  // namespace

// ---------------------------------------------------------------------------
// BatchReader
// ---------------------------------------------------------------------------

#ifdef SEQ_HAVE_URING
struct BatchReader::Ring {
    io_uring ring{};
    // Set once io_uring_queue_init has succeeded, so that the destructor does not tear down a ring
    // that never started.
    bool live = false;
    ~Ring() {
        if (live)
            io_uring_queue_exit(&ring);
    }
};
#else
// Completes the type in builds without liburing too: the unique_ptr that holds it must see a whole
// type where it deletes.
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
        // Marked before the attempt, so that a refused ring is asked for once a reader and not
        // once a batch. It also keeps a reader whose ring read() has dropped on pread.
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

// Goes on from the bytes already there: with len 100 and done 60, the first pread asks for 40
// bytes at pos + 60. got ends as the total, or as -1 on a failure even when some bytes had arrived
// before it.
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
            // Completions may come back in any order; the index stored here leads each one to its
            // request.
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
        // Waits for each read that was sent, since the kernel may write into a request's buffer
        // until its completion arrives.
        for (size_t reaped = 0; reaped < submitted;) {
            io_uring_cqe* cqe = nullptr;
            const int r = io_uring_wait_cqe(&ring, &cqe);
            if (r == -EINTR || r == -EAGAIN)
                continue;
            if (r < 0)
                throw ReadError("the submission ring of the reads failed: " +
                                std::string(std::strerror(-r)) + "\n");
            Request& q = reqs[io_uring_cqe_get_data64(cqe)];
            // Copied out first: io_uring_cqe_seen gives the entry back to the kernel, which may
            // then overwrite it.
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
            // A request that was sent has been given a count or -1 by now, so a -2 still standing
            // marks one that never went out.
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
    enum State { kFree, kQueued, kDone };
    State state = kFree;
    int64_t first = 0;
    size_t len = 0;
    ssize_t got = 0;  // bytes read; -1 when the read failed
    std::vector<char> buf;
};

ReadAhead::ReadAhead(int fd) : slots_(new Slot[kSlots]), reader_(fd) {}

ReadAhead::~ReadAhead() = default;

void ReadAhead::want(int64_t first, int64_t last) {
    // The first two tests come before the subtraction for a reason: they keep it from overflowing
    // and its cast from turning a negative length into a huge one.
    if (last <= first || first < 0 || static_cast<uint64_t>(last - first) > kMaxStretch)
        return;
    // Every slot is in use: the oldest stretch gives way.
    if (tail_ - head_ == kSlots)
        release(head_ + 1);
    Slot& s = slots_[tail_ % kSlots];
    s.first = first;
    s.len = static_cast<size_t>(last - first);
    // The buffer only grows, so a reused slot allocates only for a stretch longer than any it
    // held; len, not buf.size(), is the extent of the stretch.
    if (s.buf.size() < s.len)
        s.buf.resize(s.len);
    s.got = 0;
    s.state = Slot::kQueued;
    ++tail_;
}

ssize_t ReadAhead::take(char* buf, size_t n, int64_t pos) {
    for (uint64_t i = head_; i < tail_; ++i) {
        Slot& s = slots_[i % kSlots];
        if (s.state == Slot::kFree || pos < s.first ||
            pos >= s.first + static_cast<int64_t>(s.len))
            continue;
        // The reads of the stretches after this one go with it.
        if (s.state == Slot::kQueued)
            readQueued(i, tail_);
        // The rows are extracted in the order they were announced: the
        // stretches before this one will not be asked for again.
        release(i);
        // Slot i itself stays in use, so that further takes can copy the rest of the stretch, or
        // get -1 again if its read failed.
        if (s.got < 0)
            return -1;
        const int64_t end = s.first + s.got;
        // A short count means the file ended inside the stretch. With first 1000, len 500 and got
        // 200, end is 1200: a take of 100 bytes at 1150 copies 50, and one at 1200 returns 0.
        if (pos >= end)
            return static_cast<size_t>(s.got) < s.len ? 0 : -1;
        const size_t k = std::min(n, static_cast<size_t>(end - pos));
        std::memcpy(buf, s.buf.data() + (pos - s.first), k);
        return static_cast<ssize_t>(k);
    }
    return -1;
}

// taken[j] and reqs[j] stand for the same slot, which is how results find their way back.
// Stretches read by an earlier batch are passed over, so none is read twice.
void ReadAhead::readQueued(uint64_t from, uint64_t to) {
    Slot* taken[kSlots];
    BatchReader::Request reqs[kSlots];
    size_t k = 0;
    for (uint64_t i = from; i < to && k < kSlots; ++i) {
        Slot& s = slots_[i % kSlots];
        if (s.state != Slot::kQueued)
            continue;
        taken[k] = &s;
        reqs[k] = BatchReader::Request{s.buf.data(), s.len, s.first, 0};
        ++k;
    }
    if (k == 0)
        return;
    reader_.read(reqs, k);
    for (size_t j = 0; j < k; ++j) {
        taken[j]->got = reqs[j].got;
        taken[j]->state = Slot::kDone;
    }
}

// Does nothing when upTo is not past head_. The buffers keep their memory for the next stretch
// that uses the slot.
void ReadAhead::release(uint64_t upTo) {
    for (; head_ < upTo; ++head_)
        slots_[head_ % kSlots].state = Slot::kFree;
}

}  // namespace seqdb
