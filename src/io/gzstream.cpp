#include "io/gzstream.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "io/bgzf.h"
#include "io/parallel.h"

namespace gzstream {

const char* describe(Fault fault) {
    switch (fault) {
        case Fault::kNone:
            return nullptr;
        case Fault::kTruncated:
            return "the gzip stream is truncated";
        case Fault::kCorrupt:
            return "the gzip stream is corrupt";
        case Fault::kTrailing:
            return "the gzip stream has trailing data that is not gzip";
    }
    return nullptr;
}

namespace {

constexpr unsigned char kMagic0 = 0x1f, kMagic1 = 0x8b;
// The first read only has to show the magic; a plain input hands these
// bytes on, then reads straight into the reader's buffer.
constexpr size_t kDetectSize = 64 * 1024;
// The compressed buffer holds a whole block (or member header) with room
// to spare, whatever the read size.
constexpr size_t kMinInput = 4 * bgzf::kMaxBlock;

size_t inputCapacity(const Options& o) {
    return std::max(o.readSize, kMinInput);
}

}  // namespace

// ---------------------------------------------------------------------------
// The engine: compressed bytes in, chunks of decoded bytes out
// ---------------------------------------------------------------------------

class Decoder::Engine {
public:
    // `in` holds the first `have` bytes of the source.
    Engine(blockio::Source& raw, const Options& o, std::unique_ptr<unsigned char[]> in,
           size_t have)
        : raw_(raw),
          readSize_(std::max<size_t>(o.readSize, 1)),
          inCap_(inputCapacity(o)),
          in_(std::move(in)),
          lim_(have),
          pair_(o.threads == 0 ? parallel::defaultThreads() : o.threads) {
        std::memset(&z_, 0, sizeof z_);
    }

    ~Engine() {
        if (zReady_)
            inflateEnd(&z_);
    }

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Fills c with decoded bytes: up to cap, and at least some unless the
    // data ends (c.last set, with the fault or errno that ended it).
    void produce(Chunk& c, size_t cap) {
        c.len = 0;
        c.last = false;
        c.fault = Fault::kNone;
        c.err = 0;
        while (c.len < cap && !c.last) {
            if (inMember_) {
                inflateStream(c, cap);
                continue;
            }
            if (!startMember(c, cap))
                return;  // a block that does not fit: the chunk goes as it is
        }
    }

private:
    size_t avail() const { return lim_ - pos_; }

    // Reads more of the source behind the unread bytes; false at the end
    // or after a failed read (err_ set).
    bool more() {
        if (eof_)
            return false;
        if (pos_ > 0) {
            std::memmove(in_.get(), in_.get() + pos_, lim_ - pos_);
            lim_ -= pos_;
            pos_ = 0;
        }
        const size_t room = std::min(inCap_ - lim_, readSize_);
        if (room == 0)
            return true;  // never with the capacity above; nothing to do
        const long got = raw_.read(reinterpret_cast<char*>(in_.get()) + lim_, room);
        if (got > 0) {
            lim_ += static_cast<size_t>(got);
            return true;
        }
        if (got < 0)
            err_ = raw_.error();
        eof_ = true;
        return false;
    }

    // Ends the data: with the read error when there was one, else with the
    // fault.
    void end(Chunk& c, Fault fault) {
        c.last = true;
        if (err_ != 0)
            c.err = err_;
        else
            c.fault = fault;
    }

