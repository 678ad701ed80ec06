#include "db/dbfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "io/bgzf.h"
#include "io/mappedfile.h"
#include "io/readahead.h"
#include "seq/text.h"

namespace seqdb {

namespace {
std::atomic<bool> mappingAllowed{true};
// Larger than the last-level cache of most processors.
constexpr int64_t kCacheSized = 64 << 20;
}  // namespace

void FileSource::allowMapping(bool allow) {
    mappingAllowed.store(allow);
}

FileSource::FileSource(int fd) : fd_(fd) {
    struct stat st;
    if (mappingAllowed.load() && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        map_ = MappedFile::share(fd, static_cast<int64_t>(st.st_size));
        if (!map_->mapped())
            map_.reset();
        else
            cacheSized_ = map_->size() <= kCacheSized;
    }
    // Mapped, a read costs a copy: an announced stretch is only asked of
    // the memory caches (see prefetch()), nothing is read ahead.
    if (!map_)
        ahead_.reset(new ReadAhead(fd));
}

FileSource::~FileSource() = default;

void FileSource::prefetch(int64_t first, int64_t last) {
    // The copy of a region out of the page cache waits mostly for memory:
    // asked for a few rows early, its lines are on their way meanwhile.
    if (map_)
        map_->prefetch(first, last);
    else if (ahead_)
        ahead_->want(first, last);
}

ssize_t FileSource::copyMapped(char* buf, size_t n, int64_t pos) {
    const size_t k = std::min(n, static_cast<size_t>(map_->size() - pos));
    // Past a new end of the file, the page that holds it reads as zeros and
    // every later page faults: a copy that reaches past a new end without
    // faulting ends in that page, on a zero. So a last byte of zero is
    // believed only while the file still reaches it.
    if (map_->copy(buf, pos, k) &&
        (buf[k - 1] != 0 || map_->reaches(pos + static_cast<int64_t>(k))))
        return static_cast<ssize_t>(k);
    // Cut short: pread tells where the file ends now.
    map_.reset();
    return -1;
}

ssize_t FileSource::readAt(char* buf, size_t n, int64_t pos) {
    if (map_ && pos >= 0 && pos < map_->size() && n > 0) {
        const ssize_t got = copyMapped(buf, n, pos);
        if (got >= 0)
            return got;
    }
    if (ahead_) {
        const ssize_t got = ahead_->take(buf, n, pos);
        if (got >= 0)
            return got;
    }
    for (;;) {
        const ssize_t r = ::pread(fd_, buf, n, static_cast<off_t>(pos));
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

const char* Window::fill(int64_t pos, size_t want, size_t& avail, size_t before,
                         size_t after) {
    avail = 0;
    if (!src_ || pos < 0)
        return nullptr;
    want = std::min(std::max<size_t>(want, 1), kMaxRead);
    // at() has served every position the buffer holds enough of.
    if (eof_ && pos >= off_ + static_cast<int64_t>(len_) && len_ > 0)
        return nullptr;
    const int64_t start = pos - std::min<int64_t>(static_cast<int64_t>(before), pos);
    const size_t lead = static_cast<size_t>(pos - start);
    const size_t size = std::max(want + lead + after, block_);
    if (buf_.size() < size)
        buf_.resize(size);
    size_t got = 0;
    bool damaged = false;
    while (got < size) {
        ssize_t r;
        try {
            r = src_->readAt(buf_.data() + got, size - got, start + static_cast<int64_t>(got));
        } catch (const ReadError&) {
            // A damaged stretch beyond what was asked for is reported when
            // it is asked for, not when a read before it looks ahead.
            if (got <= lead + want)
                throw;
            damaged = true;
            break;
        }
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    off_ = start;
    len_ = got;
    eof_ = got < size && !damaged;
    if (got <= lead)
        return nullptr;
    avail = got - lead;
    return buf_.data() + lead;
}

int64_t findLineEnd(Window& W, int64_t pos, bool& nl) {
    for (;;) {
        size_t avail;
        const char* p = W.at(pos, 1, avail);
        if (!avail) {
            nl = false;
            return pos;
        }
        const void* q = std::memchr(p, '\n', avail);
        if (q) {
            nl = true;
            return pos + (static_cast<const char*>(q) - p);
        }
        pos += static_cast<int64_t>(avail);
    }
}

namespace {

// The lines of the file from a position on, for the header grammar.
class WindowLines {
public:
    WindowLines(Window& W, int64_t pos) : W_(W), pos_(pos) {}

    bool operator()(std::string& line) {
        size_t avail;
        if (!W_.at(pos_, 1, avail))
            return false;
        bool nl;
        const int64_t e = findLineEnd(W_, pos_, nl);
        line.clear();
        for (int64_t p = pos_; p < e;) {
            const char* q = W_.at(p, static_cast<size_t>(e - p), avail);
            const int64_t k = std::min<int64_t>(static_cast<int64_t>(avail), e - p);
            line.append(q, static_cast<size_t>(k));
            p += k;
        }
        pos_ = nl ? e + 1 : e;
        return true;
    }

    int64_t pos() const { return pos_; }

private:
    Window& W_;
    int64_t pos_;
};

}  // namespace

Header parseHeader(Window& W, int64_t h, bool annotation) {
    Header r;
    const int first = W.byteAt(h);
    if (first < 0 || !text::isHeaderMark(static_cast<char>(first)))
        return r;
    thread_local std::string line;
    WindowLines lines(W, h);
    lines(line);
    r.isHeader = true;
    r.name.assign(text::readHeader(line, lines, [&r, annotation](const std::string& l) {
        if (annotation)
            text::scanFragment(l.c_str(), r.from, r.to);
    }));
    r.next = lines.pos();
    return r;
}

int64_t nextHeaderLine(Window& W, int64_t& pos) {
    char prev = '\n';
    for (;;) {
        size_t avail;
        const char* p = W.at(pos, 1, avail);
        if (!avail)
            return -1;
        const char* end = p + avail;
        const char* gt = static_cast<const char*>(std::memchr(p, '>', avail));
        const char* sc = static_cast<const char*>(std::memchr(p, ';', avail));
        while (gt || sc) {
            const char* c = (!sc || (gt && gt < sc)) ? gt : sc;
            const char before = c > p ? c[-1] : prev;
            if (before == '\n')
                return pos + (c - p);
            const size_t rest = static_cast<size_t>(end - c - 1);
            if (c == gt) {
                gt = static_cast<const char*>(std::memchr(c + 1, '>', rest));
            } else {
                sc = static_cast<const char*>(std::memchr(c + 1, ';', rest));
            }
        }
        prev = end[-1];
        pos += static_cast<int64_t>(avail);
    }
}

FILE* openRegular(const char* path, const char*& why) {
    why = nullptr;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* F = ::fdopen(fd, "r");
    if (!F)
        ::close(fd);
    return F;
}

const char* textRefusal(Source& src) {
    // Small reads: a text file has a line feed at the end of its first line,
    // and a compressed one inflates only its first block for them.
    std::string buf(4096, '\0');
    bool cr = false;
    try {
        for (int64_t pos = 0; pos < static_cast<int64_t>(kMaxRead);) {
            const ssize_t got = src.readAt(&buf[0], buf.size(), pos);
            if (got < 0)
                return nullptr;
            if (got == 0)
                break;
            const size_t n = static_cast<size_t>(got);
            if (pos == 0 && buf[0] == '@')
                return "looks like FASTQ";
            if (std::memchr(buf.data(), '\n', n))
                return nullptr;
            cr = cr || std::memchr(buf.data(), '\r', n);
            pos += got;
        }
    } catch (const ReadError&) {
        // Reported by the read that needs these bytes, if any does.
        return nullptr;
    }
    return cr ? "ends its lines with CR only" : nullptr;
}

// The compression format whose magic number starts the file, or null.
const char* compressionOf(int fd) {
    unsigned char m[1024] = {0};
    ssize_t got;
    do {
        got = ::pread(fd, m, sizeof m, 0);
    } while (got < 0 && errno == EINTR);
    return got > 0 ? bgzf::compressionFormat(m, static_cast<size_t>(got)) : nullptr;
}

}  // namespace seqdb
