#include "extract/inchunks.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "io/parallel.h"
#include "io/readerror.h"
#include "io/report.h"
#include "io/workqueue.h"

namespace extraction {

namespace {

// A chunk ends after this many rows or once its rows' ranges add up to this
// many letters: large enough that handing it over costs little against its
// extraction, small enough that its output stays in the caches and that the
// chunks held (each keeping its grown block for reuse) take a few MB.
constexpr size_t kChunkRows = 512;
constexpr int64_t kChunkLetters = 512 * 1024;
// Chunks submitted and not yet handed on, at most.
constexpr size_t kChunksAhead = 2;
// The output block a chunk starts with; it grows when its rows need more.
constexpr size_t kChunkBytes = 1024 * 1024;
constexpr size_t kRowsAhead = CDb::kRegionsAhead;

struct ChunkRow {
    MapRow row;
    std::string before;    // messages of the map lines before the row
    int64_t settled = -1;  // the run's database's settled() of its name
};

struct Chunk {
    std::vector<ChunkRow> rows;  // the first `count`; the others kept for reuse
    size_t count = 0;
    int64_t letters = 0;
    blockio::Output out{kChunkBytes};
    std::string said;  // what its rows said, in order
    size_t done = 0;   // rows extracted; those after are handed back
    long written = 0;
    bool lastBodyEmpty = false;

    ChunkRow& add() {
        if (rows.size() == count)
            rows.emplace_back();
        return rows[count++];
    }
    void reset() {
        count = 0;
        letters = 0;
        out.cut(0);
        said.clear();
        done = 0;
        written = 0;
    }
};

// What one thread extracts chunks with.
struct Hand {
    std::unique_ptr<CDb> own;  // the helper's database
    CDb* db = nullptr;
    std::unique_ptr<Extractor> extractor;
    bool failed = false;  // the helper's database could not be opened
};

class Chunks {
public:
    Chunks(MapReader& reader, Extractor& extractor, CDb& db, const Settings& settings,
           const std::string& dbName, const CDbOptions& options, blockio::Output& out)
        : reader_(reader), extractor_(extractor), db_(db), settings_(settings), dbName_(dbName),
          options_(options), out_(out), queue_(parallel::defaultThreads()) {
        hands_[0].db = &db;
    }

    ~Chunks() {
        // The jobs refer to the hands and the chunks: none may run on.
        queue_.cancel();
        if (known_)
            reader_.readRegionList(known_);
    }

    void run() {
        if (reader_.readsRegionList()) {
            // A region list asks the database of each line's name as it is
            // read: a question that may check an entry or search the file
            // waits for the rows before it, as they were settled without it.
            known_ = reader_.knownNames();
            reader_.readRegionList([this](const std::string& name) {
                const int known = db_.containsQuietly(name.c_str());
                if (known >= 0)
                    return known == 1;
                drain();
                return known_(name);
            });
        }
        std::string pending;
        reader_.deferMessages(&pending);
        cur_ = spare();
        MapRow row;
        bool more = true;
        while (!out_.failed()) {
            more = reader_.next(row);
            if (!more)
                break;
            const int64_t settled =
                extractor_.independent(row) ? db_.settled(row.name.c_str()) : -1;
            if (settled >= 0) {
                ChunkRow& slot = cur_->add();
                std::swap(slot.row, row);
                slot.before.swap(pending);
                pending.clear();
                slot.settled = settled;
                cur_->letters += std::max<int64_t>(slot.row.width(), 0) + 1;
                if (cur_->count == kChunkRows || cur_->letters >= kChunkLetters)
                    submit();
                continue;
            }
            // Its turn comes after every row before it.
            drain();
            if (out_.failed())
                break;
            if (!pending.empty()) {
                report::text(pending);
                pending.clear();
            }
            extractor_.extract(row);
        }
        drain();
        if (!out_.failed() && !more && !pending.empty())
            report::text(pending);
        reader_.deferMessages(nullptr);
    }

private:
    std::unique_ptr<Chunk> spare() {
        if (spare_.empty())
            return std::make_unique<Chunk>();
        std::unique_ptr<Chunk> c = std::move(spare_.back());
        spare_.pop_back();
        c->reset();
        return c;
    }

    void submit() {
        if (cur_->count == 0)
            return;
        Chunk* c = cur_.get();
        used_ = true;
        const auto ticket = queue_.submit([this, c](unsigned worker) { extract(*c, worker); });
        pending_.emplace_back(ticket, std::move(cur_));
        cur_ = spare();
        while (pending_.size() > kChunksAhead && !out_.failed())
            finishOldest();
    }

    void drain() {
        if (!used_ && cur_->count > 0) {
            // A map that ends (or turns to other rows) before its first chunk
            // is full is not worth a second database.
            extract(*cur_, 0);
            handOn(*cur_);
            cur_->reset();
            return;
        }
        submit();
        while (!pending_.empty() && !out_.failed())
            finishOldest();
    }