    // Between members: starts the next one, or inflates a batch of blocks.
    // False when the chunk has to go before the next block can be inflated.
    bool startMember(Chunk& c, size_t cap) {
        if (avail() == 0 && !more()) {
            end(c, Fault::kNone);
            return true;
        }
        const unsigned char* p = in_.get() + pos_;
        if (p[0] != kMagic0 || (avail() >= 2 && p[1] != kMagic1)) {
            end(c, Fault::kTrailing);
            return true;
        }
        size_t size = 0;
        const bgzf::Head head = bgzf::readHead(p, avail(), size);
        if (head == bgzf::Head::kShort || (head == bgzf::Head::kBlock && size > avail())) {
            if (!more())
                end(c, Fault::kTruncated);
            return true;
        }
        if (head == bgzf::Head::kBlock)
            return inflateBlocks(c, cap);
        // A member that carries no size: inflated as a stream.
        const int r = zReady_ ? inflateReset(&z_) : inflateInit2(&z_, 15 + 16);
        if (r == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (r != Z_OK) {
            end(c, Fault::kCorrupt);
            return true;
        }
        zReady_ = true;
        inMember_ = true;
        return true;
    }

    void inflateStream(Chunk& c, size_t cap) {
        z_.next_in = in_.get() + pos_;
        z_.avail_in = static_cast<uInt>(std::min<size_t>(avail(), UINT32_MAX));
        z_.next_out = reinterpret_cast<Bytef*>(c.data.get() + c.len);
        z_.avail_out = static_cast<uInt>(std::min<size_t>(cap - c.len, UINT32_MAX));
        const int r = inflate(&z_, Z_NO_FLUSH);
        pos_ = static_cast<size_t>(z_.next_in - in_.get());
        c.len = static_cast<size_t>(reinterpret_cast<char*>(z_.next_out) - c.data.get());
        switch (r) {
            case Z_STREAM_END:
                inMember_ = false;
                return;
            case Z_OK:
            case Z_BUF_ERROR:
                // Out of room: the chunk goes. Out of input: read more.
                if (z_.avail_out != 0 && avail() == 0 && !more())
                    end(c, Fault::kTruncated);
                return;
            case Z_MEM_ERROR:
                throw std::bad_alloc();
            default:  // Z_DATA_ERROR: bad data, CRC or size; Z_NEED_DICT
                end(c, Fault::kCorrupt);
                return;
        }
    }

    // The blocks lying whole in the buffer, as many as the chunk has room
    // for, inflated on both cores into their places in the chunk.
    bool inflateBlocks(Chunk& c, size_t cap) {
        // A batch is as large as the buffer allows: top it up first.
        if (avail() < inCap_ / 2 && !eof_)
            more();
        jobs_.clear();
        size_t at = pos_, out = c.len;
        while (at < lim_) {
            size_t size = 0;
            if (bgzf::readHead(in_.get() + at, lim_ - at, size) != bgzf::Head::kBlock ||
                size > lim_ - at)
                break;
            const size_t declared = bgzf::inflatedSize(in_.get() + at, size);
            // A block that declares too much fails in its inflater; alone.
            const size_t room = declared > bgzf::kMaxBlock ? 0 : declared;
            if (room > cap - out)
                break;
            jobs_.push_back({at, size, out, room, 0, false});
            at += size;
            out += room;
            if (declared > bgzf::kMaxBlock)
                break;
        }
        if (jobs_.empty())
            return false;
        if (inflaters_.empty()) {
            for (unsigned i = 0; i < pair_.threads(); ++i)
                inflaters_.emplace_back(new bgzf::Inflater());
        }
        pair_.forEach(jobs_.size(), [this, &c](size_t i, unsigned worker) {
            Job& j = jobs_[i];
            size_t len = 0;
            const char* why = nullptr;
            j.ok = inflaters_[worker]->inflate(in_.get() + j.at, j.size, c.data.get() + j.out,
                                               j.cap, len, why);
            j.len = len;
        });
        // Handed on in order, up to the first block that failed.
        for (const Job& j : jobs_) {
            if (!j.ok) {
                end(c, Fault::kCorrupt);
                return true;
            }
            pos_ = j.at + j.size;
            c.len = j.out + j.len;
        }
        return true;
    }

    struct Job {
        size_t at, size;  // the block in the buffer
        size_t out, cap;  // its place in the chunk
        size_t len;
        bool ok;
    };

    blockio::Source& raw_;
    const size_t readSize_;
    const size_t inCap_;
    std::unique_ptr<unsigned char[]> in_;
    size_t pos_ = 0, lim_ = 0;
    bool eof_ = false;
    int err_ = 0;

    z_stream z_;
    bool zReady_ = false;
    bool inMember_ = false;

    parallel::Pair pair_;
    std::vector<std::unique_ptr<bgzf::Inflater>> inflaters_;
    std::vector<Job> jobs_;
};

// ---------------------------------------------------------------------------
// The decoder
// ---------------------------------------------------------------------------

Decoder::Decoder(blockio::Source& raw, const Options& options) : raw_(raw), options_(options) {
    options_.chunkSize = std::max(options_.chunkSize, bgzf::kMaxBlock);
}

Decoder::~Decoder() = default;

bool Decoder::detect() {
    std::unique_ptr<unsigned char[]> in(new unsigned char[inputCapacity(options_)]);
    size_t have = 0;
    const size_t want = std::min(kDetectSize, std::max<size_t>(options_.readSize, 2));
    // A pipe may hand over a single byte at first.
    while (have < 2) {
        const long got = raw_.read(reinterpret_cast<char*>(in.get()) + have, want - have);
        if (got <= 0) {
            rawEnded_ = true;
            if (got < 0)
                err_ = raw_.error();
            break;
        }
        have += static_cast<size_t>(got);
    }
    if (have >= 2 && in[0] == kMagic0 && in[1] == kMagic1) {
        mode_ = Mode::kGzip;
        engine_.reset(new Engine(raw_, options_, std::move(in), have));
        for (Chunk& c : chunks_)
            c.data.reset(new char[options_.chunkSize]);
        const unsigned threads = options_.threads == 0 ? parallel::defaultThreads() : options_.threads;
        queue_.reset(new parallel::WorkQueue(options_.ahead ? threads : 1));
        fill(0);
        return true;
    }
    mode_ = Mode::kPlain;
    prefix_.reset(reinterpret_cast<char*>(in.release()));
    prefixLen_ = have;
    // A plain input that failed at once fails with its errno.
    return err_ == 0 || have > 0;
}

long Decoder::read(char* p, size_t n) {
    if (n == 0)
        return 0;
    if (mode_ == Mode::kUnknown && !detect())
        return -1;
    return mode_ == Mode::kPlain ? readPlain(p, n) : readGzip(p, n);
}

long Decoder::readPlain(char* p, size_t n) {
    if (prefixPos_ < prefixLen_) {
        const size_t k = std::min(n, prefixLen_ - prefixPos_);
        std::memcpy(p, prefix_.get() + prefixPos_, k);
        prefixPos_ += k;
        if (prefixPos_ == prefixLen_)
            prefix_.reset();
        return static_cast<long>(k);
    }
    if (rawEnded_)
        return err_ != 0 ? -1 : 0;
    const long got = raw_.read(p, n);
    if (got < 0)
        err_ = raw_.error();
    return got;
}

void Decoder::fill(unsigned i) {
    Chunk& c = chunks_[i];
    const size_t cap = options_.chunkSize;
    queue_->submit([this, &c, cap](unsigned) { engine_->produce(c, cap); });
}

void Decoder::takeChunk() {
    Chunk& c = chunks_[reading_];
    try {
        queue_->take();
    } catch (const std::bad_alloc&) {
        // No memory for an inflater's state: the data cannot go on.
        c.last = true;
        c.err = ENOMEM;
    } catch (const std::exception&) {
        // No helper thread could be started for a batch, for one.
        c.last = true;
        c.err = EAGAIN;
    }
    // The other chunk is filled while this one is drained.
    if (!c.last)
        fill(reading_ ^ 1);
}

long Decoder::readGzip(char* p, size_t n) {
    for (;;) {
        if (finished_)
            return err_ != 0 || fault_ != Fault::kNone ? -1 : 0;
        if (!started_) {
            takeChunk();
            started_ = true;
            readPos_ = 0;
        }
        Chunk& c = chunks_[reading_];
        if (readPos_ < c.len) {
            const size_t k = std::min(n, c.len - readPos_);
            std::memcpy(p, c.data.get() + readPos_, k);
            readPos_ += k;
            return static_cast<long>(k);
        }
        // Drained: the failure of the data comes after its last byte.
        if (c.last) {
            finished_ = true;
            err_ = c.err;
            fault_ = c.fault;
            continue;
        }
        started_ = false;
        reading_ ^= 1;
    }
}

}  // namespace gzstream
