#include "io/bgzf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>


namespace bgzf {

namespace {

uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t le64(const unsigned char* p) {
    return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

void putLe64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

constexpr unsigned char kFlagExtra = 0x04;

}  // namespace

bool readAll(int fd, unsigned char* buf, size_t n, uint64_t at) {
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

const char* compressionFormat(const unsigned char* p, size_t n) {
    auto starts = [p, n](const char* magic, size_t len) {
        return n >= len && std::memcmp(p, magic, len) == 0;
    };
    size_t size;
    if (isGzip(p, n))
        return readHead(p, n, size) == Head::kBlock ? "bgzf" : "gzip";
    if (starts("BZh", 3) && n > 3 && p[3] >= '1' && p[3] <= '9')
        return "bzip2";
    if (starts("\xfd\x37zXZ\0", 6))
        return "xz";
    if (starts("\x28\xb5\x2f\xfd", 4))
        return "zstd";
    return nullptr;
}

Head readHead(const unsigned char* p, size_t n, size_t& size) {
    size = 0;
    if (n < 2)
        return Head::kShort;
    // A member header: magic, method 8 (deflate), flags; the extra field's
    // length follows the fixed ten bytes.
    if (!isGzip(p, n))
        return Head::kNotBlock;
    if (n < 12)
        return Head::kShort;
    if (p[2] != 8 || !(p[3] & kFlagExtra))
        return Head::kNotBlock;
    const size_t xlen = le16(p + 10);
    if (n < 12 + xlen)
        return Head::kShort;
    // Subfields: two id bytes, a 16-bit length, the data.
    for (size_t i = 12; i + 4 <= 12 + xlen;) {
        const size_t slen = le16(p + i + 2);
        if (p[i] == 'B' && p[i + 1] == 'C' && slen == 2 && i + 6 <= 12 + xlen) {
            size = static_cast<size_t>(le16(p + i + 4)) + 1;
            // The header and trailer must fit in the block it declares.
            return size >= 12 + xlen + kTrailerSize ? Head::kBlock : Head::kNotBlock;
        }
        i += 4 + slen;
    }
    return Head::kNotBlock;
}

uint32_t inflatedSize(const unsigned char* block, size_t size) {
    return size >= 4 ? le32(block + size - 4) : 0;
}

Inflater::Inflater() : d_(libdeflate_alloc_decompressor()) {
    if (!d_)
        throw std::bad_alloc();
}

Inflater::~Inflater() {
    libdeflate_free_decompressor(d_);
}

bool Inflater::inflate(const unsigned char* block, size_t size, char* out, size_t cap,
                       size_t& len, const char*& why) {
    len = 0;
    why = nullptr;
    const size_t want = inflatedSize(block, size);
    if (want > cap || want > kMaxBlock) {
        why = "a block declares more than 64 KiB of text";
        return false;
    }
    size_t in = 0;
    // The trailer's size is checked by libdeflate against what it inflates,
    // and so is the CRC.
    const libdeflate_result r =
        libdeflate_gzip_decompress_ex(d_, block, size, out, want, &in, &len);
    if (r != LIBDEFLATE_SUCCESS || in != size || len != want) {
        why = "a block is corrupt";
        len = 0;
        return false;
    }
    return true;
}

bool Inflater::holdsNoText(const unsigned char* block, size_t size) {
    char none = 0;
    size_t len = 0;
    const char* why = nullptr;
    return inflate(block, size, &none, 0, len, why);
}

// ---------------------------------------------------------------------------
// The block index file
// ---------------------------------------------------------------------------

std::string indexPath(const std::string& file) {
    return file + ".gzi";
}

namespace {

// No file has more blocks than this (2^48 bytes of text): a larger count is
// some other file's bytes.
constexpr uint64_t kMaxCount = uint64_t(1) << 32;

// What a file at a block index path holds.
enum class Shape {
    kNone,   // something else
    kWhole,  // a block index: exactly the pairs its count promises, rising
    kStart,  // fewer whole pairs than its count promises, rising: a write cut short
};

// Reads the file at path as a block index, its blocks ((0, 0) first) into
// blocks; stops at the first pair that does not fit. The pairs of a file cut
// short must each also step over no more text than a block holds, which
// other binary files (gzip members, .bai, ZIP) fail at once. Unless strict,
// text offsets may also stay level: an earlier version listed a file's first
// block at its own offset, after the empty blocks before it, at text 0.
Shape readShape(const std::string& path, std::vector<BlockStart>& blocks, bool strict) {
    blocks.assign(1, BlockStart());
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Shape::kNone;
    struct stat st;
    unsigned char head[8];
    Shape shape = Shape::kNone;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 8 &&
        readAll(fd, head, 8, 0)) {
        const uint64_t size = static_cast<uint64_t>(st.st_size) - 8;
        const uint64_t count = le64(head), pairs = size / 16;
        if (count == pairs && size % 16 == 0)
            shape = Shape::kWhole;
        else if (count > pairs && count <= kMaxCount)
            shape = Shape::kStart;
        std::vector<unsigned char> chunk;
        for (uint64_t i = 0; shape != Shape::kNone && i < pairs;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(pairs - i, 4096));
            chunk.resize(16 * n);
            if (!readAll(fd, chunk.data(), chunk.size(), 8 + 16 * i)) {
                shape = Shape::kNone;
                break;
            }
            for (size_t j = 0; j < n; ++j, ++i) {
                BlockStart b;
                b.compressed = le64(chunk.data() + 16 * j);
                b.inflated = le64(chunk.data() + 16 * j + 8);
                // Every listed block holds text: both offsets rise.
                const BlockStart& last = blocks.back();
                if (b.compressed <= last.compressed || b.inflated < last.inflated ||
                    (strict && b.inflated == last.inflated) ||
                    (shape == Shape::kStart && b.inflated - last.inflated > kMaxBlock)) {
                    shape = Shape::kNone;
                    break;
                }
                blocks.push_back(b);
            }
        }
    }
    ::close(fd);
    if (shape == Shape::kNone)
        blocks.clear();
    return shape;
}

}  // namespace

bool readIndex(const std::string& path, std::vector<BlockStart>& blocks) {
    if (readShape(path, blocks, true) == Shape::kWhole)
        return true;
    blocks.clear();
    return false;
}

bool writeIndex(std::FILE* F, const std::vector<BlockStart>& blocks) {
    const bool first = !blocks.empty() && blocks[0].compressed == 0 && blocks[0].inflated == 0;
    const size_t skip = first ? 1 : 0;
    unsigned char buf[16];
    putLe64(buf, blocks.size() - skip);
    bool ok = std::fwrite(buf, 1, 8, F) == 8;
    for (size_t i = skip; ok && i < blocks.size(); ++i) {
        putLe64(buf, blocks[i].compressed);
        putLe64(buf + 8, blocks[i].inflated);
        ok = std::fwrite(buf, 1, 16, F) == 16;
    }
    return ok;
}

bool holdsIndex(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::vector<BlockStart> blocks;
    return st.st_size == 0 || readShape(path, blocks, false) != Shape::kNone;
}

}  // namespace bgzf
