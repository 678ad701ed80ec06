// A blocked gzip (BGZF) sequence file read in place: offsets are those of the
// text it holds, so that the index of byte offsets means the same for plain
// and compressed files. A retrieval inflates only the blocks that hold its
// range and keeps the last few; a scan inflates many at once on both cores.
// Where each block starts comes from the "<file>.gzi" block index when it is
// fresh, else from walking the blocks' headers, which costs no inflating.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "io/bgzf.h"
#include "db/dbfile.h"
#include "io/parallel.h"
#include "io/workqueue.h"

namespace seqdb {

// Where the blocks of one file start, kept for the whole run (the file may be
// closed and opened again) and written to the block index file at its end.
struct BlockTable {
    std::vector<bgzf::BlockStart> blocks;  // every block that holds text
    uint64_t walked = 0;      // compressed offset the walk of the headers reached
    uint64_t walkedText = 0;  // text offset there
    bool complete = false;    // every block is listed
    bool fromIndex = false;   // listed by the block index file, not yet proven wrong
    bool save = false;        // the block index file is missing, stale or wrong

    void reset();
};

class BlockedFile : public Source {
public:
    // fd stays the caller's. path names the file in messages. threads: 1
    // inflates every block on the caller; 2 adds a thread that inflates the
    // blocks a scan will reach next, and those asked for by prefetch().
    BlockedFile(int fd, int64_t size, std::string path, BlockTable& table,
                unsigned threads = parallel::defaultThreads());
    ~BlockedFile() override;
    BlockedFile(const BlockedFile&) = delete;
    BlockedFile& operator=(const BlockedFile&) = delete;

    ssize_t readAt(char* buf, size_t n, int64_t pos) override;
    size_t scanBlock() const override { return kScan; }

    // Text offsets [first, last) will be read soon: their blocks are inflated
    // ahead on the other thread, while the caller works on what it has.
    void prefetch(int64_t first, int64_t last) override;
    // True when a second thread inflates blocks ahead.
    bool readsAhead() const override;

    // Loads "<path>.gzi" into table when it is fresh and fits a file of this
    // size; says so when it is older than the file.
    static void loadIndex(const std::string& path, int64_t size, BlockTable& table);
    // Walks the remaining headers, so that the table lists every block; false
    // when the file cannot be walked to its end.
    bool finishWalk();

    // A stdio stream over the text, for readers that want one; it must be
    // closed before this object goes. A read error it met is thrown by
    // rethrow().
    FILE* openStream();
    void rethrow();

private:
    // A scan reads this much text at once (about 16 blocks), and has the
    // next kAhead blocks inflated meanwhile.
    static constexpr size_t kScan = 1024 * 1024;
    static constexpr size_t kAhead = 24;
    // Inflated blocks kept: those read ahead, and the last ones read, which
    // neighbouring rows and flanks usually need again.
    static constexpr size_t kSlots = 64;

    struct Slot;
    struct Inflating;

    // The table's index of the block holding text offset pos, walking further
    // when needed; SIZE_MAX past the end of the text.
    size_t blockAt(uint64_t pos);
    // Extends the walk until it has passed text offset pos (or the end).
    void walkTo(uint64_t pos);
    uint64_t blockEnd(size_t k) const;
    [[noreturn]] void fail(const std::string& why, uint64_t at);
    void readCompressed(uint64_t at, size_t n);

    // The slot holding block k inflated, inflating it (or waiting for the
    // other thread to) when needed; null when the block index the table came
    // from proves not to describe the file.
    Slot* get(size_t k);
    // Has block k inflated ahead (by whichever thread is free first), unless
    // it is held already.
    void enqueue(size_t k);
    // A slot to reuse: the one used longest ago that no thread works on.
    Slot& claim();
    // Describes block k to a slot, so that any thread can inflate it; false,
    // the slot untouched, when the block index is wrong about the block.
    bool assign(Slot& s, size_t k);
    // One read over the table as it is; listWrong set (and -1) when the
    // block index it came from proves wrong, for the caller to walk anew.
    ssize_t readOnce(char* buf, size_t n, uint64_t pos, bool& listWrong);
    // Has the blocks holding text offsets lo..hi inflated ahead.
    void inflateAhead(int64_t lo, int64_t hi);

    int fd_;
    int64_t size_;
    std::string path_;
    BlockTable& table_;
    std::vector<unsigned char> comp_;  // compressed bytes the walk reads
    uint64_t clock_ = 0;
    std::unique_ptr<Inflating> inflating_;
    struct Cookie;
    std::unique_ptr<Cookie> cookie_;
};

}  // namespace seqdb
