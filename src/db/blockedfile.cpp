#include "db/blockedfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <unordered_map>

#include "io/report.h"

namespace seqdb {

namespace {

// The walk of the headers reads this much compressed text at a time.
constexpr size_t kWalkChunk = 1024 * 1024;

// True when file a was modified more than a second after file b. bgzip
// writes the block index before the last block of the file it describes, so
// a fresh index is a few milliseconds older than its file; a wrong index that
// passes for fresh is still caught, block by block, as it is used.
bool newerThan(const struct stat& a, const struct stat& b) {
    const int64_t ns = (static_cast<int64_t>(a.st_mtim.tv_sec) - b.st_mtim.tv_sec) * 1000000000 +
                       (a.st_mtim.tv_nsec - b.st_mtim.tv_nsec);
    return ns > 1000000000;
}

// Checks that a whole block starts at p, n bytes before the end of what was
// read, and that it truly holds no text when it declares none: a damaged
// size field would otherwise make its text vanish unseen. Its size goes to
// size; the result says what is wrong, null for nothing.
const char* wholeBlock(const unsigned char* p, size_t n, size_t& size, bgzf::Inflater& inflater) {
    if (bgzf::readHead(p, n, size) != bgzf::Head::kBlock || size > n)
        return "a block header is corrupt";
    if (bgzf::inflatedSize(p, size) == 0 && !inflater.holdsNoText(p, size))
        return "a block is corrupt";
    return nullptr;
}

}  // namespace

void BlockTable::reset() {
    blocks.clear();
    walked = 0;
    walkedText = 0;
    complete = false;
    fromIndex = false;
}

// The stdio view: its own position, and the error that a read met, kept for
// the caller because an exception must not cross the C library.
struct BlockedFile::Cookie {
    BlockedFile* file = nullptr;
    int64_t pos = 0;
    std::exception_ptr error;

    static ssize_t read(void* c, char* buf, size_t n) {
        Cookie& k = *static_cast<Cookie*>(c);
        try {
            const ssize_t r = k.file->readAt(buf, n, k.pos);
            if (r > 0)
                k.pos += r;
            return r;
        } catch (...) {
            k.error = std::current_exception();
            errno = EIO;
            return -1;
        }
    }
    static int seek(void* c, off64_t* off, int whence) {
        Cookie& k = *static_cast<Cookie*>(c);
        const int64_t to = whence == SEEK_SET ? *off : whence == SEEK_CUR ? k.pos + *off : -1;
        if (to < 0) {
            errno = EINVAL;
            return -1;
        }
        k.pos = to;
        *off = to;
        return 0;
    }
    static int close(void*) { return 0; }
};

// ---------------------------------------------------------------------------
// Inflating blocks, on this thread or the other
// ---------------------------------------------------------------------------

// A slot holds one inflated block. While its job is pending (queued, being
// inflated, or inflated and not yet collected) only the job touches what it
// holds; the reading thread collects the job before it reads the slot.
struct BlockedFile::Slot {
    size_t block = SIZE_MAX;
    // The job: where the block lies in the file, and how much text the
    // table says it holds (UINT64_MAX: not known).
    uint64_t from = 0;
    size_t span = 0;
    uint64_t expect = UINT64_MAX;
    // The outcome.
    size_t len = 0;
    const char* why = nullptr;
    uint64_t used = 0;
    bool hinted = false;  // inflated ahead and not yet read: kept over others
    bool pending = false;
    parallel::WorkQueue::Ticket ticket = 0;
    std::unique_ptr<char[]> text{new char[bgzf::kMaxBlock]};
};

struct BlockedFile::Inflating {
    Inflating(int fd, unsigned threads) : fd(fd), slots(new Slot[kSlots]), queue(threads) {}