    void finishOldest() {
        std::unique_ptr<Chunk> c = std::move(pending_.front().second);
        const auto ticket = pending_.front().first;
        pending_.pop_front();
        queue_.wait(ticket);
        handOn(*c);
        spare_.push_back(std::move(c));
        if (out_.failed()) {
            queue_.cancel();
            pending_.clear();
        }
    }

    // The chunk's output and messages, then the rows it handed back.
    void handOn(Chunk& c) {
        if (!c.said.empty())
            report::text(c.said);
        if (c.out.length() > 0 && out_.flush())
            out_.send(c.out.data(), c.out.length());
        extractor_.adopt(c.written, c.lastBodyEmpty);
        for (size_t i = c.done; i < c.count && !out_.failed(); ++i) {
            if (!c.rows[i].before.empty())
                report::text(c.rows[i].before);
            extractor_.extract(c.rows[i].row);
        }
    }

    // True when the hand's database gives the row what the run's would. On
    // this thread it is the run's, which settled the name when the row
    // joined its chunk; what runs there since (chunks, and rows handed back)
    // reads only settled names, which changes no answer of settled().
    bool ready(Hand& h, const ChunkRow& r, unsigned worker) {
        if (worker == 0)
            return true;
        const char* name = r.row.name.c_str();
        const int64_t s = h.db->settled(name);
        if (s == r.settled)
            return true;
        // The helper's own database may still have to look the name up; what
        // that says has been said by the run's, or will be when the row is
        // handed back.
        if (s >= 0)
            return false;
        std::string said;
        {
            const report::Divert quiet(said);
            h.db->settle(name);
        }
        return said.empty() && h.db->settled(name) == r.settled;
    }

    bool prepare(Hand& h, Chunk& c) {
        if (!h.db && !h.failed) {
            // What opening it says, the run's own database has said.
            std::string said;
            const report::Divert quiet(said);
            CDbOptions o = options_;
            o.writeIndex = false;
            try {
                h.own.reset(new CDb(dbName_.c_str(), o));
                h.db = h.own.get();
            } catch (const std::exception&) {
                h.failed = true;
            }
        }
        if (!h.db)
            return false;
        if (!h.extractor) {
            h.extractor.reset(new Extractor(settings_, *h.db, c.out));
            h.extractor->leaveRefusals();
        } else {
            h.extractor->writeTo(c.out);
        }
        return true;
    }

    // Extracts the chunk's rows into its output, in order, until one that
    // this thread cannot take as the run's extractor would.
    void extract(Chunk& c, unsigned worker) {
        Hand& h = hands_[worker];
        if (!prepare(h, c))
            return;
        Extractor& ex = *h.extractor;
        const report::Divert divert(c.said);
        const long before = ex.written();
        for (size_t i = 0; i < std::min(c.count, kRowsAhead); ++i)
            ex.hint(c.rows[i].row);
        for (size_t i = 0; i < c.count; ++i) {
            if (i + kRowsAhead < c.count)
                ex.hint(c.rows[i + kRowsAhead].row);
            ChunkRow& r = c.rows[i];
            const size_t said = c.said.size(), wrote = c.out.length();
            const Extractor::Mark mark = ex.mark();
            bool taken = false;
            try {
                if (ready(h, r, worker)) {
                    c.said += r.before;
                    ex.extract(r.row);
                    taken = !ex.takeRefusal();
                }
            } catch (const seqdb::ReadError&) {
                // Handed back: the run's extractor meets it there and ends.
            }
            if (!taken) {
                c.said.resize(said);
                c.out.cut(wrote);
                ex.rewind(mark);
                break;
            }
            ++c.done;
        }
        c.written = ex.written() - before;
        c.lastBodyEmpty = ex.mark().lastBodyEmpty;
    }

    MapReader& reader_;
    Extractor& extractor_;
    CDb& db_;
    const Settings& settings_;
    const std::string& dbName_;
    const CDbOptions& options_;
    blockio::Output& out_;
    Hand hands_[2];
    std::unique_ptr<Chunk> cur_;
    std::vector<std::unique_ptr<Chunk>> spare_;
    std::deque<std::pair<parallel::WorkQueue::Ticket, std::unique_ptr<Chunk>>> pending_;
    bool used_ = false;  // a chunk went through the queue
    std::function<bool(const std::string&)> known_;  // a region list's own question
    // Last: destroyed first, so that no job outlives what it works on.
    parallel::WorkQueue queue_;
};

}  // namespace

bool chunksPay(const CDb& db) {
    return parallel::defaultThreads() >= 2 && db.mapped();
}

void extractInChunks(MapReader& reader, Extractor& extractor, CDb& db, const Settings& settings,
                     const std::string& dbName, const CDbOptions& options, blockio::Output& out) {
    Chunks(reader, extractor, db, settings, dbName, options, out).run();
}

}  // namespace extraction
