// The floor of warm random regions: a program that does nothing but read the
// bytes of each region of a map, in map order, from a FASTA file with one
// line width. Reading the layout costs nothing in the timed runs: `plan`
// writes the byte stretches once, `pread` and `mmap` only read them.
//
//   regionprobe plan FASTA MAP SPANS   stretches [first, last) of MAP's rows
//   regionprobe pread FASTA SPANS      one pread of each stretch into a buffer
//   regionprobe mmap FASTA SPANS       each stretch copied out of a read-only
//                                      shared mapping of the whole file (lazy
//                                      faults, nothing populated)
//
// Prints the number of bytes read and a checksum, so that nothing is left out.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Span {
    int64_t first, last;
};

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "regionprobe: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

struct Layout {
    int64_t data = 0;   // offset of the first letter
    int64_t width = 0;  // letters a line
};

// Every sequence's data offset and line width, read from the headers.
std::map<std::string, Layout> layouts(const char* path) {
    FILE* f = std::fopen(path, "r");
    if (!f)
        die(path);
    std::map<std::string, Layout> m;
    std::string line;
    int64_t pos = 0;
    Layout* open = nullptr;
    for (int c; (c = std::getc(f)) != EOF;) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        const int64_t next = pos + static_cast<int64_t>(line.size()) + 1;
        if (!line.empty() && line[0] == '>') {
            const size_t end = line.find_first_of(" \t", 1);
            open = &m[line.substr(1, end == std::string::npos ? end : end - 1)];
            open->data = next;
        } else if (open && open->width == 0) {
            open->width = static_cast<int64_t>(line.size());
        }
        pos = next;
        line.clear();
    }
    std::fclose(f);
    return m;
}

int plan(const char* fasta, const char* mapPath, const char* out) {
    const auto m = layouts(fasta);
    FILE* in = std::fopen(mapPath, "r");
    FILE* o = std::fopen(out, "wb");
    if (!in || !o)
        die("open");
    char name[256];
    long long a, b;
    size_t rows = 0;
    while (std::fscanf(in, "%255s %lld %lld", name, &a, &b) == 3) {
        const auto it = m.find(name);
        if (it == m.end() || it->second.width <= 0)
            continue;
        const int64_t w = it->second.width;
        const int64_t lo = (a < b ? a : b) - 1, hi = (a < b ? b : a) - 1;
        const Span s{it->second.data + lo / w * (w + 1) + lo % w,
                     it->second.data + hi / w * (w + 1) + hi % w + 1};
        if (std::fwrite(&s, sizeof s, 1, o) != 1)
            die(out);
        ++rows;
    }
    std::fclose(in);
    if (std::fclose(o) != 0)
        die(out);
    std::printf("%zu stretches\n", rows);
    return 0;
}

std::vector<Span> readSpans(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f)
        die(path);
    std::vector<Span> v;
    Span s;
    while (std::fread(&s, sizeof s, 1, f) == 1)
        v.push_back(s);
    std::fclose(f);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "plan") == 0)
        return plan(argv[2], argv[3], argv[4]);
    if (argc != 4 || (std::strcmp(argv[1], "pread") != 0 && std::strcmp(argv[1], "mmap") != 0)) {
        std::fprintf(stderr, "usage: regionprobe plan FASTA MAP SPANS | pread|mmap FASTA SPANS\n");
        return 2;
    }
    const bool mapped = argv[1][0] == 'm';
    const std::vector<Span> spans = readSpans(argv[3]);
    const int fd = ::open(argv[2], O_RDONLY);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
        die(argv[2]);
    const char* base = nullptr;
    if (mapped) {
        void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED)
            die("mmap");
        base = static_cast<const char*>(p);
    }
    std::vector<char> buf;
    uint64_t bytes = 0, sum = 0;
    for (const Span& s : spans) {
        const size_t n = static_cast<size_t>(s.last - s.first);
        if (buf.size() < n)
            buf.resize(n);
        if (mapped) {
            if (s.last > st.st_size)
                continue;
            std::memcpy(buf.data(), base + s.first, n);
        } else if (::pread(fd, buf.data(), n, static_cast<off_t>(s.first)) != static_cast<ssize_t>(n)) {
            die("pread");
        }
        bytes += n;
        sum += static_cast<unsigned char>(buf[n / 2]);
    }
    std::printf("%" PRIu64 " bytes, checksum %" PRIu64 "\n", bytes, sum);
    return 0;
}
