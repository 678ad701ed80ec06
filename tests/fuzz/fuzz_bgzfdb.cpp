// Fuzzes databases in blocked gzip form.
//
// Input: the first byte picks the text size of a block (1 to 256 bytes, so
// that block edges fall everywhere: in headers, line ends, letters); the
// next byte picks whether a block index file is written, whether the file
// starts with an empty block (as a concatenation leaves it), and whether one
// block is damaged (a flipped byte, or a text size zeroed); then, as for the
// plain database target, a line of coordinates and the database text.
//
// Invariants: every range of every name gives from the compressed file what
// it gives from the plain one (letters, count, stored name), both searching
// and with the index each search wrote; the block index the run writes lists
// exactly the blocks written, the first implied at 0 whatever empty blocks
// precede it. A damaged file may fail (ReadError), but never crashes, hangs
// or reads out of bounds; one whose block declares no text fails or gives
// the plain file's letters, never fewer.

#include <libdeflate.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "BioSequence.h"
#include "io/bgzf.h"
#include "cdb.h"
#include "fuzz_util.h"

namespace {

void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xffff);
    put16(s, v >> 16);
}

// The text as blocked gzip, `block` bytes of text a block, with the empty
// closing block; starts receives where each block with text starts.
std::string blocked(const std::string& text, size_t block, std::vector<bgzf::BlockStart>& starts) {
    static libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    std::string out;
    std::vector<char> buf(libdeflate_deflate_compress_bound(c, block) + 16);
    for (size_t at = 0;; at += block) {
        const size_t n = at < text.size() ? std::min(block, text.size() - at) : 0;
        const size_t clen = libdeflate_deflate_compress(c, text.data() + at, n, buf.data(), buf.size());
        if (n > 0)
            starts.push_back({out.size(), at});
        out += std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16);
        put16(out, static_cast<unsigned>(clen + 25));
        out.append(buf.data(), clen);
        put32(out, static_cast<uint32_t>(libdeflate_crc32(0, text.data() + at, n)));
        put32(out, static_cast<uint32_t>(n));
        if (n == 0)
            break;
    }
    return out;
}

// The header names of the text, as a header line's first word.
std::vector<std::string> names(const std::string& text) {
    std::vector<std::string> out;
    for (size_t p = 0; p < text.size() && out.size() < 8; p = text.find('\n', p) + 1) {
        if (text[p] == '>') {
            size_t q = p + 1;
            while (q < text.size() && text[q] != ' ' && text[q] != '\n' && text[q] != '\r')
                ++q;
            if (q > p + 1)
                out.push_back(text.substr(p + 1, q - p - 1));
        }
        if (text.find('\n', p) == std::string::npos)
            break;
    }
    return out;
}

struct Got {
    long count;
    std::string letters, name;
    bool operator==(const Got& o) const {
        return count == o.count && letters == o.letters && name == o.name;
    }
};

std::vector<Got> ask(const std::string& path, const std::vector<std::string>& ns,
                     const std::vector<std::pair<long, long>>& rs) {
    std::vector<Got> out;
    CDb db(path.c_str());
    for (const std::string& n : ns) {
        for (const auto& r : rs) {
            BioSubSequence s;
            const long got = db.fragment(n.c_str(), r.first, r.second, s, false);
            out.push_back({got, s, s.getName()});
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const size_t block = static_cast<size_t>(data[0]) + 1;
    const bool withIndex = data[1] & 1;
    const bool damage = data[1] & 2;
    const bool emptyFirst = data[1] & 4;
    const bool sizeZeroed = data[1] & 8;
    const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
    const size_t nl = input.find('\n');
    const std::string text = nl == std::string::npos ? std::string() : input.substr(nl + 1);
    const auto rs = fuzzutil::parseRanges(nl == std::string::npos ? input : input.substr(0, nl), 4,
                                          {{1, 10}, {5, 3}, {9, 300}, {1000000, 1}});
    const auto ns = names(text);
    // Text that starts like a compressed file is refused as a plain database
    // by design: there is nothing to compare with.
    if (bgzf::compressionFormat(reinterpret_cast<const unsigned char*>(text.data()), text.size()))
        return 0;

    const std::string plain = fuzzutil::scratchFile("db.fa");
    const std::string packed = fuzzutil::scratchFile("db.fa.gz");
    for (const std::string& f : {plain + ".idx", packed + ".idx", packed + ".gzi"})
        std::remove(f.c_str());
    std::vector<bgzf::BlockStart> starts;
    std::string bytes = blocked(text, block, starts);
    std::vector<bgzf::BlockStart> none;
    const std::string empty = blocked("", block, none);
    if (emptyFirst) {
        bytes.insert(0, empty);
        for (bgzf::BlockStart& b : starts)
            b.compressed += b.inflated == 0 ? 0 : empty.size();
    }
    if (damage && bytes.size() > 40)
        bytes[bytes.size() / 2] ^= 0x5a;
    // The size field of the block with text nearest the middle.
    if (sizeZeroed && !starts.empty()) {
        const size_t k = starts.size() / 2;
        const size_t end = k + 1 < starts.size() ? starts[k + 1].compressed : bytes.size() - empty.size();
        bytes.replace(end - 4, 4, 4, '\0');
    }
    fuzzutil::writeFile(plain, text);
    fuzzutil::writeFile(packed, bytes);
    // A text the plain database is refused for leaves nothing to compare with.
    try {
        CDb probe(plain.c_str());
    } catch (const std::exception&) {
        return 0;
    }
    if (withIndex && !damage && !sizeZeroed) {
        FILE* F = std::fopen((packed + ".gzi").c_str(), "wb");
        bgzf::writeIndex(F, starts);
        std::fclose(F);
    }

    if (damage) {
        try {
            ask(packed, ns, rs);
        } catch (const std::exception&) {
            // A damaged block may end the run; that is all it may do.
        }
        return 0;
    }
    if (sizeZeroed) {
        std::vector<Got> got;
        try {
            got = ask(packed, ns, rs);
        } catch (const std::exception&) {
            return 0;
        }
        FUZZ_CHECK(got == ask(plain, ns, rs), "a block declaring no text lost its letters");
        return 0;
    }
    // Searching, then with the index the search wrote: a name given twice
    // answers from whichever header the lookup reached, alike in both.
    for (int round = 0; round < 2; ++round) {
        const std::vector<Got> want = ask(plain, ns, rs);
        const std::vector<Got> got = ask(packed, ns, rs);
        FUZZ_CHECK(got.size() == want.size(), "result counts differ");
        for (size_t i = 0; i < got.size(); ++i)
            FUZZ_CHECK(got[i] == want[i], "compressed file gave other letters: '" +
                                              got[i].letters + "' want '" + want[i].letters + "'");
    }
    const std::string gzi = fuzzutil::readFile(packed + ".gzi");
    if (!gzi.empty()) {
        std::vector<bgzf::BlockStart> listed;
        FUZZ_CHECK(bgzf::readIndex(packed + ".gzi", listed), "block index unreadable");
        FUZZ_CHECK(listed.size() == std::max<size_t>(starts.size(), 1), "block index lists other blocks");
        for (size_t i = 1; i < listed.size(); ++i)
            FUZZ_CHECK(listed[i].compressed == starts[i].compressed &&
                           listed[i].inflated == starts[i].inflated,
                       "block index lists other offsets");
    }
    return 0;
}