    // Reads and inflates the block a slot describes; worker picks the
    // thread's own buffers.
    void run(Slot& s, unsigned worker) {
        std::vector<unsigned char>& c = comp[worker];
        s.len = 0;
        s.why = nullptr;
        if (c.size() < s.span)
            c.resize(s.span);
        if (s.span == 0 || !bgzf::readAll(fd, c.data(), s.span, s.from)) {
            s.why = "the file cannot be read";
            return;
        }
        // Empty blocks may stand before the block (at the start of the file)
        // and after it, up to the next block with text.
        const unsigned char* p = c.data();
        size_t at = 0, bsize = 0;
        for (;; at += bsize) {
            if ((s.why = wholeBlock(p + at, s.span - at, bsize, inflaters[worker])))
                return;
            if (bgzf::inflatedSize(p + at, bsize) != 0)
                break;
        }
        for (size_t o = at + bsize, n = 0; o < s.span; o += n) {
            if ((s.why = wholeBlock(p + o, s.span - o, n, inflaters[worker])))
                return;
            if (bgzf::inflatedSize(p + o, n) != 0) {
                s.why = "a block header is corrupt";
                return;
            }
        }
        const uint32_t isize = bgzf::inflatedSize(p + at, bsize);
        if (s.expect != UINT64_MAX && s.expect != isize) {
            s.why = "a block holds less text than its neighbours say";
            return;
        }
        inflaters[worker].inflate(p + at, bsize, s.text.get(), bgzf::kMaxBlock, s.len, s.why);
    }

    // Has the slot's block inflated by whichever thread is free first.
    void submit(Slot& s) {
        s.pending = true;
        s.ticket = queue.submit([this, &s](unsigned worker) { run(s, worker); });
    }

    // The slot's job has run (here, unless the other thread started it).
    void collect(Slot& s) {
        queue.wait(s.ticket);
        s.pending = false;
    }

    // Calls off every job and forgets what the slots hold.
    void clear() {
        queue.cancel();
        for (size_t i = 0; i < kSlots; ++i) {
            slots[i].pending = false;
            slots[i].block = SIZE_MAX;
        }
        where.clear();
    }

    int fd;
    std::unique_ptr<Slot[]> slots;
    std::unordered_map<size_t, size_t> where;  // block -> slot, for the reading thread
    std::vector<unsigned char> comp[2];
    bgzf::Inflater inflaters[2];
    // Last, so that its jobs end before what they use goes.
    parallel::WorkQueue queue;
};

BlockedFile::BlockedFile(int fd, int64_t size, std::string path, BlockTable& table,
                         unsigned threads)
    : fd_(fd), size_(size), path_(std::move(path)), table_(table),
      inflating_(new Inflating(fd, threads)) {}

BlockedFile::~BlockedFile() = default;

void BlockedFile::loadIndex(const std::string& path, int64_t size, BlockTable& table) {
    table.reset();
    table.save = true;
    const std::string gzi = bgzf::indexPath(path);
    struct stat sf, si;
    if (::stat(gzi.c_str(), &si) != 0 || !S_ISREG(si.st_mode) || ::stat(path.c_str(), &sf) != 0)
        return;
    if (newerThan(sf, si)) {
        report::format("Block index %s is older than %s\n", gzi.c_str(), path.c_str());
        return;
    }
    std::vector<bgzf::BlockStart> blocks;
    if (!bgzf::readIndex(gzi, blocks))
        return;
    if (blocks.back().compressed >= static_cast<uint64_t>(size)) {
        report::format("Block index %s does not match %s; reading its blocks anew\n",
                     gzi.c_str(), path.c_str());
        return;
    }
    table.blocks = std::move(blocks);
    table.walked = static_cast<uint64_t>(size);
    table.walkedText = UINT64_MAX;  // the last block's length is learnt by inflating it
    table.complete = true;
    table.fromIndex = true;
    table.save = false;
}

void BlockedFile::fail(const std::string& why, uint64_t at) {
    throw ReadError("Failed to read '" + path_ + "': " + why + " (compressed byte " +
                    std::to_string(at) + ")\n");
}

void BlockedFile::readCompressed(uint64_t at, size_t n) {
    if (comp_.size() < n)
        comp_.resize(n);
    if (!bgzf::readAll(fd_, comp_.data(), n, at))
        fail(std::string("the file cannot be read: ") + std::strerror(errno ? errno : EIO), at);
}

void BlockedFile::walkTo(uint64_t pos) {
    BlockTable& t = table_;
    const uint64_t size = static_cast<uint64_t>(size_);
    while (!t.complete && t.walkedText <= pos) {
        if (t.walked >= size) {
            t.complete = true;
            break;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kWalkChunk, size - t.walked));
        readCompressed(t.walked, n);
        for (size_t off = 0, bsize = 0; off < n; off += bsize) {
            const unsigned char* p = comp_.data() + off;
            const bgzf::Head h = bgzf::readHead(p, n - off, bsize);
            const bool cut = h == bgzf::Head::kShort || (h == bgzf::Head::kBlock && bsize > n - off);
            if (cut && off > 0)
                break;  // the next chunk starts at this block
            const char* why = nullptr;
            if (h == bgzf::Head::kNotBlock)
                why = "a gzip member without its block size; recompress the file with bgzip";
            else if (cut)
                why = "the file ends inside a block; it is truncated";
            else
                why = wholeBlock(p, n - off, bsize, inflating_->inflaters[0]);
            const uint32_t isize = why ? 0 : bgzf::inflatedSize(p, bsize);
            if (isize > bgzf::kMaxBlock)
                why = "a block is corrupt";
            if (why) {
                // Only a read that needs what lies past the damage fails.
                if (t.walkedText > pos)
                    return;
                fail(why, t.walked);
            }
            // The first block with text is listed at 0, with any empty
            // blocks before it, as bgzip lists it.
            if (isize > 0)
                t.blocks.push_back({t.blocks.empty() ? 0 : t.walked, t.walkedText});
            t.walked += bsize;
            t.walkedText += isize;
        }
        if (t.walked >= size)
            t.complete = true;
    }
}

