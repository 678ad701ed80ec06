// The blocked gzip layout: a file of gzip members of at most 64 KiB each,
// every one carrying its own compressed size in a "BC" extra field, so that a
// reader can find any block without inflating the ones before it. Here are
// the pieces both the database and the stream readers need: recognising a
// block, inflating one whole (libdeflate), and the block index file (.gzi).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct libdeflate_decompressor;

namespace bgzf {

// A block holds at most this many bytes, compressed or inflated.
constexpr size_t kMaxBlock = 65536;
// Bytes of a gzip member header with a BC field and nothing else, and of the
// trailer (CRC32 and inflated size).
constexpr size_t kHeaderSize = 18;
constexpr size_t kTrailerSize = 8;

// True when the bytes start a gzip member.
inline bool isGzip(const unsigned char* p, size_t n) {
    return n >= 2 && p[0] == 0x1f && p[1] == 0x8b;
}

// Reads n bytes at offset `at` of fd, whatever the number of reads it takes;
// false when the file ends first or a read fails.
bool readAll(int fd, unsigned char* buf, size_t n, uint64_t at);

// The compression format whose signature starts the n bytes at p: "bgzf"
// (gzip whose first member carries its block size), "gzip", "bzip2", "xz",
// "zstd"; null for none of them.
const char* compressionFormat(const unsigned char* p, size_t n);

// What the n bytes at p say about a block starting there.
enum class Head {
    kBlock,     // a gzip member with a BC field; size is its whole length
    kNotBlock,  // a gzip member without a BC field, or no gzip member at all
    kShort,     // too few bytes to tell
};
Head readHead(const unsigned char* p, size_t n, size_t& size);

// The inflated size a whole block of `size` bytes declares in its trailer.
uint32_t inflatedSize(const unsigned char* block, size_t size);

// One inflater per thread: libdeflate's state is not shared.
class Inflater {
public:
    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Inflates the whole block into out, which has room for cap bytes, and
    // checks its CRC and size. False with why set when the block is corrupt.
    bool inflate(const unsigned char* block, size_t size, char* out, size_t cap, size_t& len,
                 const char*& why);
    // True when the whole block inflates to nothing, CRC and size agreeing.
    bool holdsNoText(const unsigned char* block, size_t size);

private:
    libdeflate_decompressor* d_;
};

// ---------------------------------------------------------------------------
// The block index file
// ---------------------------------------------------------------------------

// Compressed and inflated offset of one block.
struct BlockStart {
    uint64_t compressed = 0;
    uint64_t inflated = 0;
};

// "<file>.gzi": a little-endian 64-bit count, then that many pairs of
// little-endian 64-bit offsets, compressed first, of every block holding data
// but the first (which starts at 0, 0).
std::string indexPath(const std::string& file);
// The blocks the index file lists, (0, 0) first; false when the path is no
// readable regular file of that layout, or the offsets do not rise.
bool readIndex(const std::string& path, std::vector<BlockStart>& blocks);
// Writes blocks (the first, at 0, 0, left out) in that layout; false when a
// write failed.
bool writeIndex(std::FILE* F, const std::vector<BlockStart>& blocks);
// True when the file at path is a block index (exactly the pairs its count
// promises, offsets rising), an empty file, or the start of one whose write
// was cut short (fewer whole pairs than its count promises, each rising by
// at most a block's text): a file that may be replaced by a new index.
bool holdsIndex(const std::string& path);

}  // namespace bgzf
