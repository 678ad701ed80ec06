/*
 * Prepares a command-line program's descriptors and arguments, and tells whether an input is the
 * file the output would overwrite. takeRepeated pulls options out of argv, so onlyNamesLeft has to
 * run after it, since it refuses whatever option is still there. OutputCheck fixes the output's
 * identity when constructed, and isFile compares each input with it. Run those checks before the
 * output is created: a place not yet filled no longer matches once the file exists.
 */
#include "util/cli.h"
#include "util/argscan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/report.h"

namespace cli {

bool openStandardStreams(const char* argv0) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The modes are reversed on purpose: reading descriptor 0, or writing 1 or 2, fails
        // instead of passing unnoticed. open returns the lowest free number, and the lower ones
        // are already filled, so this is normally fd itself.
        const int got = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (got < 0) {
            report(argv0, std::string("cannot open /dev/null: ") + std::strerror(errno));
            return false;
        }
        if (got != fd) {
            ::dup2(got, fd);
            ::close(got);
        }
    }
    return true;
}

std::string programName(const char* path) {
    if (!path)
        return std::string();
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool parseThreads(const std::string& text, unsigned& n) {
    // Nine digits give at most 999999999, which fits a 32-bit unsigned. Leading zeros count
    // towards the nine, and n is left alone on failure.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long v = std::strtoul(text.c_str(), nullptr, 10);
    if (v < 1)
        return false;
    n = static_cast<unsigned>(v);
    return true;
}

void report(const char* argv0, const std::string& text) {
    const std::string line = programName(argv0) + ": " + text + "\n";
    ::report::text(line);
}

bool onlyNamesLeft(char* const* argv, bool valuesComplete) {
    // takeValues has already printed its message for a missing value, so nothing is added here.
    if (!valuesComplete)
        return false;
    if (!argv[0])
        return true;  // started without even a program name: nothing follows
    for (char* const* p = argv + 1; *p; ++p) {
        if ((*p)[0] == '-' && (*p)[1] != '\0') {
            report(argv[0], "unknown option '" + std::string(*p) + "'");
            return false;
        }
    }
    return true;
}

// Matching is by prefix: for the name "-f", "-fast" yields the value "ast", so a longer option
// with the same beginning must be taken out first. Values found before a failure stay in values.
bool takeRepeated(char** argv, const char* name, std::vector<std::string>& values) {
    // The program's own name is no option.
    return argscan::takeValues(argv + (argv[0] != nullptr), name,
                               [&values](const char* v) { values.emplace_back(v); });
}

// ---------------------------------------------------------------------------
// Index files
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Output check
// ---------------------------------------------------------------------------

OutputCheck::OutputCheck(const char* name) {
    if (!name || std::strcmp(name, "-") == 0) {
        out_ = descriptorId(1);
        outText_ = "the standard output";
    } else {
        out_ = pathId(name);
        outText_ = "output '" + std::string(name) + "'";
    }
}

bool OutputCheck::isFile(const std::string& path) const {
    // Without this, two unidentified files, such as a terminal and a pipe, would compare equal.
    if (out_.kind == kNone)
        return false;
    const Id id = path == "-" ? descriptorId(0) : pathId(path);
    return id.kind == out_.kind && id.dev == out_.dev && id.ino == out_.ino && id.base == out_.base;
}

std::string OutputCheck::sameFile(const char* role, const std::string& path) const {
    return outText_ + " is the same file as " + role +
           (path == "-" ? " (standard input)" : " '" + path + "'");
}

// Identifies a regular file by device and inode, so hard links and different spellings match. A
// missing file is identified by its directory's device and inode plus its last name.
OutputCheck::Id OutputCheck::pathId(const std::string& path) {
    std::string p = path;
    // As many links as the system follows itself.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0) {
            Id id;
            if (S_ISREG(st.st_mode)) {
                id.kind = kFile;
                id.dev = st.st_dev;
                id.ino = st.st_ino;
            }
            return id;
        }
        if (errno != ENOENT)
            return Id();
        const size_t slash = p.rfind('/');
        if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            // A dangling link: opening it creates the file it names.
            std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
            const ssize_t n = ::readlink(p.c_str(), &target[0], target.size());
            // The buffer is one byte longer than lstat reported, so a full one means the target
            // may be cut short.
            if (n <= 0 || static_cast<size_t>(n) >= target.size())
                return Id();
            target.resize(static_cast<size_t>(n));
            // A relative target starts from the link's directory: "out/link" pointing to "new"
            // becomes "out/new".
            if (target[0] != '/' && slash != std::string::npos)
                target.insert(0, p, 0, slash + 1);
            p = target;
            continue;
        }
        // Not there yet: the place where opening it would create it.
        Id id;
        id.base = slash == std::string::npos ? p : p.substr(slash + 1);
        const std::string dir = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : p.substr(0, slash);
        // A trailing slash leaves base empty, and such a path names no file to create.
        if (id.base.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return Id();
        id.kind = kPlace;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        return id;
    }
    return Id();
}

OutputCheck::Id OutputCheck::descriptorId(int fd) {
    Id id;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        id.kind = kFile;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
    }
    return id;
}

}  // namespace cli
