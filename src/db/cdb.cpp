#include "cdb.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <istream>
#include <ostream>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "BioSequence.h"
#include "db/blockedfile.h"
#include "io/blockio.h"
#include "db/dbfile.h"
#include "db/faifile.h"
#include "db/indexfiles.h"
#include "db/layout.h"
#include "io/parallel.h"
#include "seq/text.h"
#include "io/report.h"


// ---------------------------------------------------------------------------
// Exception, index entry, file age
// ---------------------------------------------------------------------------

badfilename_exception::badfilename_exception(const char* pcMessage) noexcept
    : message(pcMessage ? pcMessage : "") {}

const char* badfilename_exception::what() const noexcept {
    return message.c_str();
}

std::ostream& operator<<(std::ostream& os, const CLP& clp) {
    return os << clp.file << '\t' << clp.headPos << '\t' << clp.dataPos << '\n';
}

int32_t cmpage(const char* a, const char* b) {
    if (!a || !b)
        return 0;
    struct stat sa, sb;
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0)
        return 0;
    const int64_t diff = static_cast<int64_t>(sa.st_mtime) - static_cast<int64_t>(sb.st_mtime);
    return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, diff)));
}

using namespace seqdb;


// ---------------------------------------------------------------------------
// Per-sequence state
// ---------------------------------------------------------------------------

namespace seqdb {

// What one sequence's first retrieval learned; reused while its index entry
// stays the same.
struct SequenceState {
    std::string name, file;
    int64_t headPos = -1, dataPos = -1;
    bool verified = false;  // the entry was checked against the file
    bool matches = false;   // ... and fits it
    // The stored header as the sequence model reads it.
    std::string headName;
    int64_t headFrom = 0, headTo = 0;
    bool measured = false;
    Layout layout;
    int64_t seqEnd = kNoEnd;            // where a retrieval found the sequence to end
    int64_t nextHead = kNoEnd;          // first known header after the data
    uint64_t headsSeen = ~uint64_t(0);  // index generation nextHead was found in
    int64_t length = -1;                // positions, once counted
};

}  // namespace seqdb

// ---------------------------------------------------------------------------
// CDb state beyond the index
// ---------------------------------------------------------------------------

struct CDb::Impl {
    explicit Impl(const NameTable& table) : idx(table) {}

    // Where the search of each file stopped, kept while another file is open.
    struct ScanState {
        int64_t pos = 0;
        bool done = false;  // the search reached the end of the file
    };

    const NameTable& idx;
    Window scan{0};  // the source says how much a scan reads
    Window fetch{kFetchBlock};
    int64_t fileSize = kNoEnd;
    ReadFiles opened;  // every file opened in the run
    std::map<std::string, ScanState, std::less<>> scans;  // by file name
    std::set<std::string> rebuilt;  // files whose loaded entries proved stale
    std::set<std::string> textChecked;  // paths whose text passed textRefusal()
    std::set<std::string> warnedDuplicates;  // names reported as occurring twice
    // Files whose search passed a name that another file's entry holds: they
    // must be searched again when that entry goes.
    std::set<std::string> shadowed;
    bool dirty = false;             // the index must be rewritten even without new entries
    uint64_t refusals = 0;          // reads refused after a message, for fetch()
    std::string reversed;           // fetchAppend()'s reverse strand, before it is appended
    std::unordered_map<const CLP*, SequenceState> info;
    // The samtools index beside a sequence-file database, read at the first
    // name the name index lacks. Its entries are kept apart from the name
    // index, which holds only what searches found: their header positions
    // bound the sequences, and would leave gaps.
    struct Fai {
        std::string path;    // empty: none is used (an index given as the database)
        std::string db;      // the database as given
        std::string file;    // the sequence file, as index entries name it
        bool read = false;   // loading was tried
        bool trusted = false;
        int complete = -1;   // faiListsAll(): -1 not yet asked
        FaiFile table;
        std::map<std::string, CLP, std::less<>> proven;  // entries proven against the file
        std::unordered_map<const CLP*, int64_t> ends;    // where each proven sequence ends

        const CLP* find(std::string_view name) const {
            const auto it = proven.find(name);
            return it == proven.end() ? nullptr : &it->second;
        }

        // Loads the table on the first call; true while it is trusted.
        bool load() {
            if (!read) {
                read = true;
                struct stat st;
                if (::stat(path.c_str(), &st) != 0)
                    return false;  // none: nothing to say
                if (!indexFresh(db.c_str(), path.c_str()))
                    return false;  // stale, said
                trusted = table.load(path);
                if (!trusted) {
                    report::format("Index file %s is no sequence index of %s; searching it instead\n",
                                   path.c_str(), db.c_str());
                }
            }
            return trusted;
        }
    } fai;
    bool indexChosen = false;  // the name index is kept where the options say
    bool writeIndex = true;    // the options allow writing the index file

    // The entry used last: flanks ask for the same sequence again at once.
    const CLP* lastEntry = nullptr;
    SequenceState* lastInfo = nullptr;

    void clearInfo() {
        info.clear();
        lastEntry = nullptr;
        lastInfo = nullptr;
        ++infoCleared;
    }
    // Times clearInfo() ran: entries and states found before it may be gone.
    uint64_t infoCleared = 0;
    // Times a file was opened or closed: the one open may be another.
    uint64_t attached = 0;

    // The open file's text: the file itself, or the blocks of a compressed
    // one, whose stdio view is then the database's stream and `raw` holds
    // the descriptor.
    std::unique_ptr<FileSource> plain;
    std::unique_ptr<BlockedFile> blocked;
    FILE* raw = nullptr;
    // Where the blocks of every compressed file start, by path, for the run.
    std::map<std::string, BlockTable> tables;

    // size: of the text, kNoEnd when it is not known.
    void attach(Source* src, int64_t size) {
        ++attached;
        scan.attach(src);
        fetch.attach(src);
        fileSize = src ? size : kNoEnd;
    }

