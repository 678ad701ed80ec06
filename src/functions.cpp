/*
 * Pulls options and flags out of a null-terminated argument vector, then opens the input and
 * output named by the words that remain. getoptions and getflags close every gap in place, so
 * afterwards the vector holds only what they did not take. The argument-vector forms of
 * assigninput and assignoutput return an advanced pointer, which can be passed to the next such
 * call to take the following word. For real files they rely on the name forms, which do the
 * opening and print the message on failure.
 */
#include "functions.h"

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <iostream>

// ---------------------------------------------------------------------------
// Argument map
// ---------------------------------------------------------------------------

namespace {

// Removes `count` elements at `pos`, moving the rest (null included) down.
void removeArgs(char** pos, int count) {
    // The count elements from pos must all lie before the null. Removing 2 at index 1 of {prog,
    // -n, 5, map, null} leaves {prog, map, null}.
    char** src = pos + count;
    while ((*pos++ = *src++) != nullptr) {
    }
}

}  // namespace

// Here argc counts the names in the variable list, not the words of argv. The result is the size
// of argmap, so entries from earlier calls count too.
int getoptions(char** argv, ARGMAP& argmap, int argc, ...) {
    va_list names;
    va_start(names, argc);
    for (int n = 0; n < argc; ++n) {
        const char* name = va_arg(names, const char*);
        if (!name) break;
        const size_t len = std::strlen(name);
        for (char** p = argv; *p;) {
            // Only the beginning of the word is compared, so the order of the names matters: with
            // "-x" listed before "-xl", the word "-xl100" is stored as "-x" with value "l100".
            if (std::strncmp(*p, name, len) != 0) {
                ++p;
            } else if ((*p)[len] != '\0') {
                argmap[name] = *p + len;
                // p stays put, because the next word has just moved into this slot. A repeated
                // option overwrites its earlier value.
                removeArgs(p, 1);
            } else if (!p[1]) {
                // Options taken before this point stay in argmap and are already gone from argv.
                std::fprintf(stderr, "Bad argument to %s option\n", name);
                va_end(names);
                return -1;
            } else {
                argmap[name] = p[1];
                removeArgs(p, 2);
            }
        }
    }
    va_end(names);
    return static_cast<int>(argmap.size());
}

int getflags(char** argv, ARGMAP& argmap, int argc, ...) {
    va_list names;
    va_start(names, argc);
    for (int n = 0; n < argc; ++n) {
        const char* name = va_arg(names, const char*);
        if (!name) break;
        for (char** p = argv; *p;) {
            // Flags must match the whole word, so "-gap" is not taken for a flag "-g".
            if (std::strcmp(*p, name) == 0) {
                argmap[name] = "";
                removeArgs(p, 1);
            } else {
                ++p;
            }
        }
    }
    va_end(names);
    return static_cast<int>(argmap.size());
}

// ---------------------------------------------------------------------------
// Input and output assignment
// ---------------------------------------------------------------------------

namespace {

bool isStdName(const char* fname) { return fname[0] == '-' && fname[1] == '\0'; }

}  // namespace

FILE* assigninput(FILE*& F, const char* fname) {
    if (!fname) return nullptr;
    if (isStdName(fname)) return F = stdin;
    // F is overwritten even when opening fails, and is null then.
    F = std::fopen(fname, "r");
    if (!F) std::fprintf(stderr, "Bad file name %s\n", fname);
    return F;
}

FILE* assigninput(FILE*& F, const std::string& fname) { return assigninput(F, fname.c_str()); }

std::istream* assigninput(std::istream*& fin, const char* fname) {
    if (!fname) return nullptr;
    if (isStdName(fname)) return fin = &std::cin;
    fin = new std::ifstream(fname, std::ios::in);
    if (fin->fail()) {
        std::cerr << "Failed to open " << fname << " for reading\n";
        return nullptr;
    }
    return fin;
}

std::istream* assigninput(std::istream*& fin, const std::string& fname) {
    return assigninput(fin, fname.c_str());
}

FILE* assignoutput(FILE*& F, const char* fname) {
    if (!fname) return nullptr;
    if (isStdName(fname)) return F = stdout;
    // Mode "w" empties an existing file at once.
    F = std::fopen(fname, "w");
    if (!F) std::fprintf(stderr, "Failed to open %s for writing\n", fname);
    return F;
}

FILE* assignoutput(FILE*& F, const std::string& fname) { return assignoutput(F, fname.c_str()); }

std::ostream* assignoutput(std::ostream*& fout, const char* fname) {
    if (!fname) return nullptr;
    if (isStdName(fname)) return fout = &std::cout;
    fout = new std::ofstream(fname, std::ios::out | std::ios::trunc);
    if (fout->fail()) {
        std::cerr << "Failed to open " << fname << " for writing\n";
        return nullptr;
    }
    return fout;
}

std::ostream* assignoutput(std::ostream*& fout, const std::string& fname) {
    return assignoutput(fout, fname.c_str());
}

// The argument-vector forms treat any name beginning with "-" as the
// standard stream, unlike the name forms.
char** assigninput(FILE*& F, char** argv) {
    const char* name = argv[1];
    if (!name) return nullptr;
    if (name[0] == '-') {
        F = stdin;
        return argv + 1;
    }
    return assigninput(F, name) ? argv + 1 : nullptr;
}

char** assigninput(std::istream*& fin, char** argv) {
    const char* name = argv[1];
    if (!name) return nullptr;
    if (name[0] == '-') {
        fin = &std::cin;
        return argv + 1;
    }
    return assigninput(fin, name) ? argv + 1 : nullptr;
}

char** assignoutput(FILE*& F, char** argv) {
    const char* name = argv[1];
    // A missing name also means standard output; argv is then returned unadvanced, since no word
    // was used, and null is left to mean failure.
    if (!name || name[0] == '-') {
        F = stdout;
        return name ? argv + 1 : argv;
    }
    return assignoutput(F, name) ? argv + 1 : nullptr;
}

char** assignoutput(std::ostream*& fout, char** argv) {
    const char* name = argv[1];
    if (!name || name[0] == '-') {
        fout = &std::cout;
        return name ? argv + 1 : argv;
    }
    return assignoutput(fout, name) ? argv + 1 : nullptr;
}
