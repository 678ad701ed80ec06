// Input that may be gzip-compressed: the bytes a source holds, inflated on
// the fly when they start with the gzip magic and handed on unchanged
// otherwise. A stream of several members decodes to their concatenation.
// Blocked members (those that carry their own size in a "BC" extra field)
// are inflated whole, a batch at a time on both cores; other members are
// inflated as a stream. Either way the inflating runs on a thread of its own
// ahead of the reader, in a bounded amount of memory.
//
// A damaged stream is never taken for a short one: the bytes decoded before
// the damage come through, then the read fails with the fault's text.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <streambuf>
#include <thread>

#include "io/blockio.h"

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
    // Threads that inflate a batch of blocks (1 or 2).
    unsigned threads = 0;  // 0: as many as parallel::defaultThreads()
    // Inflate on a thread of its own, ahead of the reader.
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
        bool full = false;  // filled and not yet drained (ahead mode)
    };

private:
    enum class Mode { kUnknown, kPlain, kGzip };

    // Reads the first bytes and decides the mode.
    bool detect();
    long readPlain(char* p, size_t n);
    long readGzip(char* p, size_t n);
    // The chunk the reader drains next, filled; null after the stop.
    Chunk* nextChunk();
    void produceLoop();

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
    std::thread producer_;
    std::mutex m_;
    std::condition_variable filled_, drained_;
    bool stop_ = false;
};

// A std::streambuf over a Decoder of another stream buffer, for text read
// through a std::istream. A damaged stream makes the read after its last
// good byte throw StreamFault from underflow(), which an istream turns into
// badbit: a line cut by the damage is never taken for a whole one. Ask
// fault() after the reading.
class Streambuf : public std::streambuf {
public:
    struct StreamFault {};

    // The raw stream buffer stays the caller's.
    explicit Streambuf(std::streambuf* raw, const Options& options = Options());
    Streambuf(const Streambuf&) = delete;
    Streambuf& operator=(const Streambuf&) = delete;

    // The fault that ended the text, null when it ended well.
    const char* fault() const { return decoder_.fault(); }

protected:
    int_type underflow() override;

private:
    static constexpr size_t kBufferSize = 64 * 1024;
    blockio::StreambufSource raw_;
    Decoder decoder_;
    std::unique_ptr<char[]> buf_;
};

}  // namespace gzstream