    // The end of the text, found by reading to it: a compressed file's size
    // says nothing of its text's.
    void learnSize(int64_t end) {
        if (fileSize == kNoEnd)
            fileSize = end;
    }

    // A read error that the stdio view of a compressed file met.
    void rethrow() {
        if (blocked)
            blocked->rethrow();
    }

    // Where the sequence whose data starts at dataPos ends at the latest.
    int64_t bound(const std::string& file, int64_t dataPos) const {
        return std::min(fileSize, idx.nextHead(file, dataPos));
    }

    // bound() for a sequence, with the header lookup cached until the known
    // headers change.
    int64_t boundOf(SequenceState& si) {
        if (si.headsSeen != idx.generation()) {
            si.nextHead = idx.nextHead(si.file, si.dataPos);
            si.headsSeen = idx.generation();
        }
        return std::min(std::min(fileSize, si.seqEnd), si.nextHead);
    }

    SequenceState& infoFor(const CLP* e, const char* name) {
        SequenceState* found = e == lastEntry ? lastInfo : nullptr;
        if (!found) {
            if (info.size() >= kMaxCachedSequences)
                clearInfo();
            found = &info[e];
        }
        SequenceState& si = *found;
        if (si.headPos != e->headPos || si.dataPos != e->dataPos || si.file != e->file ||
            si.name != name) {
            si = SequenceState();
            si.name = name;
            si.file = e->file;
            si.headPos = e->headPos;
            si.dataPos = e->dataPos;
            // A proven .fai entry knows where its sequence ends.
            if (const auto end = fai.ends.find(e); end != fai.ends.end())
                si.seqEnd = end->second;
        }
        lastEntry = e;
        lastInfo = &si;
        return si;
    }
};

// ---------------------------------------------------------------------------
// Construction, files
// ---------------------------------------------------------------------------

CDb::CDb(const char* db_or_index_file) : CDb(db_or_index_file, CDbOptions()) {}

CDb::CDb(const char* db_or_index_file, const CDbOptions& options)
    : idxTable(new seqdb::NameTable), idx(*idxTable), impl(new Impl(idx)) {
    if (!db_or_index_file)
        throw badfilename_exception("");
    impl->writeIndex = options.writeIndex;
    const std::string arg(db_or_index_file);
    const size_t slash = arg.rfind('/');
    dir = slash == std::string::npos ? std::string() : arg.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? arg : arg.substr(slash + 1);
    // Decided before the index probe reads anything: a FIFO would block it
    // or lose its bytes to it.
    struct stat st;
    if (::stat(db_or_index_file, &st) == 0 && !S_ISREG(st.st_mode)) {
        report::format("Failed to open '%s' for reading: not a regular file\n",
                     db_or_index_file);
        throw badfilename_exception(base.c_str());
    }
    if (loadIdx(db_or_index_file) > 0) {
        // Only the content decides: the files its entries name open on demand.
        idxName = arg;
    } else {
        if (!open_ifs(base.c_str()))
            throw badfilename_exception(base.c_str());
        impl->indexChosen = !options.indexPath.empty();
        idxName = impl->indexChosen ? options.indexPath : arg + ".idx";
        impl->fai.path = arg + ".fai";
        impl->fai.db = arg;
        impl->fai.file = base;
        if (loadIndexUpToDate(db_or_index_file, idxName.c_str()) > 0) {
            // An index copied from another database names that one's file.
            const bool own = std::all_of(idx.entries().begin(), idx.entries().end(),
                                         [&base](const auto& kv) { return kv.second.file == base; });
            if (!own) {
                report::format("Index file %s does not describe %s\n", idxName.c_str(),
                             db_or_index_file);
                idx.clear();
                impl->clearInfo();
            }
        }
    }
    loadedCount = static_cast<uint32_t>(idx.size());
    scanPos = 0;
}

CDb::~CDb() {
    close_ifs();
    if (!impl->writeIndex)
        return;
    try {
        if (!idx.empty() && (idx.size() > loadedCount || impl->dirty))
            saveIdx(idxName.c_str());
        saveBlockIndexes(impl->tables, impl->opened);
    } catch (...) {
        // Nothing to report: an index that cannot be written is rebuilt next run.
    }
}

int CDb::open_ifs(const char* name) {
    close_ifs();
    if (!name) {
        report::format("CDb::open_ifs(const char*): empty file name\n");
        return 0;
    }
    fileName = name;
    const std::string path = dir + name;
    const char* why = nullptr;
    FILE* F = openRegular(path.c_str(), why);
    const char* format = F ? compressionOf(::fileno(F)) : nullptr;
    const bool blocked = format && std::strcmp(format, "bgzf") == 0;
    if (format && !blocked) {
        // Only blocked gzip can be read in place; the others would have to be
        // inflated whole.
        std::fclose(F);
        report::format("Failed to open '%s' for reading: the file is %s-compressed%s; recompress "
                     "it with bgzip to read it in place\n",
                     path.c_str(), format,
                     std::strcmp(format, "gzip") == 0 ? " without blocks" : "");
        fileName.clear();
        return 0;
    }
    if (!F) {
        fileName.clear();
        if (why) {
            report::format("Failed to open '%s' for reading: %s\n", path.c_str(), why);
        } else {
            report::format("Failed to open '%s' for reading\n", path.c_str());
        }
        return 0;
    }
    struct stat st;
    const bool known = ::fstat(::fileno(F), &st) == 0;
    if (known) {
        impl->opened.note(path, st);
    }
    if (blocked) {
        // Offsets are those of the text: the index means the same for both.
        const int64_t size = known ? static_cast<int64_t>(st.st_size) : 0;
        auto placed = impl->tables.try_emplace(path);
        if (placed.second)
            BlockedFile::loadIndex(path, size, placed.first->second);
        impl->blocked.reset(new BlockedFile(::fileno(F), size, path, placed.first->second));
        ifs = impl->blocked->openStream();
        if (!ifs) {
            impl->blocked.reset();
            std::fclose(F);
            fileName.clear();
            report::format("Failed to open '%s' for reading\n", path.c_str());
            return 0;
        }
        impl->raw = F;
        impl->attach(impl->blocked.get(), kNoEnd);
    } else {
        ifs = F;
        impl->plain.reset(new FileSource(::fileno(F)));
        impl->attach(impl->plain.get(), known ? static_cast<int64_t>(st.st_size) : kNoEnd);
    }
    return refuseText(path) ? 0 : 1;
}

