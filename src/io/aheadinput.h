// Reading an input ahead of its consumer: a descriptor whose waiting read
// another thread can call off (CancellableFd), and an input in a ring of
// large chunks read ahead on a helper thread (AheadInput), which gives
// the pieces, bytes and failures that blockio::Input would.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "io/blockio.h"
#include "io/workqueue.h"

namespace blockio {

// A descriptor read with read(2) whose reads another thread can call off:
// where a read may wait for ever (a pipe whose writer stalls), it first
// waits in poll(2) for the data or for cancel(), and a cancelled read ends
// the data. A regular file never keeps a read waiting and is read directly.
class CancellableFd : public Source {
public:
    // Throws std::system_error when no pipe is left to call the reads off.
    explicit CancellableFd(int fd);
    ~CancellableFd() override;
    CancellableFd(const CancellableFd&) = delete;
    CancellableFd& operator=(const CancellableFd&) = delete;

    long read(char* p, size_t n) override;
    int error() const override { return raw_.error(); }

    // Ends the waiting read, if any, and every read after it.
    void cancel();

private:
    bool ready();

    int fd_;
    FdSource raw_;
    int cancel_[2] = {-1, -1};
    std::atomic<bool> cancelled_{false};
};

// Input in a ring of large chunks, which the consumer scans where they
// lie. The first chunk is read on the calling thread (the data then shows
// whether it is compressed); the rest may be read ahead as jobs of a
// parallel::WorkQueue, so that the reading (the kernel's copy of the text)
// runs beside the consumer's work. Without read-ahead the reads stay on the
// calling thread, one a chunk, as blockio::Input's. Either way it gives the
// pieces, bytes and failures that blockio::Input would.
//
// A job fills one chunk, and the chunks are read in order: a job waits
// (asleep) for the one before it to finish its read. The consumer whose
// next chunk is not started reads it itself rather than wait for a helper
// that may have lost its core to another program; it waits, asleep, only
// for a read in progress, and never takes on a later chunk's read, which
// would hold back the text that has arrived.
class AheadInput {
public:
    // chunkSize: bytes read into a chunk at most. The source, and the
    // descriptor under it whose reads the end of the run calls off (may be
    // null), stay the caller's. Throws std::bad_alloc.
    AheadInput(Source& source, CancellableFd* cancel, size_t chunkSize);
    ~AheadInput();
    AheadInput(const AheadInput&) = delete;
    AheadInput& operator=(const AheadInput&) = delete;

    // Reads the first chunk on this thread.
    void readFirst();

    // Queues the reads of the rest for a helper thread, unless the data
    // has ended; false when that cannot be done.
    bool readAhead();

    // As in blockio::Input.
    bool next(Piece& piece);
    int peek();
    const char* cur() const { return pos_; }
    const char* end() const { return lim_; }
    void consume(const char* upTo) { pos_ = upTo; }
    int error() const { return err_; }
    const char* fault() const { return fault_; }
    bool failed() const { return err_ != 0 || fault_ != nullptr; }

private:
    static constexpr size_t kRing = 4;
    struct Chunk {
        // The unread end of the chunk before (at most carry_ bytes), then
        // the bytes read, then the slack that vector loads may reach.
        std::unique_ptr<char[]> mem;
        size_t len = 0;
        bool last = false;  // nothing follows this chunk
        int err = 0;
        const char* fault = nullptr;
        std::exception_ptr thrown;  // what a read threw, after len bytes
        parallel::WorkQueue::Ticket ticket = 0;
    };

    void queue(uint64_t k);
    void fill(uint64_t k, bool eager);
    void refill();
    void rethrowAtEnd() const;

    Source& source_;
    CancellableFd* const cancel_;
    const size_t chunk_, carry_;
    Chunk ring_[kRing];
    std::unique_ptr<parallel::WorkQueue> queue_;  // null: no read-ahead

    // The chunks are read one after another.
    std::mutex order_;
    std::condition_variable turn_;
    uint64_t reading_ = 0;  // the chunk whose read is next
    std::atomic<bool> ended_{false};   // the last chunk is read
    std::atomic<bool> stop_{false};
    std::atomic<bool> hungry_{false};  // the consumer waits for a chunk

    // The consumer's side.
    uint64_t taken_ = 0;  // chunks taken; the last one is being scanned
    const char* pos_ = nullptr;
    const char* lim_ = nullptr;
    bool eof_ = false;
    int err_ = 0;
    const char* fault_ = nullptr;
    std::exception_ptr thrown_;
};

}  // namespace blockio
