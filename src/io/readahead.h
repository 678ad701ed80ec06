// Reading a plain database file ahead where it cannot be mapped: the
// stretches the next map rows will need are announced before they are used,
// and read together, in one system call where the kernel offers a
// submission ring (io_uring).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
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

    // fd stays the caller's. The stretches announced are read in one batch
    // when the first of them is needed.
    explicit ReadAhead(int fd);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Bytes [first, last) will be asked for soon, after those of the
    // stretches announced before. Only a hint: a stretch too long is not
    // read ahead, and with every slot taken the oldest gives way.
    void want(int64_t first, int64_t last);

    // Up to n bytes from pos on out of an announced stretch that holds pos:
    // how many were copied into buf (0 when the file ends at pos), or -1
    // when no stretch holds pos or its read failed (the caller then reads
    // itself, and meets a failure first-hand).
    ssize_t take(char* buf, size_t n, int64_t pos);

private:
    struct Slot;

    // Reads the queued slots among ring positions [from, to) in one batch.
    void readQueued(uint64_t from, uint64_t to);
    // Frees the slots before ring position upTo.
    void release(uint64_t upTo);

    std::unique_ptr<Slot[]> slots_;
    BatchReader reader_;
    // Ring positions, counted from 0 and never wrapped; slot i % kSlots.
    uint64_t head_ = 0;  // oldest slot in use
    uint64_t tail_ = 0;  // next slot to announce
};

}  // namespace seqdb