bool CDb::refuseText(const std::string& path) {
    if (impl->textChecked.count(path))
        return false;
    Source* src = impl->plain ? static_cast<Source*>(impl->plain.get()) : impl->blocked.get();
    if (const char* why = src ? textRefusal(*src) : nullptr) {
        report::format("'%s' %s\n", path.c_str(), why);
        // Nothing of it is known: no search state is kept either.
        const std::string name = fileName;
        close_ifs();
        impl->scans.erase(name);
        return true;
    }
    impl->textChecked.insert(path);
    return false;
}

void CDb::close_ifs() {
    if (ifs)
        impl->scans[fileName].pos = scanPos;
    fileName.clear();
    impl->attach(nullptr, kNoEnd);
    // A plain file's reads ahead end before its descriptor closes; a
    // compressed file's stdio view closes before the file it reads.
    impl->plain.reset();
    if (ifs) {
        std::fclose(ifs);
        ifs = nullptr;
    }
    impl->blocked.reset();
    if (impl->raw) {
        std::fclose(impl->raw);
        impl->raw = nullptr;
    }
}

int CDb::exist(const char* path) {
    if (!path)
        return 0;
    FILE* F = std::fopen(path, "r");
    if (!F)
        return 0;
    std::fclose(F);
    return 1;
}

// ---------------------------------------------------------------------------
// Index file
// ---------------------------------------------------------------------------

int CDb::loadIdx(const char* path) {
    idx.load(path);
    impl->clearInfo();
    return static_cast<int>(idx.size());
}

void CDb::saveIdx(FILE* FOUT) {
    if (FOUT)
        idx.save(FOUT);
}

void CDb::saveIdx(const char* path) {
    if (!path || !*path)
        return;
    // The index loaded at the start, when it described this database, is the
    // run's own, and may be replaced through a link.
    const bool own = loadedCount > 0 && idxName == path;
    saveNameIndex(idx, impl->opened, path, dir, own, impl->indexChosen && idxName == path);
}

std::vector<std::string> CDb::indexedFiles(const char* path) {
    return seqdb::indexedFiles(path);
}

std::string CDb::blockIndexOf(const std::string& path) {
    return seqdb::blockIndexOf(path);
}

int CDb::loadIndexUpToDate(const char* db, const char* idxPath) {
    return indexFresh(db, idxPath) ? loadIdx(idxPath) : 0;
}

// ---------------------------------------------------------------------------
// Lookup
// ---------------------------------------------------------------------------

const CLP* CDb::search(const char* name, int64_t stopAt) {
    if (!ifs)
        return nullptr;
    Window& W = impl->scan;
    // Measured once: the wanted name may be long, the headers many.
    const std::string_view wanted(name ? name : "");
    int64_t pos = scanPos;
    for (;;) {
        const int64_t h = nextHeaderLine(W, pos);
        if (h < 0) {
            scanPos = pos;  // the end of the file: later searches stop at once
            impl->scans[fileName].done = true;
            impl->learnSize(pos);
            return nullptr;
        }
        const Header hd = parseHeader(W, h);
        scanPos = hd.next;
        pos = hd.next;
        if (hd.name.empty()) {
            // A header without a name never touches an entry, but it still
            // ends the sequence before it.
            idx.addHead(fileName, h);
            idx.noteNameless(fileName, h);
        } else {
            const NameTable::Recorded r = idx.record(hd.name, fileName, h, hd.next);
            if (r.duplicate)
                noteDuplicate(hd.name, r);
            if (name && hd.name == wanted)
                return r.entry;
        }
        if (stopAt >= 0 && h >= stopAt)
            return nullptr;
    }
}

// A name met at a second header: said once per name and run. The index holds
// one header a name; when a search finds one before that of an index written
// earlier, that index is rewritten.
void CDb::noteDuplicate(const std::string& name, const NameTable::Recorded& r) {
    const bool sameFile = r.entry->file == fileName;
    if (!sameFile)
        impl->shadowed.insert(fileName);
    if (r.replaced)
        impl->dirty = true;
    if (impl->warnedDuplicates.insert(name).second) {
        // Two copies in one file name that file; copies in two files of an
        // index name the index given as the database.
        const std::string where = sameFile ? dir + fileName : idxName;
        report::format("duplicate sequence name '%s' in %s: the first is used\n",
                     name.c_str(), where.c_str());
    }
}

bool CDb::switchTo(const std::string& file) {
    if (ifs && fileName == file)
        return true;
    close_ifs();
    if (!open_ifs(file.c_str()))
        return false;
    // Each file's search resumes where it stopped: nothing is read twice.
    scanPos = impl->scans[file].pos;
    return true;
}

const CLP* CDb::locate(const char* name) {
    if (!name)
        return nullptr;
    // Every region looks its name up: a hash of the index, not the tree.
    if (CLP* e = idx.find(name))
        return switchTo(e->file) ? e : nullptr;
    if (const CLP* e = fromFai(name))
        return e;
    // A .fai that lists every header leaves nothing to search for.
    if (faiListsAll() && fileName == impl->fai.file)
        return nullptr;
    if (const CLP* e = search(name))
        return e;
    // An index given as the database: a name it lacks is searched for in
    // every file it names, whatever rows came before.
    for (const std::string& file : idx.files()) {
        const auto st = impl->scans.find(file);
        if (file == fileName || (st != impl->scans.end() && st->second.done))
            continue;
        if (!switchTo(file))
            continue;
        if (const CLP* e = search(name))
            return e;
    }
    return nullptr;
}

