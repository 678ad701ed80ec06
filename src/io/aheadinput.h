// Reading an input ahead of its consumer: a descriptor whose waiting read
// another thread can call off (CancellableFd), and an input in a ring of
// large chunks read on a thread of its own (AheadInput), which gives the
// pieces, bytes and failures that blockio::Input would.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "io/blockio.h"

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
// whether it is compressed); a thread of its own may read the rest ahead,
// so that the reading (the kernel's copy of the text) runs beside the
// consumer's work. Without that thread the reads stay on the calling
// thread, one a chunk, as blockio::Input's. Either way it gives the pieces,
// bytes and failures that blockio::Input would.
//
// Either side that has to wait sleeps until the other wakes it. The reads
// stay in order, one at a time: the consumer that finds its next chunk not
// started reads it itself instead of waiting for a reader that may have lost
// its core to another program, and waits only for a read in progress.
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
    void readFirst() { fillNext(false); }

    // Starts the thread that reads the rest ahead, unless the data has
    // ended; false when it cannot be started.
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
    // The reader only reads.
    static constexpr size_t kReaderStack = 256 * 1024;
    struct Chunk {
        // The unread end of the chunk before (at most carry_ bytes), then
        // the bytes read, then the slack that vector loads may reach.
        std::unique_ptr<char[]> mem;
        size_t len = 0;
        bool last = false;  // nothing follows this chunk
        int err = 0;
        const char* fault = nullptr;
        std::exception_ptr thrown;  // what a read threw, after len bytes
    };

    // One side's waiting.
    struct Side {
        std::atomic<bool> sleeps{false};
    };

    static void* readerMain(void* self);
    void readLoop();
    bool fillNext(bool eager);
    void refill();
    void rethrowAtEnd() const;
    template <class Ready>
    void await(Side& side, Ready ready);
    void wake(const Side& side);

    Source& source_;
    CancellableFd* const cancel_;
    const size_t chunk_, carry_;
    Chunk ring_[kRing];
    pthread_t reader_{};
    bool threaded_ = false;

    std::atomic<uint64_t> filled_{0};  // chunks filled
    std::atomic<bool> ended_{false};   // the last chunk is filled
    std::mutex reading_;               // held by the side that fills a chunk
    std::atomic<uint64_t> freed_{0};   // chunks the consumer is done with
    std::atomic<bool> stop_{false};
    std::atomic<bool> hungry_{false};  // the consumer waits for a chunk
    Side reader_side_, consumer_side_;
    std::mutex m_;
    std::condition_variable cv_;

    // The consumer's side.
    uint64_t taken_ = 0;  // chunks taken; the last one is being read
    const char* pos_ = nullptr;
    const char* lim_ = nullptr;
    bool eof_ = false;
    int err_ = 0;
    const char* fault_ = nullptr;
    std::exception_ptr thrown_;
};

}  // namespace blockio
