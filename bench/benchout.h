// What the benchmark's region generators share: a buffered output file that
// fails the run when it cannot be written, and the sizes file
// (name<TAB>length a line) of a generated genome.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace bench {

[[noreturn]] inline void die(const char* tool, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", tool, what.c_str());
    std::exit(1);
}

struct FileCloser {
    void operator()(FILE* f) const noexcept {
        if (f != nullptr)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

class Out {
public:
    Out(const char* tool, const std::string& path)
        : tool_(tool), path_(path), f_(std::fopen(path.c_str(), "wb")) {
        if (!f_)
            die(tool_, "cannot create " + path + ": " + std::strerror(errno));
        std::setvbuf(f_.get(), nullptr, _IOFBF, 1 << 20);
    }
    FILE* get() const { return f_.get(); }
    void close() {
        if (std::fflush(f_.get()) != 0 || std::ferror(f_.get()) || std::fclose(f_.release()) != 0)
            die(tool_, "cannot write " + path_);
    }

private:
    const char* tool_;
    std::string path_;
    FilePtr f_;
};

struct Seq {
    std::string name;
    int64_t length;
};

inline std::vector<Seq> readSizes(const char* tool, const std::string& path) {
    std::vector<Seq> seqs;
    std::ifstream in(path);
    if (!in)
        die(tool, "cannot open " + path);
    std::string name;
    int64_t len;
    while (in >> name >> len)
        seqs.push_back({name, len});
    if (!in.eof())
        die(tool, "bad line in " + path);
    return seqs;
}

// One "--name value" option of a generator: text, or a number of at least 0.
struct Option {
    const char* name;
    std::string* text;
    int64_t* number;
};

// Reads the arguments as options of the list; false for anything else (an
// unknown name, a missing value, a number that is not one).
inline bool readOptions(int argc, char** argv, std::initializer_list<Option> options) {
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc)
            return false;
        const Option* o = nullptr;
        for (const Option& c : options) {
            if (std::strcmp(argv[i], c.name) == 0)
                o = &c;
        }
        if (!o)
            return false;
        const char* v = argv[i + 1];
        if (o->text) {
            *o->text = v;
            continue;
        }
        char* end = nullptr;
        errno = 0;
        const long long x = std::strtoll(v, &end, 10);
        if (errno != 0 || end == v || *end != '\0' || x < 0)
            return false;
        *o->number = x;
    }
    return true;
}

}  // namespace bench