const CLP* CDb::fromFai(const char* name) {
    Impl::Fai& F = impl->fai;
    if (F.path.empty())
        return nullptr;
    // The table first: most names asked of it and not in the name index
    // are in neither (a region list's whole lines). An entry proven stays
    // usable after another proves wrong.
    const bool trusted = F.load();
    const FaiEntry* fe = F.table.find(name);
    if (!fe)
        return nullptr;
    if (const CLP* e = F.find(name))
        return switchTo(e->file) ? e : nullptr;
    if (!trusted || !switchTo(F.file))
        return nullptr;
    int64_t headPos = 0, end = 0;
    const bool proven = proveFai(name, *fe, headPos, end);
    impl->rethrow();
    if (!proven) {
        // One wrong entry and none is used: the file is searched.
        F.trusted = false;
        report::format("Index file %s does not match %s; searching it instead\n",
                     F.path.c_str(), F.db.c_str());
        return nullptr;
    }
    CLP& e = F.proven[name];
    e.file = F.file;
    e.headPos = headPos;
    e.dataPos = fe->offset;
    F.ends[&e] = end;
    return &e;
}

// Every entry proven, the first header at the start of the text, each
// sequence ending where the next entry's header starts, and the last one at
// the end of the text: no header lies outside the entries.
bool CDb::faiListsAll() {
    Impl::Fai& F = impl->fai;
    if (F.complete >= 0)
        return F.complete == 1;
    F.complete = 0;
    if (F.path.empty() || !F.load() || F.table.size() == 0 || !switchTo(F.file))
        return false;
    int64_t next = 0;  // where the next header must start
    for (const std::string_view name : F.table.namesByOffset()) {
        const CLP* e = fromFai(std::string(name).c_str());
        if (!e || e->headPos != next)
            return false;
        next = F.ends[e];
    }
    if (impl->fetch.byteAt(next) >= 0)
        return false;
    F.complete = 1;
    return true;
}

namespace {

// The first byte after the blank lines ("\n" or "\r\n") from pos on.
int64_t skipBlankLines(Window& W, int64_t pos) {
    for (;;) {
        const int b = W.byteAt(pos);
        if (b == '\n') {
            pos += 1;
        } else if (b == '\r' && W.byteAt(pos + 1) == '\n') {
            pos += 2;
        } else {
            return pos;
        }
    }
}

// The start of the line whose line feed is at nl; -1 past kMaxRead back.
int64_t lineStartBefore(Window& W, int64_t nl) {
    int64_t pos = nl;
    const int64_t lowest = std::max<int64_t>(0, nl - static_cast<int64_t>(kMaxRead));
    while (pos > lowest) {
        // Read back a block at a time.
        const int64_t from = std::max<int64_t>(lowest, pos - 4096);
        size_t avail;
        const char* p = W.at(from, static_cast<size_t>(pos - from), avail);
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(avail), pos - from);
        if (n <= 0)
            return -1;
        for (int64_t i = n - 1; i >= 0; --i) {
            if (p[i] == '\n')
                return from + i + 1;
        }
        pos = from;
    }
    return pos == 0 ? 0 : -1;
}

}  // namespace

// A .fai entry is used only as the file bears it out: the line before the
// offset is a '>' header carrying the name and ending there, the last letter
// sits where the line arithmetic puts it and ends its line, only blank lines
// lie between it and the next header (or the end of the text), before the
// next entry's data, and the layout measured on the first line is the one
// the entry gives. headPos and end receive the header's start and the
// sequence's end.
bool CDb::proveFai(const char* name, const FaiEntry& fe, int64_t& headPos, int64_t& end) {
    Window& W = impl->fetch;
    const int64_t o = fe.offset;
    if (o < 2 || W.byteAt(o - 1) != '\n')
        return false;
    const int64_t h = lineStartBefore(W, o - 1);
    if (h < 0 || W.byteAt(h) != '>')
        return false;
    const Header hd = parseHeader(W, h);
    if (!hd.isHeader || hd.name != name || hd.next != o)
        return false;
    const int64_t limit = impl->fai.table.nextOffset(o);
    int64_t after = o;
    if (fe.length > 0) {
        const int64_t last = fe.lastLetter();
        const int b = last < limit ? W.byteAt(last) : -1;
        if (b < 0 || b == '\n' || b == '\r')
            return false;
        bool nl = false;
        const int64_t e = findLineEnd(W, last + 1, nl);
        const bool endsLine = e == last + 1 || (nl && e == last + 2 && W.byteAt(last + 1) == '\r');
        if (!endsLine)
            return false;
        after = nl ? e + 1 : e;
    }
    end = skipBlankLines(W, after);
    const int next = W.byteAt(end);
    if ((next >= 0 && !text::isHeaderMark(static_cast<char>(next))) || end > limit)
        return false;
    if (fe.length > 0) {
        const Layout lay = measure(W, o, end);
        if (lay.state == Layout::kNoData) {
            // One line without a line feed, which no read can measure.
            if (end != o + fe.length)
                return false;
        } else if (lay.state != Layout::kOk || lay.width != fe.lineBases ||
                   lay.term != fe.lineWidth - fe.lineBases ||
                   countPositions(W, lay, o, end) != fe.length) {
            return false;
        }
    }
    headPos = h;
    return true;
}

int64_t CDb::findSequenceEnd(int64_t headPos, int64_t dataPos) {
    if (ifs && scanPos <= dataPos) {
        if (scanPos >= headPos) {
            // The search stopped at this sequence: going on records the next
            // header, which the index then keeps for later runs.
            search(nullptr, dataPos);
        } else {
            // The sequence came from a loaded index: look for the next header
            // line from its data on, without reading the file before it
            // again. Only the position is kept: a name recorded out of order
            // could shadow an earlier header of the same name.
            int64_t pos = dataPos;
            const int64_t next = nextHeaderLine(impl->scan, pos);
            if (next >= 0) {
                idx.addHead(fileName, next);
            } else {
                impl->learnSize(pos);
            }
        }
    }
    return std::min(impl->fileSize, idx.nextHead(fileName, dataPos));
}

