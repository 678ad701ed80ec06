// Command-line safeguards shared by extract and seqrecast: standard
// descriptors that are always open, options nobody declared, and an output
// that must not be a file the run reads.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace cli {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens later takes a standard stream's number (and
// receives its messages). Each is opened in the direction its stream is not
// used in, so that a closed standard output fails like an unwritable one
// instead of swallowing the output. False, after a message naming argv0,
// when /dev/null cannot be opened.
bool openStandardStreams(const char* argv0);

// The base name of a program path, as the usage texts show it.
std::string programName(const char* path);

// Reads the value of "-threads": a whole number of at least 1, nothing
// after it. False, n untouched, for anything else.
bool parseThreads(const std::string& text, unsigned& n);

// Writes "<base name of argv0>: <text>\n" to the standard error stream.
void report(const char* argv0, const std::string& text);

// What is left of the command line once a program has taken its own options
// and flags must be names only, or the names would shift by one and the
// output could land on an input. False, after a message, when an argument
// after argv[0] begins with "-" and is not "-" itself ("unknown option"), or
// when valuesComplete is false: getoptions found an option without its
// value, which it has reported already.
bool onlyNamesLeft(char* const* argv, bool valuesComplete);

// Takes every "NAME VALUE" and "NAMEVALUE" out of argv (an option that may
// be repeated), appending the values in order. False after getoptions'
// message when the last one has no value.
bool takeRepeated(char** argv, const char* name, std::vector<std::string>& values);

// The output of a run, examined before it is opened: it must not be a file
// the run also reads or writes, which truncating (or appending to) would
// destroy. Regular files are compared by device and inode, after symbolic
// links; a path that does not exist yet is compared by its directory and
// name, so that two names for a file the run is about to create match too.
// Terminals, pipes and devices are never compared.
class OutputCheck {
public:
    // name: the output name as given; null or "-" for the standard output.
    explicit OutputCheck(const char* name);

    // False when no file the run uses can be the output: the output is no
    // regular file and no path to be created.
    bool comparable() const { return out_.kind != kNone; }
    // True when the output is an existing regular file.
    bool exists() const { return out_.kind == kFile; }

    // True when the output is the file at path ("-": the standard input).
    bool isFile(const std::string& path) const;

    // The message for an output that is the file at path, which the run
    // uses as `role` ("the map", "the input"): "<output> is the same file as
    // <role> '<path>'".
    std::string sameFile(const char* role, const std::string& path) const;

private:
    enum Kind { kNone, kFile, kPlace };
    struct Id {
        Kind kind = kNone;
        dev_t dev = 0;
        ino_t ino = 0;
        std::string base;  // kPlace: the name in the directory dev/ino
    };
    static Id pathId(const std::string& path);
    static Id descriptorId(int fd);

    Id out_;
    std::string outText_;
};

}  // namespace cli