bool BlockedFile::finishWalk() {
    try {
        walkTo(UINT64_MAX);
    } catch (const ReadError&) {
        return false;
    }
    return table_.complete;
}

size_t BlockedFile::blockAt(uint64_t pos) {
    if (!table_.complete && pos >= table_.walkedText)
        walkTo(pos);
    const auto& b = table_.blocks;
    const auto it = std::upper_bound(b.begin(), b.end(), pos,
                                     [](uint64_t p, const bgzf::BlockStart& s) { return p < s.inflated; });
    if (it == b.begin())
        return SIZE_MAX;
    const size_t k = static_cast<size_t>(it - b.begin()) - 1;
    return pos < blockEnd(k) ? k : SIZE_MAX;
}

uint64_t BlockedFile::blockEnd(size_t k) const {
    return k + 1 < table_.blocks.size() ? table_.blocks[k + 1].inflated : table_.walkedText;
}

BlockedFile::Slot& BlockedFile::claim() {
    Inflating& I = *inflating_;
    for (;;) {
        Slot* best = nullptr;
        Slot* oldestPending = nullptr;
        for (size_t i = 0; i < kSlots; ++i) {
            Slot& s = I.slots[i];
            if (s.pending) {
                if (!I.queue.done(s.ticket)) {
                    if (!oldestPending || s.ticket < oldestPending->ticket)
                        oldestPending = &s;
                    continue;
                }
                I.collect(s);
            }
            if (!best || (best->hinted && !s.hinted) ||
                (best->hinted == s.hinted && s.used < best->used))
                best = &s;
        }
        if (best) {
            if (best->block != SIZE_MAX)
                I.where.erase(best->block);
            best->block = SIZE_MAX;
            best->hinted = false;
            best->used = ++clock_;
            return *best;
        }
        // Every slot waits for its block: the oldest is needed soonest.
        I.collect(*oldestPending);
    }
}

bool BlockedFile::assign(Slot& s, size_t k) {
    const auto& b = table_.blocks;
    const uint64_t end = k + 1 < b.size() ? b[k + 1].compressed : table_.walked;
    const size_t span = end > b[k].compressed ? static_cast<size_t>(end - b[k].compressed) : 0;
    // A listed block beyond any run of blocks with empty ones between them
    // is not where the list says.
    if (table_.fromIndex && span > 4 * bgzf::kMaxBlock)
        return false;
    s.block = k;
    s.from = b[k].compressed;
    s.span = span;
    const uint64_t next = blockEnd(k);
    s.expect = next == UINT64_MAX ? UINT64_MAX : next - b[k].inflated;
    s.used = ++clock_;
    inflating_->where[k] = static_cast<size_t>(&s - inflating_->slots.get());
    return true;
}

BlockedFile::Slot* BlockedFile::get(size_t k) {
    Inflating& I = *inflating_;
    Slot* s = nullptr;
    const auto it = I.where.find(k);
    if (it != I.where.end()) {
        s = &I.slots[it->second];
        if (s->pending)
            I.collect(*s);
    } else {
        s = &claim();
        if (!assign(*s, k))
            return nullptr;
        I.run(*s, 0);
    }
    s->used = ++clock_;
    s->hinted = false;
    if (s->why) {
        const char* why = s->why;
        s->why = nullptr;
        I.where.erase(k);
        s->block = SIZE_MAX;
        if (table_.fromIndex)
            return nullptr;
        fail(why, table_.blocks[k].compressed);
    }
    // The last block's length is known once it is inflated.
    if (table_.walkedText == UINT64_MAX && k + 1 == table_.blocks.size())
        table_.walkedText = table_.blocks[k].inflated + s->len;
    return s;
}

