// Input that may be gzip-compressed: the bytes a source holds, inflated on
// the fly when they start with the gzip magic and handed on unchanged
// otherwise. A stream of several members decodes to their concatenation.
// Blocked members (those that carry their own size in a "BC" extra field)
// are inflated whole, a batch at a time on both cores; other members are
// inflated as a stream. Either way, with a second thread the next chunk is
// inflated ahead of the reader (who inflates it itself when that thread has
// not started it), in a bounded amount of memory.
//
// A damaged stream is never taken for a short one: the bytes decoded before
// the damage come through, then the read fails with the fault's text.
#pragma once

#include <cstddef>
#include <memory>

#include "io/blockio.h"
#include "io/workqueue.h"

namespace gzstream {

// What ends decoded data early, besides a failed read of the source.
enum class Fault {
    kNone,
    kTruncated,  // the data ends inside a member
    kCorrupt,    // bad deflate data, or a CRC or size that does not match
    kTrailing,   // bytes after a member that do not start another one
};

// The message of a fault: "the gzip stream is truncated" and so on; null for
// kNone.
const char* describe(Fault fault);

struct Options {
    // Compressed bytes asked of the source at a time; the fuzz and unit
    // tests make it small so that every boundary falls everywhere.
    size_t readSize = 1 << 20;
    // Inflated bytes handed over at a time; at least one whole block.
    size_t chunkSize = 2 << 20;
    // Threads that inflate (1 or 2): a batch of blocks, and the next chunk.
    unsigned threads = 0;  // 0: as many as parallel::defaultThreads()
    // Inflate the next chunk ahead of the reader, given a second thread.
    bool ahead = true;
};

// Decodes a source. Nothing is read before the first read().
class Decoder : public blockio::Source {
public:
    // The source stays the caller's and must outlive the decoder.
    explicit Decoder(blockio::Source& raw, const Options& options = Options());
    ~Decoder() override;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Up to n (> 0) decoded bytes into p: how many, 0 at the end, -1 when
    // the source failed (error()) or the stream is damaged (fault()).
    long read(char* p, size_t n) override;
    int error() const override { return err_; }
    const char* fault() const override { return describe(fault_); }
    Fault faultKind() const { return fault_; }

    // True once the first read found the gzip magic.
    bool compressed() const { return mode_ == Mode::kGzip; }

    class Engine;  // the inflating state machine
    // One handover of decoded bytes.
    struct Chunk {
        std::unique_ptr<char[]> data;
        size_t len = 0;
        bool last = false;  // nothing follows this chunk
        Fault fault = Fault::kNone;
        int err = 0;
    };

private:
    enum class Mode { kUnknown, kPlain, kGzip };

    // Reads the first bytes and decides the mode.
    bool detect();
    long readPlain(char* p, size_t n);
    long readGzip(char* p, size_t n);
    // Has chunks_[i] filled, ahead when a second thread is free.
    void fill(unsigned i);
    // Waits for the chunk the reader drains next.
    void takeChunk();

    blockio::Source& raw_;
    Options options_;
    Mode mode_ = Mode::kUnknown;
    int err_ = 0;
    Fault fault_ = Fault::kNone;

    // Plain mode: the bytes the detection read, handed out first.
    std::unique_ptr<char[]> prefix_;
    size_t prefixPos_ = 0, prefixLen_ = 0;
    bool rawEnded_ = false;

    // Gzip mode.
    std::unique_ptr<Engine> engine_;
    Chunk chunks_[2];
    unsigned reading_ = 0;  // the chunk the reader is on
    size_t readPos_ = 0;
    bool started_ = false;  // the reader holds chunks_[reading_] filled
    bool finished_ = false;  // the last chunk has been drained
    // Fills the chunk after the one being drained; last, so that it goes
    // before what its job uses.
    std::unique_ptr<parallel::WorkQueue> queue_;
};

}  // namespace gzstream
