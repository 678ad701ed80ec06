// Reading a plain database file ahead: the stretches the next map rows will
// need are announced before they are used, and read together, in one
// system call where the kernel offers a submission ring (io_uring), and on
// a second thread when the run has one.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace seqdb {

// Positioned reads of many stretches at once: through a submission ring
// when the kernel allows one (a container may forbid it), else one pread
// each. One thread uses one batch reader.
class BatchReader {
public:
    explicit BatchReader(int fd);
    ~BatchReader();
    BatchReader(const BatchReader&) = delete;
    BatchReader& operator=(const BatchReader&) = delete;

    struct Request {
        char* buf;
        size_t len;
        int64_t pos;
        ssize_t got;  // out: bytes read (fewer only at the end of the file), -1 on failure
    };
    // Reads every request whole, as a loop of pread would.
    void read(Request* reqs, size_t n);

    // False: reads go through pread even where a ring could be had, so that
    // both ways stay tested.
    static void allowRing(bool allow);
    // True when this reader submits through a ring.
    bool usesRing();

private:
    struct Ring;
    void readOne(Request& r, size_t done);

    int fd_;
    std::unique_ptr<Ring> ring_;
    bool tried_ = false;
};

class ReadAhead {
public:
    // Stretches longer than this are left to the caller: one region that
    // long costs far more than the read.
    static constexpr size_t kMaxStretch = 64 * 1024;
    // Stretches announced and not yet used, at most; also the largest batch.
    static constexpr size_t kSlots = 32;
    // A thread that shares the reading takes this many at once, so that the
    // other finds some left to take when it would otherwise wait.
    static constexpr size_t kBatch = 8;

    // fd stays the caller's. threaded: a second thread reads the announced
    // stretches; otherwise the caller reads them in batches when it first
    // needs one.
    ReadAhead(int fd, bool threaded);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Bytes [first, last) will be asked for soon, after those of the
    // stretches announced before. Only a hint: a stretch too long, or one
    // that finds every slot taken, is not read ahead.
    void want(int64_t first, int64_t last);

    // Up to n bytes from pos on out of an announced stretch that holds pos:
    // how many were copied into buf (0 when the file ends at pos), or -1
    // when no stretch holds pos, its read failed, or the helper still reads
    // it after a short wait (the caller then reads itself, and meets a
    // failure first-hand).
    ssize_t take(char* buf, size_t n, int64_t pos);

private:
    struct Slot;

    void helperLoop();
    // Reads the queued slots among ring positions [from, to), at most
    // `most` of them, with `reader`; each goes from kQueued to kDone.
    // Returns the position after the last one looked at.
    uint64_t readQueued(uint64_t from, uint64_t to, BatchReader& reader, size_t most);
    // Frees the slots before ring position upTo that no thread is reading.
    void release(uint64_t upTo);

    int fd_;
    bool threaded_;
    std::unique_ptr<Slot[]> slots_;
    BatchReader reader_;  // the calling thread's
    // Ring positions, counted from 0 and never wrapped; slot i % kSlots.
    uint64_t head_ = 0;                   // oldest slot in use (calling thread only)
    uint64_t tail_ = 0;                   // next slot to announce (calling thread only)
    alignas(64) std::atomic<uint64_t> published_{0};  // slots the helper may look at
    alignas(64) uint64_t next_ = 0;                   // next slot the helper looks at
    std::mutex m_;
    std::condition_variable wake_;
    std::atomic<bool> sleeping_{false};
    std::atomic<bool> stop_{false};
    std::thread helper_;
};

}  // namespace seqdb
