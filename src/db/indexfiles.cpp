#include "db/indexfiles.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "io/atomicfile.h"
#include "io/bgzf.h"
#include "io/blockio.h"
#include "io/report.h"

namespace seqdb {

namespace {

// True when file a was modified after file b, to the nanosecond where the
// file system keeps them: a database rewritten within the second of its
// index is newer than the index. Equal times count as not after.
bool modifiedAfter(const char* a, const char* b) {
    if (!a || !b)
        return false;
    struct stat sa, sb;
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0)
        return false;
    if (sa.st_mtim.tv_sec != sb.st_mtim.tv_sec)
        return sa.st_mtim.tv_sec > sb.st_mtim.tv_sec;
    return sa.st_mtim.tv_nsec > sb.st_mtim.tv_nsec;
}

// What the symbolic link at path says, as its owner wrote it.
std::string linkTarget(const std::string& path) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), &target[0], target.size());
    target.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return target;
}


}  // namespace

void ReadFiles::note(const std::string& path, const struct stat& st) {
    FileId& id = files_[path];
    if (id.dev == 0 && id.ino == 0) {
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.size = st.st_size;
        id.mtim = st.st_mtim;
    }
}

bool ReadFiles::unchanged(const std::string& path, const struct stat& st) const {
    const auto id = files_.find(path);
    return id != files_.end() && id->second.unchanged(st);
}

const std::string* ReadFiles::pathOf(const struct stat& st) const {
    for (const auto& kv : files_) {
        if (kv.second.sameFile(st))
            return &kv.first;
    }
    return nullptr;
}

const std::string* ReadFiles::changed() const {
    for (const auto& kv : files_) {
        struct stat now;
        if (::stat(kv.first.c_str(), &now) != 0 || !kv.second.unchanged(now))
            return &kv.first;
    }
    return nullptr;
}

int saveBeside(const ReadFiles& read, const std::string& path, const char* what,
               const char* kind, bool (*holds)(const std::string&), bool readAsOwn,
               const std::function<bool(FILE*)>& write) {
    auto refuse = [&](const std::string& why) {
        report::format("%s %s not written: %s\n", what, path.c_str(), why.c_str());
        return 0;
    };
    std::string target(path);
    struct stat st;
    bool exists = ::lstat(path.c_str(), &st) == 0;
    const bool linked = exists && S_ISLNK(st.st_mode);
    if (linked) {
        // Replace the file the link points to, not the link.
        char* real = ::realpath(path.c_str(), nullptr);
        if (real) {
            target = real;
            std::free(real);
        }
        exists = ::stat(target.c_str(), &st) == 0;
    }
    if (exists) {
        if (!S_ISREG(st.st_mode))
            return refuse("it is not a regular file");
        if (const std::string* file = read.pathOf(st))
            return refuse("it is the sequence file " + *file);
        if (!holds(target))
            return refuse(std::string("it holds something other than ") + kind +
                          "; remove it to let one be written");
        // A link may lead to another database's index: only the one this run
        // read as its own is replaced through it.
        if (linked && !readAsOwn)
            return refuse("it is a link to " + linkTarget(path) + ", which this run did not read as " +
                          kind + " of its database; remove the link to let one be written");
        // A file its owner made read-only is left alone, as a plain rewrite would.
        if (::access(target.c_str(), W_OK) != 0)
            return 0;
    }

    // The file describes the sequence files as they were read: if one was
    // replaced or rewritten meanwhile, it would pass for fresh and be wrong.
    auto changedFile = [&read]() -> std::string {
        const std::string* file = read.changed();
        return file ? *file + " changed during the run" : std::string();
    };
    int createError = 0;
    const std::string refusal =
        atomicfile::replace(target, exists ? static_cast<int>(st.st_mode & 07777) : -1, write,
                            changedFile, &createError);
    if (!refusal.empty())
        refuse(refusal);
    return createError;
}

void saveNameIndex(const NameTable& idx, const ReadFiles& read, const char* path,
                   const std::string& dir, bool own, bool chosen) {
    // Its lines are split at tabs and line feeds: they could not be read back.
    const std::string unwritable = idx.unwritableFile();
    if (!unwritable.empty()) {
        report::format("Index file %s not written: the file name '%s%s' holds a tab or a line "
                     "feed\n",
                     path, dir.c_str(), unwritable.c_str());
        return;
    }
    // An index line names a header: one without a name could not be read
    // back, and the sequence before it would seem to run on past it.
    if (const auto nameless = idx.namelessHeader(); !nameless.first.empty()) {
        report::format("Index file %s not written: '%s%s' holds a header without a name at "
                       "byte %lld\n",
                       path, dir.c_str(), nameless.first.c_str(),
                       static_cast<long long>(nameless.second));
        return;
    }
    const int err = saveBeside(read, path, "Index file", "an index", &NameTable::holdsIndexLines,
                               own, [&idx](FILE* F) {
                                   idx.save(F);
                                   return true;
                               });
    // Said once, at the end of the run: every later run searches again.
    if (err == EACCES || err == EPERM || err == EROFS || (chosen && err != 0)) {
        report::format("Index file %s not written: %s%s\n", path, std::strerror(err),
                     chosen ? "" : "; -idx PATH keeps it elsewhere");
    }
}

void saveBlockIndexes(std::map<std::string, BlockTable>& tables, const ReadFiles& read) {
    for (auto& kv : tables) {
        BlockTable& t = kv.second;
        if (!t.save)
            continue;
        if (!t.complete) {
            // The blocks not yet passed are listed from their headers alone.
            const char* why = nullptr;
            blockio::FilePtr F(openRegular(kv.first.c_str(), why));
            struct stat st;
            if (!F || ::fstat(::fileno(F.get()), &st) != 0 || !read.unchanged(kv.first, st))
                continue;
            BlockedFile file(::fileno(F.get()), st.st_size, kv.first, t);
            if (!file.finishWalk())
                continue;
        }
        const std::vector<bgzf::BlockStart>& blocks = t.blocks;
        // A block index the run could use is never written: one behind a link
        // was never read as this file's.
        saveBeside(read, bgzf::indexPath(kv.first), "Block index", "a block index", &bgzf::holdsIndex,
                   false, [&blocks](FILE* F) { return bgzf::writeIndex(F, blocks); });
    }
}

bool indexFresh(const char* db, const char* idxPath) {
    if (!db)
        return false;
    // Only a regular file can hold an index: a device's times say nothing.
    struct stat st;
    if (idxPath && ::stat(idxPath, &st) == 0 && !S_ISREG(st.st_mode))
        return false;
    if (modifiedAfter(db, idxPath)) {
        report::format("Index file %s is older than %s\n", idxPath, db);
        return false;
    }
    return true;
}

std::vector<std::string> indexedFiles(const char* path) {
    std::set<std::string> files;
    const bool ok = NameTable::readFile(
        path, [&files](const std::string& file, const std::string&, int64_t, int64_t) {
            files.insert(file);
        });
    return ok ? std::vector<std::string>(files.begin(), files.end()) : std::vector<std::string>();
}

std::string blockIndexOf(const std::string& path) {
    const char* why = nullptr;
    const blockio::FilePtr F(openRegular(path.c_str(), why));
    const char* format = F ? compressionOf(::fileno(F.get())) : nullptr;
    return format && std::strcmp(format, "bgzf") == 0 ? bgzf::indexPath(path) : std::string();
}

}  // namespace seqdb