// Drops every entry that names file, after one of them proved stale: the
// file was rewritten, so none of them can be trusted. Its search starts over
// and the index is written again at the end of the run.
void CDb::distrust(const std::string& file) {
    idx.eraseFile(file);
    impl->clearInfo();
    impl->fai.proven.clear();
    impl->fai.ends.clear();
    // What was proven of the .fai goes with them, its listing every header too.
    impl->fai.complete = -1;
    impl->scans[file] = Impl::ScanState();
    // A copy of one of its names that another file holds may be the one
    // to use now.
    for (const std::string& other : impl->shadowed) {
        impl->scans[other] = Impl::ScanState();
        if (ifs && fileName == other)
            scanPos = 0;
    }
    impl->shadowed.clear();
    if (ifs && fileName == file)
        scanPos = 0;
    impl->dirty = true;
}

int CDb::findLocus(const char* name) {
    return locate(name) ? 1 : 0;
}

FILE* CDb::getHead(const char* name) {
    const CLP* e = locate(name);
    if (!e)
        return nullptr;
    std::clearerr(ifs);
    ::fseeko(ifs, static_cast<off_t>(e->headPos), SEEK_SET);
    return ifs;
}

FILE* CDb::getData(const char* name) {
    const CLP* e = locate(name);
    if (!e)
        return nullptr;
    std::clearerr(ifs);
    ::fseeko(ifs, static_cast<off_t>(e->dataPos), SEEK_SET);
    return ifs;
}

int64_t CDb::getHeadPos(const char* name) {
    const CLP* e = locate(name);
    return e ? e->headPos : -1;
}

int64_t CDb::getDataPos(const char* name) {
    const CLP* e = locate(name);
    return e ? e->dataPos : -1;
}

// ---------------------------------------------------------------------------
// Retrieval
// ---------------------------------------------------------------------------

int64_t CDb::getWidth() {
    if (!ifs)
        return 0;
    const off_t start = ::ftello(ifs);
    int64_t width = 0, count = 0;
    for (;;) {
        int c = getc_unlocked(ifs);
        if (c == '\r') {
            // "\r\n" ends a line like "\n" alone does.
            const int next = getc_unlocked(ifs);
            if (next == '\n') {
                c = '\n';
            } else {
                if (next != EOF)
                    ungetc(next, ifs);
                ++count;
                continue;
            }
        }
        if (c == EOF || c == 255 || c == '>' || c == ';')
            break;
        if (c != '\n') {
            ++count;
        } else if (count <= 0) {
            ++count;
        } else if (width == count) {
            break;
        } else if (width == 0) {
            width = count;
            count = 0;
        } else if (width < count) {
            width = count;
            break;
        }
    }
    std::clearerr(ifs);
    ::fseeko(ifs, start, SEEK_SET);
    impl->rethrow();
    return width;
}

namespace {

void reportBroken(const char* name, int64_t at) {
    if (name) {
        report::format("CDb::fragment(const char*, long, long, BioSubSequence&): %s: data lines of "
                     "unequal length at byte %" PRId64 "; the range cannot be located\n",
                     name, at);
    } else {
        report::format("CDb::fragment(long, long, string&): data lines of unequal length at byte "
                     "%" PRId64 "; the range cannot be located\n",
                     at);
    }
}

}  // namespace

int64_t CDb::fragment(int64_t a, int64_t b, std::string& seq, bool gap) {
    const int64_t lo = std::max<int64_t>(std::min(a, b), 1);
    const int64_t hi = std::max<int64_t>(std::max(a, b), 1);
    const int64_t n = hi - lo + 1;
    const off_t dataPos = ifs ? ::ftello(ifs) : -1;
    if (dataPos < 0) {
        report::format("CDb::getWidth() returned 0\n");
        return n;
    }
    Window& W = impl->fetch;
    int64_t bound = impl->bound(fileName, dataPos);
    const Layout lay = measure(W, dataPos, bound);
    if (lay.state == Layout::kOk && lo > lay.width && bound == impl->fileSize &&
        !lay.singleLine) {
        bound = findSequenceEnd(dataPos, dataPos);
    }
    if (lay.state == Layout::kNoData) {
        report::format("CDb::getWidth() returned 0\n");
        return n;
    }
    seq.clear();
    if (lay.state == Layout::kBroken) {
        reportBroken(nullptr, lay.brokenAt);
        return n;
    }
    const ReadResult r = readLetters(W, lay, dataPos, bound, lo, n, seq, gap);
    if (r.broken) {
        seq.clear();
        reportBroken(nullptr, r.brokenAt);
        return n;
    }
    if (r.stopPos >= 0)
        ::fseeko(ifs, static_cast<off_t>(r.stopPos), SEEK_SET);
    return r.missing;
}

// On a sequence's first use, its header is read the way the sequence model
// reads it, once: it must start where the index puts it, carry the name and
// end where the data is said to start, and the next known header of the file
// must still be a header, so that a sequence that grew or shrank in a rewrite
// made within the index's time is seen.
bool CDb::checkEntry(const char* name, const CLP& e, SequenceState& st) {
    if (st.verified)
        return st.matches;
    st.verified = true;
    Window& W = impl->fetch;
    // Read from the window by the grammar the sequence model reads headers
    // by: a seek of the stdio stream would cost a system call a sequence.
    const Header head = parseHeader(W, e.headPos, true);
    st.matches = head.isHeader && head.name == name && head.next == e.dataPos;
    if (st.matches) {
        impl->boundOf(st);
        const int64_t next = st.nextHead;
        if (next != kNoEnd) {
            const int b = W.byteAt(next);
            st.matches = b >= 0 && text::isHeaderMark(static_cast<char>(b)) &&
                         (next == 0 || W.byteAt(next - 1) == '\n');
        }
    }
    st.headName = head.name;
    st.headFrom = head.from;
    st.headTo = head.to;
    return st.matches;
}

