// Reduces FASTA or IG text to its letters: one line per record, upper case,
// headers, line layout and IG end marks dropped. Two tools agree on the
// sequences they wrote when their normalised texts are byte-identical.
//
//   seqnorm [FILE|-]

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct FileCloser {
    void operator()(FILE* f) const noexcept {
        if (f != nullptr && f != stdin)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct LineFree {
    void operator()(char* p) const noexcept { std::free(p); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fputs("usage: seqnorm [FILE|-]\n", stderr);
        return 2;
    }
    FilePtr in(argc == 2 && std::strcmp(argv[1], "-") != 0 ? std::fopen(argv[1], "rb") : stdin);
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    static char obuf[1 << 20];
    std::setvbuf(stdout, obuf, _IOFBF, sizeof obuf);

    char* raw = nullptr;
    size_t cap = 0;
    std::string seq;
    bool inRecord = false;   // a header has been seen
    bool inComment = false;  // inside a block of IG ';' lines
    bool wantName = false;   // the next line is an IG name line
    auto emit = [&]() {
        if (inRecord) {
            seq.push_back('\n');
            std::fwrite(seq.data(), 1, seq.size(), stdout);
        }
        seq.clear();
    };
    ssize_t n;
    while ((n = getline(&raw, &cap, in.get())) >= 0) {
        const char c = n > 0 ? raw[0] : '\n';
        if (c == ';') {
            if (!inComment)
                emit();
            inRecord = inComment = wantName = true;
            continue;
        }
        inComment = false;
        if (wantName) {
            wantName = false;
            continue;
        }
        if (c == '>') {
            emit();
            inRecord = true;
            continue;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const unsigned char b = static_cast<unsigned char>(raw[i]);
            if (b >= 'a' && b <= 'z')
                seq.push_back(static_cast<char>(b - 32));
            else if (b >= 'A' && b <= 'Z')
                seq.push_back(static_cast<char>(b));
        }
    }
    std::unique_ptr<char, LineFree> hold(raw);
    emit();
    if (std::ferror(in.get())) {
        std::fputs("seqnorm: read error\n", stderr);
        return 1;
    }
    if (std::fflush(stdout) != 0)
        return 1;
    return 0;
}
