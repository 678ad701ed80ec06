// Fuzzes the gzip decoder. The first input byte selects what the rest is:
// raw bytes for the decoder (compressed files from the seeds, mutated), or
// text that is compressed here into gzip members or blocked members first.
// Raw bytes are decoded twice, a few bytes at a time on one thread and in
// large reads with the inflating thread and both cores: the same bytes and
// the same ending must come out. Compressed text must decode to itself.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "io/blockio.h"
#include "fuzz_util.h"
#include "io/gzstream.h"

namespace {

// Decoded output beyond this is not compared: a small input can declare a
// thousand times its size.
constexpr size_t kMaxOut = 1 << 20;

class StringSource : public blockio::Source {
public:
    StringSource(const std::string& data, size_t step) : data_(data), step_(step) {}
    long read(char* p, size_t n) override {
        const size_t k = std::min({n, step_, data_.size() - at_});
        std::memcpy(p, data_.data() + at_, k);
        at_ += k;
        return static_cast<long>(k);
    }

private:
    const std::string& data_;
    size_t step_;
    size_t at_ = 0;
};

struct Result {
    std::string text;
    long last = 0;
    gzstream::Fault fault = gzstream::Fault::kNone;
    bool capped = false;
};

Result decode(const std::string& data, size_t step, size_t take, const gzstream::Options& o) {
    StringSource raw(data, step);
    gzstream::Decoder d(raw, o);
    Result r;
    const std::unique_ptr<char[]> buf(new char[take]);
    for (;;) {
        const long n = d.read(buf.get(), take);
        FUZZ_CHECK(n >= -1 && n <= static_cast<long>(take), "read count out of range");
        if (n <= 0) {
            r.last = n;
            break;
        }
        r.text.append(buf.get(), static_cast<size_t>(n));
        if (r.text.size() >= kMaxOut) {
            r.capped = true;
            r.text.resize(kMaxOut);
            break;
        }
    }
    r.fault = d.faultKind();
    FUZZ_CHECK((r.last == -1) == (r.fault != gzstream::Fault::kNone) || r.capped,
               "a failed read without a fault, or a fault without a failed read");
    FUZZ_CHECK(d.error() == 0, "the string source never fails");
    return r;
}

// Compression written apart from the decoder, with zlib.
std::string deflateRaw(const std::string& text, int level) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        fuzzutil::fail("deflateInit2");
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        fuzzutil::fail("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

std::string trailer(const std::string& text) {
    const auto crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    return le32(crc) + le32(static_cast<uint32_t>(text.size()));
}

std::string member(const std::string& text, int level) {
    return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + deflateRaw(text, level) +
           trailer(text);
}

std::string block(const std::string& text) {
    const std::string data = deflateRaw(text, 6);
    const size_t size = 18 + data.size() + 8;
    std::string head("\x1f\x8b\x08\x04\x00\x00\x00\x00\x00\xff\x06\x00" "BC\x02\x00", 16);
    head += static_cast<char>((size - 1) & 0xff);
    head += static_cast<char>((size - 1) >> 8);
    return head + data + trailer(text);
}

// The text cut into pieces at lengths from the selector, each piece a
// member or a block (of at most 32 KiB of text, so that it fits its size
// field however badly it compresses).
std::string compressed(const std::string& text, uint8_t sel) {
    const bool blocks = (sel & 4) != 0, mixed = (sel & 2) != 0;
    size_t piece = sel & 8 ? 1 + (sel >> 4) * 97 : text.size() + 1;
    if (blocks)
        piece = std::min<size_t>(piece, 32 << 10);
    std::vector<std::string> parts;
    for (size_t at = 0; at < text.size(); at += piece)
        parts.push_back(text.substr(at, piece));
    if (parts.empty())
        parts.emplace_back();
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i)
        out += blocks && !(mixed && i % 2) ? block(parts[i]) : member(parts[i], mixed ? 1 : 9);
    if (blocks)
        out += block("");
    return out;
}

}  // namespace

// Every run allocates megabytes of buffers; the default quarantine of freed
// memory makes the allocator, not the decoder, the cost of a run.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t sel = data[0];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);

    gzstream::Options small;
    small.readSize = 1 + (sel >> 5);
    small.chunkSize = 1;
    small.ahead = false;
    small.threads = 1;
    // Reads and handovers of a few blocks (the defaults' megabytes cost the
    // sanitizers' allocator more than the decoding), ahead, both cores.
    gzstream::Options large;
    large.readSize = 256 << 10;
    large.chunkSize = 128 << 10;
    const size_t smallTake = 1 + ((sel >> 2) & 7);

    if (sel & 1) {
        const std::string stream = compressed(rest, sel >> 1);
        for (const auto& [o, step, take] :
             {std::tuple(small, size_t{3}, smallTake), std::tuple(large, SIZE_MAX, size_t{1} << 16)}) {
            const Result r = decode(stream, step, take, o);
            FUZZ_CHECK(r.last == 0 && r.text == rest, "compressed text does not decode to itself");
        }
        return 0;
    }
    const Result a = decode(rest, 1 + (sel >> 4), smallTake, small);
    const Result b = decode(rest, SIZE_MAX, size_t{1} << 16, large);
    if (a.capped || b.capped) {
        const size_t n = std::min(a.text.size(), b.text.size());
        FUZZ_CHECK(a.text.compare(0, n, b.text, 0, n) == 0, "the decodings differ");
        return 0;
    }
    FUZZ_CHECK(a.text == b.text, "the decodings differ");
    FUZZ_CHECK(a.fault == b.fault, "the decodings end differently");
    FUZZ_CHECK(a.last == b.last, "the decodings end differently");
    // What is not gzip passes unchanged.
    if (rest.size() < 2 || rest[0] != '\x1f' || rest[1] != '\x8b')
        FUZZ_CHECK(a.text == rest && a.last == 0, "plain bytes changed");
    return 0;
}