// The entry of name with its state, checked against the file; a stale entry
// means the file was rewritten since its index was made, and it is searched
// anew (once per file and run). Null after the message when there is none.
const CLP* CDb::checkedEntry(const char* name, SequenceState*& st, bool report) {
    const CLP* e = locate(name);
    st = e ? &impl->infoFor(e, name) : nullptr;
    if (st && !checkEntry(name, *e, *st) && impl->rebuilt.insert(e->file).second) {
        const std::string file = e->file;
        report::format("Index file %s does not match %s%s; searching it anew\n",
                     idxName.c_str(), dir.c_str(), file.c_str());
        distrust(file);
        e = switchTo(file) ? locate(name) : nullptr;
        st = e ? &impl->infoFor(e, name) : nullptr;
        if (st)
            checkEntry(name, *e, *st);
    }
    if (!e) {
        if (report)
            report::format("CDb::fragment(const char*, long, long, BioSubSequence&): %s not found\n",
                         name ? name : "");
        return nullptr;
    }
    if (!st->matches) {
        if (!report)
            return nullptr;
        report::format("CDb::fragment(const char*, long, long, BioSubSequence&): %s: the index entry "
                     "does not match %s%s\n",
                     name, dir.c_str(), e->file.c_str());
        return nullptr;
    }
    return e;
}

int64_t CDb::measureOnce(const CLP& e, SequenceState& st) {
    if (!st.measured) {
        st.layout = measure(impl->fetch, e.dataPos, impl->boundOf(st));
        st.measured = true;
        if (st.layout.singleLine)
            st.seqEnd = st.layout.firstEnd + 1;
    }
    return impl->boundOf(st);
}

int64_t CDb::knownEnd(const CLP& e, SequenceState& st) {
    const int64_t bound = impl->boundOf(st);
    if (bound != impl->fileSize || st.seqEnd != kNoEnd)
        return bound;
    st.seqEnd = findSequenceEnd(e.headPos, e.dataPos);
    return impl->boundOf(st);
}

// Reads positions lo..hi of the sequence, appending them to letters (which a
// refused read leaves as they were); returns how many were not read.
int64_t CDb::readRange(const char* name, const CLP& e, SequenceState& st, int64_t lo, int64_t hi,
                       std::string& letters, bool gap, LetterParts* parts) {
    Window& W = impl->fetch;
    int64_t bound = measureOnce(e, st);
    // Letters past the first line are taken only up to a known end of the
    // sequence: the offset arithmetic alone would run on into the next one.
    if (st.layout.state == Layout::kOk && lo > st.layout.width)
        bound = knownEnd(e, st);
    const int64_t n = hi - lo + 1;
    if (st.layout.state == Layout::kNoData) {
        report::format("CDb::getWidth() returned 0\n");
        ++impl->refusals;
        return n;
    }
    if (st.layout.state == Layout::kBroken) {
        reportBroken(name, st.layout.brokenAt);
        ++impl->refusals;
        return n;
    }
    const size_t base = letters.size();
    const ReadResult r = readLetters(W, st.layout, e.dataPos, bound, lo, n, letters, gap, parts);
    if (parts) {
        parts->file = e.file;
        parts->dataPos = e.dataPos;
        parts->bound = bound;
        parts->layout = st.layout;
        parts->gap = gap;
    }
    if (r.broken) {
        letters.resize(base);
        if (parts)
            parts->starts.clear();
        reportBroken(name, r.brokenAt);
        ++impl->refusals;
        return n;
    }
    if (r.endSeen >= 0)
        st.seqEnd = std::min(st.seqEnd, r.endSeen);
    return r.missing;
}

bool CDb::readsAhead() const {
    const Source* src = impl->plain ? static_cast<const Source*>(impl->plain.get())
                                    : impl->blocked.get();
    return src && src->readsAhead();
}

namespace {

// The open file's source when it reads ahead, else null.
Source* aheadSource(std::unique_ptr<FileSource>& plain, std::unique_ptr<BlockedFile>& blocked) {
    Source* src = plain ? static_cast<Source*>(plain.get()) : blocked.get();
    return src && src->readsAhead() ? src : nullptr;
}

// Announces the bytes that the first read of positions from..to of a
// measured sequence whose data starts at dataPos will ask for.
void announce(Source& src, const Layout& lay, int64_t dataPos, int64_t from, int64_t to) {
    const int64_t lo = std::max<int64_t>(std::min(from, to), 1);
    const int64_t hi = std::max<int64_t>(std::max(from, to), 1);
    const Span span = readSpan(lay, dataPos, lo, hi - lo + 1);
    if (span.last > span.first)
        src.prefetch(span.first, span.last);
}

}  // namespace

void CDb::prefetch(const char* name, long from, long to) {
    Source* src = aheadSource(impl->plain, impl->blocked);
    if (!src || !name)
        return;
    const CLP* e = idx.find(name);
    if (!e)
        e = impl->fai.find(name);
    if (!e || e->file != fileName)
        return;
    const auto it = impl->info.find(e);
    if (it == impl->info.end() || !it->second.measured)
        return;
    announce(*src, it->second.layout, e->dataPos, from, to);
}

bool CDb::contains(const char* name) {
    SequenceState* st = nullptr;
    return checkedEntry(name, st, false) != nullptr;
}

int64_t CDb::sequenceLength(const char* name) {
    SequenceState* st = nullptr;
    const CLP* e = checkedEntry(name, st, false);
    if (!e)
        return -1;
    if (st->length < 0) {
        measureOnce(*e, *st);
        const int64_t end = st->layout.state == Layout::kOk ? knownEnd(*e, *st) : kNoEnd;
        st->length = countPositions(impl->fetch, st->layout, e->dataPos, end);
        impl->rethrow();
    }
    return st->length;
}

