// The files a run writes beside its database, and when it may read them:
// the name index (<db>.idx) and the block index of each blocked gzip file
// (<file>.gzi). What may be replaced and through which links, the identity
// of the sequence files they describe, and the freshness of a loaded index.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db/blockedfile.h"
#include "db/seqindex.h"

namespace seqdb {

// The sequence files a run read, as it first opened them: a file written
// beside them describes them only while every one is still that file, and
// never replaces one of them.
class ReadFiles {
public:
    // Records path as st shows it, unless it was opened before.
    void note(const std::string& path, const struct stat& st);
    // True when path was read and st still shows it as it was.
    bool unchanged(const std::string& path, const struct stat& st) const;
    // The path of the read file that st shows, or null.
    const std::string* pathOf(const struct stat& st) const;
    // The path of a read file that changed or went since it was read, or null.
    const std::string* changed() const;

private:
    struct FileId {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        struct timespec mtim {};
        bool sameFile(const struct stat& st) const { return st.st_dev == dev && st.st_ino == ino; }
        bool unchanged(const struct stat& st) const {
            return sameFile(st) && st.st_size == size && st.st_mtim.tv_sec == mtim.tv_sec &&
                   st.st_mtim.tv_nsec == mtim.tv_nsec;
        }
    };

    std::map<std::string, FileId> files_;  // by path
};

// Replaces the file at path with what write() writes, unless it is
// something other than what holds() recognises, a link to a file the run
// read, a link while the run did not read the file as its own (readAsOwn),
// or not a regular file (then the reason goes out after `what`); or unless
// a file the run read changed meanwhile. Returns the errno of a temporary
// that could not be created beside path (0 otherwise), which it does not
// report.
int saveBeside(const ReadFiles& read, const std::string& path, const char* what,
                const char* kind, bool (*holds)(const std::string&), bool readAsOwn,
                const std::function<bool(FILE*)>& write);

// Writes the name index to path by saveBeside, or reports (dir naming the
// files' directory) a file name its lines cannot hold. own: the run loaded
// the index at path as its database's, so it may be replaced through a link.
// A directory the run may not write (or a read-only file system) is said
// too, with the way out unless chosen: the path was the user's choice.
void saveNameIndex(const NameTable& idx, const ReadFiles& read, const char* path,
                   const std::string& dir, bool own, bool chosen);

// Writes the block index of every compressed file (tables, by path) that
// lacked a fresh one; blocks not yet passed are listed from their headers.
void saveBlockIndexes(std::map<std::string, BlockTable>& tables, const ReadFiles& read);

// Whether the index at idxPath may be loaded for the database db: a regular
// file, not older than db (else a message).
bool indexFresh(const char* db, const char* idxPath);

// The sequence files an index file names, as its entries write them;
// empty when the file is no index.
std::vector<std::string> indexedFiles(const char* path);

// "<path>.gzi" when the file at path is blocked gzip, else empty.
std::string blockIndexOf(const std::string& path);

}  // namespace seqdb
