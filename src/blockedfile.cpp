#include "blockedfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>

namespace seqdb {

namespace {

// The walk of the headers reads this much compressed text at a time.
constexpr size_t kWalkChunk = 1024 * 1024;

// The block index file proved not to describe the file: thrown within a read,
// which then starts over from a walk of the headers.
struct IndexMismatch {};

// True when file a was modified more than a second after file b. bgzip
// writes the block index before the last block of the file it describes, so
// a fresh index is a few milliseconds older than its file; a wrong index that
// passes for fresh is still caught, block by block, as it is used.
bool newerThan(const struct stat& a, const struct stat& b) {
    const int64_t ns = (static_cast<int64_t>(a.st_mtim.tv_sec) - b.st_mtim.tv_sec) * 1000000000 +
                       (a.st_mtim.tv_nsec - b.st_mtim.tv_nsec);
    return ns > 1000000000;
}

bool readFully(int fd, unsigned char* buf, size_t n, uint64_t at) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(at + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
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

BlockedFile::BlockedFile(int fd, int64_t size, std::string path, BlockTable& table)
    : fd_(fd), size_(size), path_(std::move(path)), table_(table), slots_(kCached) {}

BlockedFile::~BlockedFile() = default;

void BlockedFile::loadIndex(const std::string& path, int64_t size, BlockTable& table) {
    table.reset();
    table.save = true;
    const std::string gzi = bgzf::indexPath(path);
    struct stat sf, si;
    if (::stat(gzi.c_str(), &si) != 0 || !S_ISREG(si.st_mode) || ::stat(path.c_str(), &sf) != 0)
        return;
    if (newerThan(sf, si)) {
        std::fprintf(stderr, "Block index %s is older than %s\n", gzi.c_str(), path.c_str());
        return;
    }
    std::vector<bgzf::BlockStart> blocks;
    if (!bgzf::readIndex(gzi, blocks))
        return;
    if (blocks.back().compressed >= static_cast<uint64_t>(size)) {
        std::fprintf(stderr, "Block index %s does not match %s; reading its blocks anew\n",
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
    if (!readFully(fd_, comp_.data(), n, at))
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
        size_t off = 0;
        while (off < n) {
            size_t bsize = 0;
            const bgzf::Head h = bgzf::readHead(comp_.data() + off, n - off, bsize);
            if (h == bgzf::Head::kNotBlock)
                fail("a gzip member without its block size; recompress the file with bgzip",
                     t.walked);
            if (h == bgzf::Head::kShort || bsize > n - off) {
                if (off > 0)
                    break;  // the next chunk starts at this block
                fail("the file ends inside a block; it is truncated", t.walked);
            }
            const uint32_t isize = bgzf::inflatedSize(comp_.data() + off, bsize);
            if (isize > bgzf::kMaxBlock)
                fail("a block is corrupt", t.walked);
            if (isize > 0)
                t.blocks.push_back({t.walked, t.walkedText});
            t.walked += bsize;
            t.walkedText += isize;
            off += bsize;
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

BlockedFile::Slot* BlockedFile::cached(size_t k) {
    for (Slot& s : slots_) {
        if (s.block == k) {
            s.used = ++clock_;
            return &s;
        }
    }
    return nullptr;
}

BlockedFile::Slot& BlockedFile::freeSlot() {
    Slot* oldest = &slots_[0];
    for (Slot& s : slots_) {
        if (s.used < oldest->used)
            oldest = &s;
    }
    if (!oldest->text)
        oldest->text.reset(new char[bgzf::kMaxBlock]);
    oldest->block = SIZE_MAX;
    oldest->used = ++clock_;
    return *oldest;
}

ssize_t BlockedFile::readAt(char* buf, size_t n, int64_t pos) {
    if (pos < 0)
        return -1;
    if (n == 0)
        return 0;
    try {
        return readOnce(buf, n, static_cast<uint64_t>(pos));
    } catch (const IndexMismatch&) {
        std::fprintf(stderr, "Block index %s does not match %s; reading its blocks anew\n",
                     bgzf::indexPath(path_).c_str(), path_.c_str());
        table_.reset();
        table_.save = true;
        for (Slot& s : slots_)
            s.block = SIZE_MAX;
        return readOnce(buf, n, static_cast<uint64_t>(pos));
    }
}

ssize_t BlockedFile::readOnce(char* buf, size_t n, uint64_t pos) {
    const size_t first = blockAt(pos);
    if (first == SIZE_MAX)
        return 0;
    const uint64_t end = pos + n;
    // The blocks that hold the range, as far as one read goes.
    std::vector<Piece>& pieces = pieces_;
    pieces.clear();
    for (size_t k = first;;) {
        Piece p;
        p.block = k;
        pieces.push_back(p);
        const uint64_t e = blockEnd(k);
        if (e >= end || pieces.size() >= 2 * kScan / bgzf::kMaxBlock)
            break;
        // A damaged stretch after the range is reported when it is read,
        // not when a read before it looks ahead.
        size_t next;
        try {
            next = blockAt(e);
        } catch (const ReadError&) {
            break;
        }
        if (next != k + 1)
            break;
        k = next;
    }
    // Compressed bytes of the blocks not cached, in one read: they lie side by side.
    const auto& b = table_.blocks;
    auto spanEnd = [&](size_t k) {
        return k + 1 < b.size() ? b[k + 1].compressed : table_.walked;
    };
    size_t missing = 0;
    uint64_t from = UINT64_MAX, to = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        Piece& p = pieces[i];
        p.slot = cached(p.block);
        if (p.slot)
            continue;
        ++missing;
        from = std::min<uint64_t>(from, b[p.block].compressed);
        to = std::max<uint64_t>(to, spanEnd(p.block));
    }
    if (missing > 0) {
        // A block index that lists blocks out of place asks for spans no
        // run of blocks has.
        if (table_.fromIndex && (to <= from || to - from > 4 * kScan))
            throw IndexMismatch();
        readCompressed(from, static_cast<size_t>(to - from));
        for (size_t i = 0; i < pieces.size(); ++i) {
            Piece& p = pieces[i];
            if (p.slot)
                continue;
            p.compOff = static_cast<size_t>(b[p.block].compressed - from);
            p.compLen = static_cast<size_t>(spanEnd(p.block) - b[p.block].compressed);
            // Blocks inside the range are inflated where their text goes; the
            // ones at its edges go to the cache, for the next read.
            const bool inside = i > 0 && i + 1 < pieces.size();
            if (inside) {
                p.out = buf + (b[p.block].inflated - pos);
                p.cap = static_cast<size_t>(end - b[p.block].inflated);
            } else {
                p.slot = &freeSlot();
                p.out = p.slot->text.get();
            }
        }
        const bool known = !table_.fromIndex;
        pair_.forEach(pieces.size(), [&](size_t i, unsigned worker) {
            Piece& p = pieces[i];
            if (!p.out)
                return;
            const unsigned char* c = comp_.data() + p.compOff;
            size_t bsize = 0;
            if (bgzf::readHead(c, p.compLen, bsize) != bgzf::Head::kBlock || bsize > p.compLen) {
                p.why = "a block header is corrupt";
                return;
            }
            // Only empty blocks may follow within the span.
            for (size_t o = bsize, s = 0; o < p.compLen; o += s) {
                if (bgzf::readHead(c + o, p.compLen - o, s) != bgzf::Head::kBlock ||
                    s > p.compLen - o || bgzf::inflatedSize(c + o, s) != 0) {
                    p.why = "a block header is corrupt";
                    return;
                }
            }
            const uint64_t want = blockEnd(p.block) - b[p.block].inflated;
            const uint32_t isize = bgzf::inflatedSize(c, bsize);
            if (isize == 0 || (want != UINT64_MAX - b[p.block].inflated && want != isize)) {
                p.why = "a block holds less text than its neighbours say";
                return;
            }
            inflaters_[worker].inflate(c, bsize, p.out, p.cap, p.len, p.why);
        });
        for (Piece& p : pieces) {
            if (!p.out || !p.why)
                continue;
            if (!known)
                throw IndexMismatch();
            fail(p.why, b[p.block].compressed);
        }
        for (Piece& p : pieces) {
            if (p.slot && p.out) {
                p.slot->block = p.block;
                p.slot->len = p.len;
            }
        }
        // The last block's length is known now.
        const Piece& last = pieces.back();
        if (table_.walkedText == UINT64_MAX && last.block + 1 == b.size() && last.out)
            table_.walkedText = b[last.block].inflated + last.len;
    }
    // Text from the cached edges; the inner blocks are in place already.
    size_t done = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        const uint64_t start = b[p.block].inflated;
        const size_t len = p.slot ? p.slot->len : p.len;
        const uint64_t lo = std::max(start, pos), hi = std::min(start + len, end);
        if (hi <= lo)
            break;
        if (p.slot)
            std::memcpy(buf + (lo - pos), p.slot->text.get() + (lo - start), hi - lo);
        done = static_cast<size_t>(hi - pos);
        if (start + len < end && i + 1 < pieces.size() && b[pieces[i + 1].block].inflated != start + len)
            break;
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