long CDb::fragment(const char* name, long from, long to, BioSubSequence& seq, bool gap) {
    return fragment(name, from, to, seq, gap, nullptr);
}

long CDb::fragment(const char* name, long from, long to, BioSubSequence& seq, bool gap,
                   LetterParts* parts) {
    if (parts)
        parts->starts.clear();
    if (from <= 0)
        from = 1;
    if (to <= 0)
        to = 1;
    seq.clear();
    SequenceState* st = nullptr;
    const CLP* e = checkedEntry(name, st);
    if (!e)
        return 0;
    // The stored header, as read once by checkEntry().
    seq.setName(st->headName);
    seq.from = st->headFrom;
    seq.to = st->headTo;
    const bool forward = from <= to;
    const int64_t lo = forward ? from : to;
    const int64_t hi = forward ? to : from;
    std::string& letters = seq;
    const int64_t missing = readRange(name, *e, *st, lo, hi, letters, gap, parts);
    seq.adjust_position(lo, hi - missing);
    if (!forward)
        seq.complement();
    return parts && parts->cut() ? static_cast<long>(parts->total)
                                 : static_cast<long>(letters.size());
}

bool CDb::fragmentPart(const LetterParts& parts, size_t k, std::string& letters) {
    letters.clear();
    if (parts.file != fileName && !switchTo(parts.file))
        return false;
    return readPart(impl->fetch, parts.layout, parts.dataPos, parts.bound, parts, k, letters,
                    parts.gap);
}

int64_t CDb::fragment(FILE* F, int64_t n, std::string& seq, bool gap) {
    seq.clear();
    if (!F || n <= 0)
        return n > 0 ? n : 0;
    const bool* accept = seqdb::acceptTable(gap);
    char* line = nullptr;
    size_t cap = 0;
    ssize_t len;
    while ((len = ::getline(&line, &cap, F)) > 0) {
        if (text::isHeaderMark(line[0]))
            break;
        if (line[0] == '\0')
            continue;
        for (ssize_t i = 0; i < len && line[i] != '\n'; ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            if (!accept[c])
                continue;
            seq.push_back(static_cast<char>(c));
            if (--n == 0) {
                std::free(line);
                return 0;
            }
        }
    }
    std::free(line);
    return n;
}

int64_t CDb::fragment(std::istream* fin, int64_t n, std::string& seq, bool gap) {
    seq.clear();
    if (!fin || n <= 0)
        return n > 0 ? n : 0;
    fin->clear();
    const bool* accept = seqdb::acceptTable(gap);
    std::string line;
    while (std::getline(*fin, line)) {
        if (!line.empty() && text::isHeaderMark(line[0]))
            break;
        if (line.empty() || line[0] == '\0')
            continue;
        for (const char ch : line) {
            const unsigned char c = static_cast<unsigned char>(ch);
            if (!accept[c])
                continue;
            seq.push_back(ch);
            if (--n == 0)
                return 0;
        }
    }
    return n;
}

// ---------------------------------------------------------------------------
// Letters for library callers
// ---------------------------------------------------------------------------

long CDb::fetch(const char* name, long from, long to, std::string& letters, bool gap) {
    letters.clear();
    return fetchAppend(name, from, to, letters, gap);
}

long CDb::fetchAppend(const char* name, long from, long to, std::string& letters, bool gap) {
    SequenceState* st = nullptr;
    const CLP* e = checkedEntry(name, st);
    if (!e)
        return -1;
    return appendRange(name, *e, *st, from, to, letters, gap);
}

long CDb::appendRange(const char* name, const CLP& e, SequenceState& st, long from, long to,
                      std::string& letters, bool gap) {
    const size_t base = letters.size();
    if (from <= 0)
        from = 1;
    if (to <= 0)
        to = 1;
    const bool forward = from <= to;
    // The reverse strand is complemented in place when the letters are all
    // there is; after others, it is read apart first.
    std::string& into = forward || base == 0 ? letters : impl->reversed;
    if (&into != &letters)
        into.clear();
    const uint64_t refused = impl->refusals;
    readRange(name, e, st, forward ? from : to, forward ? to : from, into, gap);
    if (impl->refusals != refused) {
        letters.resize(base);
        return -1;
    }
    if (!forward)
        BioSequence::complement(into);
    if (&into != &letters)
        letters += into;
    return static_cast<long>(letters.size() - base);
}

size_t CDb::fetchRegions(const char* const* names, const int64_t* from, const int64_t* to,
                         size_t n, std::string& letters, std::vector<size_t>& ends, bool gap) {
    constexpr size_t kAhead = kRegionsAhead;
    // The entries found in this call, by the pointer that named them (a
    // slot holds the last name that fell to it): valid while no state was
    // dropped, the entry still names the header its state was made for and
    // its file is still the open one (an index names several: locate()
    // opens the entry's).
    struct Found {
        const char* name = nullptr;
        const CLP* e = nullptr;
        SequenceState* st = nullptr;
        uint64_t epoch = 0;
        uint64_t attached = 0;
    };
    std::array<Found, 64> found{};  // slots: the top 6 bits of a hash
    auto slotOf = [&found](const char* name) -> Found& {
        // Names a few bytes apart fall to different slots.
        const uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(name)) *
                           0x9E3779B97F4A7C15ull;
        return found[h >> 58];
    };
    auto known = [&](const char* name) -> const Found* {
        const Found& f = slotOf(name);
        return f.name == name && f.epoch == impl->infoCleared && f.attached == impl->attached &&
                       f.st->headPos == f.e->headPos && f.st->dataPos == f.e->dataPos
                   ? &f
                   : nullptr;
    };
    // The open file's source, asked again when another file was opened (a
    // region of another file of an index opens that one).
    Source* src = nullptr;
    uint64_t srcOf = ~uint64_t(0);
    auto hint = [&](size_t k) {
        if (srcOf != impl->attached) {
            src = aheadSource(impl->plain, impl->blocked);
            srcOf = impl->attached;
        }
        if (!src)
            return;
        const Found* f = known(names[k]);
        if (!f) {
            prefetch(names[k], static_cast<long>(from[k]), static_cast<long>(to[k]));
        } else if (f->st->measured) {
            announce(*src, f->st->layout, f->e->dataPos, from[k], to[k]);
        }
    };
    for (size_t k = 0; k < std::min(n, kAhead); ++k)
        hint(k);
    for (size_t i = 0; i < n; ++i) {
        if (i + kAhead < n)
            hint(i + kAhead);
        const Found* f = known(names[i]);
        if (!f) {
            SequenceState* st = nullptr;
            const CLP* e = checkedEntry(names[i], st);
            if (!e)
                return i;
            slotOf(names[i]) = Found{names[i], e, st, impl->infoCleared, impl->attached};
            f = &slotOf(names[i]);
        }
        if (appendRange(names[i], *f->e, *f->st, static_cast<long>(from[i]),
                        static_cast<long>(to[i]), letters, gap) < 0)
            return i;
        ends.push_back(letters.size());
    }
    return n;
}