void BlockedFile::enqueue(size_t k) {
    Inflating& I = *inflating_;
    if (!readsAhead() || I.where.count(k))
        return;
    Slot& s = claim();
    // A hint only: the read that needs the block finds the list wrong.
    if (!assign(s, k))
        return;
    s.hinted = true;
    I.submit(s);
}

bool BlockedFile::readsAhead() const {
    return inflating_->queue.threads() >= 2;
}

void BlockedFile::prefetch(int64_t first, int64_t last) {
    inflateAhead(first, last - 1);
}

void BlockedFile::inflateAhead(int64_t lo, int64_t hi) {
    if (!readsAhead() || lo < 0 || hi < lo)
        return;
    try {
        size_t k = blockAt(static_cast<uint64_t>(lo));
        for (size_t n = 0; k != SIZE_MAX && n < kAhead; ++n) {
            enqueue(k);
            const uint64_t e = blockEnd(k);
            if (e == UINT64_MAX || e > static_cast<uint64_t>(hi))
                break;
            const size_t next = blockAt(e);
            k = next == k + 1 ? next : SIZE_MAX;
        }
    } catch (...) {
        // A hint only: the read itself reports what is wrong.
    }
}

ssize_t BlockedFile::readAt(char* buf, size_t n, int64_t pos) {
    if (pos < 0)
        return -1;
    if (n == 0)
        return 0;
    bool listWrong = false;
    const ssize_t done = readOnce(buf, n, static_cast<uint64_t>(pos), listWrong);
    if (!listWrong)
        return done;
    report::format("Block index %s does not match %s; reading its blocks anew\n",
                   bgzf::indexPath(path_).c_str(), path_.c_str());
    // Nothing inflated from the wrong list is kept; the other thread
    // finishes what it holds first. The blocks walked anew are right.
    inflating_->clear();
    table_.reset();
    table_.save = true;
    return readOnce(buf, n, static_cast<uint64_t>(pos), listWrong);
}

ssize_t BlockedFile::readOnce(char* buf, size_t n, uint64_t pos, bool& listWrong) {
    size_t k = blockAt(pos);
    if (k == SIZE_MAX)
        return 0;
    const uint64_t end = pos + n;
    // A scan has the blocks after its range inflated while it works on
    // this one; each of its own blocks is inflated by whichever thread is
    // free first.
    if (n >= kScan / 2)
        inflateAhead(static_cast<int64_t>(pos),
                     static_cast<int64_t>(end + kAhead * bgzf::kMaxBlock));
    size_t done = 0;
    for (;;) {
        const Slot* got = get(k);
        if (!got) {
            listWrong = true;
            return -1;
        }
        const Slot& s = *got;
        const uint64_t start = table_.blocks[k].inflated;
        const uint64_t lo = std::max(start, pos), hi = std::min<uint64_t>(start + s.len, end);
        if (hi <= lo)
            break;
        std::memcpy(buf + (lo - pos), s.text.get() + (lo - start), hi - lo);
        done = static_cast<size_t>(hi - pos);
        if (hi >= end)
            break;
        // A damaged stretch after the range is reported when it is read,
        // not when a read before it looks ahead.
        size_t next;
        try {
            next = blockAt(hi);
        } catch (const ReadError&) {
            break;
        }
        if (next != k + 1)
            break;
        k = next;
    }
    return static_cast<ssize_t>(done);
}

FILE* BlockedFile::openStream() {
    cookie_.reset(new Cookie());
    cookie_->file = this;
    cookie_io_functions_t io{};
    io.read = &Cookie::read;
    io.seek = &Cookie::seek;
    io.close = &Cookie::close;
    return ::fopencookie(cookie_.get(), "r", io);
}

void BlockedFile::rethrow() {
    if (cookie_ && cookie_->error) {
        std::exception_ptr e = cookie_->error;
        cookie_->error = nullptr;
        std::rethrow_exception(e);
    }
}

}  // namespace seqdb