bool CDb::mapped() const {
    return impl->plain && impl->plain->mapped();
}

int64_t CDb::settled(const char* name) const {
    if (!name)
        return -1;
    const CLP* e = idx.find(name);
    if (!e)
        e = impl->fai.find(name);
    if (!e || e->file != fileName)
        return -1;
    const auto it = impl->info.find(e);
    if (it == impl->info.end())
        return -1;
    const SequenceState& st = it->second;
    if (!st.verified || !st.matches || !st.measured || st.layout.state != Layout::kOk ||
        st.headsSeen != idx.generation())
        return -1;
    if (st.nextHead != kNoEnd)
        return st.nextHead;
    // Last in the index: its end must be known, so that nothing is searched.
    return st.seqEnd != kNoEnd ? impl->fileSize : -1;
}

bool CDb::settle(const char* name) {
    if (!name || (!idx.find(name) && !fromFai(name)))
        return false;
    SequenceState* st = nullptr;
    const CLP* e = checkedEntry(name, st, false);
    if (!e)
        return false;
    measureOnce(*e, *st);
    if (st->layout.state == Layout::kOk)
        knownEnd(*e, *st);
    impl->rethrow();
    return settled(name) >= 0;
}

bool CDb::searchedAll() const {
    const Impl::Fai& F = impl->fai;
    auto done = [&](const std::string& f) {
        const auto st = impl->scans.find(f);
        return (st != impl->scans.end() && st->second.done) || (F.complete == 1 && f == F.file);
    };
    // Asked for every line of a region list: the one file alone, cheaply.
    if (!done(fileName))
        return false;
    if (idx.onlyFile(fileName))
        return true;
    const std::vector<std::string> files = idx.files();
    return std::all_of(files.begin(), files.end(), done);
}

int CDb::containsQuietly(const char* name) const {
    if (!name)
        return 0;
    // A name the .fai has proven is in its table too: one hash for each.
    const Impl::Fai& F = impl->fai;
    if (idx.find(name) || (F.read && F.table.find(name)))
        return settled(name) >= 0 ? 1 : -1;
    // A .fai not read yet would be read; one not yet borne out as listing
    // every header, proven entry by entry.
    if (!F.path.empty() && (!F.read || (F.trusted && F.complete < 0)))
        return -1;
    return searchedAll() ? 0 : -1;
}

bool CDb::indexed(const char* name) const {
    return name && (idx.find(name) != nullptr || impl->fai.find(name) != nullptr);
}

int64_t CDb::length(const char* name) {
    SequenceState* st = nullptr;
    const CLP* e = checkedEntry(name, st);
    if (!e)
        return -1;
    std::string letters;
    const uint64_t refused = impl->refusals;
    // The first letter measures the layout, one past the first line fixes
    // where the sequence ends; then only its last lines are read.
    readRange(name, *e, *st, 1, 1, letters, false);
    if (impl->refusals != refused)
        return -1;
    if (letters.empty())
        return 0;
    const Layout& lay = st->layout;
    if (lay.singleLine) {
        letters.clear();
        readRange(name, *e, *st, 1, kNoEnd - 1, letters, false);
        return impl->refusals != refused ? -1 : static_cast<int64_t>(letters.size());
    }
    readRange(name, *e, *st, lay.width + 1, lay.width + 1, letters, false);
    const int64_t end = impl->boundOf(*st);
    int64_t line = (end - e->dataPos) / (lay.width + lay.term);
    // A full last line, or blank lines after the letters, put the estimate
    // a line or two past the last letter.
    for (int back = 0; back < 3 && impl->refusals == refused; ++back, --line) {
        const int64_t lo = std::max<int64_t>(1, line * lay.width + 1);
        letters.clear();
        readRange(name, *e, *st, lo, lo + lay.width + lay.term, letters, false);
        if (!letters.empty())
            return impl->refusals != refused ? -1 : lo - 1 + static_cast<int64_t>(letters.size());
        if (lo == 1)
            break;
    }
    return impl->refusals != refused ? -1 : 0;
}

std::vector<std::string> CDb::names() {
    // The open file's search runs to its end: every header is then known.
    if (ifs)
        search(nullptr);
    std::vector<std::pair<const std::string*, const CLP*>> all;
    all.reserve(idx.size());
    for (const auto& [name, e] : idx.entries())
        all.emplace_back(&name, &e);
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        return a.second->file != b.second->file ? a.second->file < b.second->file
                                                : a.second->headPos < b.second->headPos;
    });
    std::vector<std::string> out;
    out.reserve(all.size());
    for (const auto& a : all)
        out.push_back(*a.first);
    return out;
}
