// The Python module `seqtools`: the database facade (CDb) with its lazy
// index, freshness checks and index writing, single and batch fetches, and
// the runs of extract and seqrecast as functions. Failures raise
// seqtools.Error (seqtools.UnknownName, also a KeyError, for a name the
// database lacks) carrying the library's own messages.
#include <fcntl.h>
#include <pthread.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "cdb.h"
#include "extract/extraction.h"
#include "io/blockio.h"
#include "io/gzstream.h"
#include "io/parallel.h"
#include "recast/recast.h"

namespace py = pybind11;
using pyseq::StderrCapture;

namespace {

PyObject* errorType = nullptr;        // seqtools.Error
PyObject* unknownNameType = nullptr;  // seqtools.UnknownName

[[noreturn]] void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// Letters are ASCII (the database takes letters, or printing characters
// with the gap flag, never other bytes): a str made without decoding.
py::object asciiStr(const char* p, size_t n) {
    PyObject* o = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
    if (!o)
        throw py::error_already_set();
    std::memcpy(PyUnicode_1BYTE_DATA(o), p, n);
    return py::reinterpret_steal<py::object>(o);
}

// A name the database lacks: a KeyError carrying the library's message, the
// name in its `name` attribute.
[[noreturn]] void raiseUnknown(const std::string& name, const std::string& message) {
    py::object e = py::reinterpret_borrow<py::object>(unknownNameType)(py::str(message));
    e.attr("name") = py::str(name);
    PyErr_SetObject(unknownNameType, e.ptr());
    throw py::error_already_set();
}

// The UTF-8 text of a str, kept by the object (no copy).
const char* utf8(const py::handle& s) {
    const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), nullptr);
    if (!p)
        throw py::error_already_set();
    return p;
}

std::string pathOf(const py::object& p) {
    return py::str(py::module_::import("os").attr("fspath")(p)).cast<std::string>();
}

// ---------------------------------------------------------------------------
// The database
// ---------------------------------------------------------------------------

// Forks of the process so far, counted in the child.
std::atomic<unsigned> forkCount{0};

// Regions a thread of a batch reads at a time (a chunk), and the fewest a
// thread of a batch takes.
constexpr size_t kChunk = 512;
constexpr size_t kPerThread = 512;
// The most letters one call of CDb::fetchRegions is expected to gather
// before they are handed on (a longer range is read alone).
constexpr uint64_t kRunLetters = 1 << 20;

// The regions of a batch.
struct Batch {
    std::vector<std::string> names;   // each distinct name once
    std::vector<int64_t> from, to;
    std::vector<const char*> nameOf;  // each region's name, one of `names`

    const char* name(size_t i) const { return nameOf[i]; }
    // How many positions region i spans (its letters at most).
    uint64_t span(size_t i) const {
        const int64_t a = std::max<int64_t>(from[i], 1), z = std::max<int64_t>(to[i], 1);
        return static_cast<uint64_t>(a <= z ? z - a : a - z) + 1;
    }
};

// What a batch's thread read of one chunk, held until the interpreter's
// thread takes it.
struct Chunk {
    std::string letters;      // letters of regions that have no str made ahead
    std::string run;          // the letters of a run of regions, as read
    std::vector<size_t> ends; // where each region's letters end in `run`
    size_t failedAt = 0;      // its first region that could not be read, else its end
    std::exception_ptr error; // a read that threw
    bool ready = false;
    // A str made for each region ahead of its reading, as long as the range
    // (null for a long range: its letters go to `letters`), which the
    // reading thread fills and the interpreter's thread shortens to what was
    // read. No other object refers to it meanwhile, so that it may be
    // written without the interpreter lock.
    struct Made {
        PyObject* str = nullptr;
        char* data = nullptr;
        size_t room = 0;
        size_t size = 0;  // letters written
        size_t at = 0;    // without a str: where its letters start in `letters`
    };
    std::vector<Made> made;

    // With the interpreter lock.
    void dropMade() {
        for (Made& m : made)
            Py_CLEAR(m.str);
        made.clear();
    }
};

// The longest range whose str is made before its reading: longer ones may
// run past their sequence's end by any amount.
constexpr size_t kMadeAhead = 64 * 1024;

// Regions [lo, hi) of a batch on one database into a chunk, in runs through
// CDb::fetchRegions; deliver(i, letters, size, chunk) takes each region's
// letters. Returns the first region that could not be read, else hi.
template <class Deliver>
size_t readRuns(CDb& d, const Batch& b, size_t lo, size_t hi, bool gap, Chunk& c,
                Deliver&& deliver) {
    for (size_t i = lo; i < hi;) {
        size_t j = i + 1;
        for (uint64_t letters = b.span(i); j < hi && (letters += b.span(j)) <= kRunLetters;)
            ++j;
        c.run.clear();
        c.ends.clear();
        const size_t got = d.fetchRegions(&b.nameOf[i], &b.from[i], &b.to[i], j - i, c.run,
                                          c.ends, gap);
        for (size_t k = 0, at = 0; k < got; at = c.ends[k++])
            deliver(i + k, c.run.data() + at, c.ends[k] - at, c);
        if (got < j - i)
            return i + got;
        i = j;
    }
    return hi;
}

// A database of a batch's other threads.
struct Worker {
    explicit Worker(const std::string& path) : db(path.c_str()) {}
    CDb db;
};

class Database {
public:
    explicit Database(const py::object& path) : path_(pathOf(path)) { open(); }

    const std::string& path() const { return path_; }

    // Writes the index when the run taught it something, as the programs do
    // at their end.
    void close() {
        const std::unique_lock<std::mutex> lock = locked();
        if (db_) {
            StderrCapture messages;
            db_.reset();
            workers_.clear();
        }
        closed_ = true;
    }

    py::object fetch(const py::str& name, long from, long to, bool gap) {
        const char* n = utf8(name);
        const std::unique_lock<std::mutex> lock = locked();
        CDb& d = db();
        const long got = d.indexed(n) ? d.fetch(n, from, to, buf_, gap) : -1;
        if (got < 0)
            fetchReporting(d, n, from, to, gap);
        return asciiStr(buf_.data(), buf_.size());
    }

    int64_t length(const py::str& name) {
        const char* n = utf8(name);
        const std::unique_lock<std::mutex> lock = locked();
        CDb& d = db();
        int64_t len = -1;
        {
            StderrCapture messages;
            len = d.length(n);
            if (len < 0)
                fail(d, n, messages.take());
        }
        return len;
    }

    std::vector<std::string> names() {
        const std::unique_lock<std::mutex> lock = locked();
        return db().names();
    }

    bool contains(const py::str& name) {
        const char* n = utf8(name);
        const std::unique_lock<std::mutex> lock = locked();
        CDb& d = db();
        return d.indexed(n) || d.findLocus(n) != 0;
    }

    // Many regions in one call, read with the interpreter released in chunks
    // of kChunk regions on `threads` threads: this one on this database, the
    // others on databases of their own over the same file (one serves one
    // thread), opened on first use and kept. prepare(chunk, lo, hi) runs with
    // the interpreter before regions [lo, hi) are read into the chunk;
    // deliver(i, letters, size, chunk) takes region i's letters on the thread
    // that read them (readRuns); take(chunk, lo) then runs with the
    // interpreter, on this thread,
    // for each chunk in order. This thread takes each chunk as soon as it is
    // read and reads the next prepared one otherwise, so that making the
    // objects overlaps the other threads' reading; at most a few chunks a
    // thread are held at once.
    template <class Prepare, class Deliver, class Take>
    void fetchMany(const Batch& b, bool gap, unsigned threads, Prepare&& prepare,
                   Deliver&& deliver, Take&& take) {
        locked();  // a fork since the last call opens the database anew
        // A name the database lacks is found out here, quietly: a read of
        // it would report it as it failed, and the exception says it again.
        const char* unknown = nullptr;
        {
            py::gil_scoped_release released;
            const std::unique_lock<std::mutex> lock(mu_);
            if (db_) {
                for (const std::string& n : b.names) {
                    if (!db_->indexed(n.c_str()) && !db_->contains(n.c_str())) {
                        unknown = n.c_str();
                        break;
                    }
                }
            }
        }
        if (unknown) {
            const std::unique_lock<std::mutex> lock = locked();
            fetchReporting(db(), unknown, 1, 1, gap);
        }
        const size_t count = b.from.size();
        const size_t chunks = (count + kChunk - 1) / kChunk;
        const unsigned t = static_cast<unsigned>(
            std::max<size_t>(1, std::min<size_t>({threads, count / kPerThread, chunks})));
        // The other threads' databases, taken from the kept ones (a batch on
        // another thread meanwhile opens its own) and put back at the end.
        std::vector<std::unique_ptr<Worker>> helpers;
        bool closed = false;
        std::string openFailure;
        {
            py::gil_scoped_release released;
            std::lock_guard<std::mutex> lock(mu_);
            closed = !db_;
            if (!closed)
                helpers.swap(workers_);
            while (!closed && helpers.size() + 1 < t && openFailure.empty()) {
                StderrCapture messages;
                try {
                    helpers.push_back(std::make_unique<Worker>(path_));
                } catch (const badfilename_exception&) {
                    openFailure = messages.take();
                }
            }
        }
        if (closed)
            raise(PyExc_ValueError, "the database is closed");

        std::vector<Chunk> slots(std::min<size_t>(chunks, 2 * t + 2));
        // The objects of chunks not taken, dropped with the interpreter lock
        // whatever ends the call (after the threads, ended below).
        struct DropMade {
            std::vector<Chunk>& slots;
            ~DropMade() {
                for (Chunk& c : slots)
                    c.dropMade();
            }
        } dropMade{slots};
        std::mutex m;  // guards the chunks' states, next, prepared and taken
        std::condition_variable cv;
        size_t next = 0;      // the first chunk no thread has started
        size_t prepared = 0;  // the chunks prepared so far
        size_t taken = 0;     // the chunks taken so far
        bool stop = false;
        auto readChunk = [&](CDb& d, size_t c) {
            Chunk& ch = slots[c % slots.size()];
            ch.letters.clear();
            ch.ends.clear();
            ch.error = nullptr;
            const size_t lo = c * kChunk, hi = std::min(count, lo + kChunk);
            try {
                ch.failedAt = readRuns(d, b, lo, hi, gap, ch, deliver);
            } catch (...) {
                ch.error = std::current_exception();
                ch.failedAt = lo;
            }
        };
        // Under m: the chunk to read next, or none while its slot is still
        // held or the batch is over.
        auto claim = [&]() -> std::optional<size_t> {
            if (stop || next >= prepared)
                return std::nullopt;
            return next++;
        };
        auto help = [&](CDb& d) {
            std::unique_lock<std::mutex> l(m);
            for (;;) {
                std::optional<size_t> c;
                cv.wait(l, [&] { return (c = claim()) || stop || next >= chunks; });
                if (!c)
                    return;
                l.unlock();
                readChunk(d, *c);
                l.lock();
                slots[*c % slots.size()].ready = true;
                cv.notify_all();
            }
        };
        // Ends the other threads and puts their databases back, also when
        // take() raises.
        struct Finish {
            Database& self;
            std::mutex& m;
            std::condition_variable& cv;
            bool& stop;
            std::vector<std::thread> pool;
            std::vector<std::unique_ptr<Worker>>& helpers;
            bool done = false;
            void run() {
                if (done)
                    return;
                done = true;
                {
                    std::lock_guard<std::mutex> l(m);
                    stop = true;
                }
                cv.notify_all();
                for (std::thread& h : pool)
                    h.join();
                std::lock_guard<std::mutex> lock(self.mu_);
                if (self.db_) {
                    for (auto& w : helpers)
                        self.workers_.push_back(std::move(w));
                } else {
                    StderrCapture messages;  // closed meanwhile: they write the index
                    helpers.clear();
                }
            }
            ~Finish() { run(); }
        } finish{*this, m, cv, stop, {}, helpers};
        if (!openFailure.empty())
            raise(errorType, openFailure);
        for (unsigned k = 1; k < t; ++k)
            finish.pool.emplace_back(help, std::ref(helpers[k - 1]->db));

        size_t failedAt = count;
        std::exception_ptr error;
        while (taken < chunks && failedAt == count && !closed) {
            // The chunks whose slots are free, prepared for reading.
            for (const size_t limit = std::min(chunks, taken + slots.size()); prepared < limit;) {
                const size_t lo = prepared * kChunk;
                prepare(slots[prepared % slots.size()], lo, std::min(count, lo + kChunk));
                {
                    std::lock_guard<std::mutex> l(m);
                    ++prepared;
                }
                cv.notify_all();
            }
            Chunk& want = slots[taken % slots.size()];
            {
                py::gil_scoped_release released;
                std::unique_lock<std::mutex> l(m);
                while (!want.ready && !closed) {
                    if (const std::optional<size_t> c = claim()) {
                        l.unlock();
                        {
                            std::lock_guard<std::mutex> lock(mu_);
                            closed = !db_;  // closed by another thread meanwhile
                            if (!closed)
                                readChunk(*db_, *c);
                        }
                        l.lock();
                        slots[*c % slots.size()].ready = !closed;
                        cv.notify_all();
                    } else {
                        cv.wait(l);
                    }
                }
            }
            if (closed)
                break;
            const size_t lo = taken * kChunk;
            if (want.error) {
                error = want.error;
                break;
            }
            if (want.failedAt != std::min(count, lo + kChunk)) {
                failedAt = want.failedAt;
                break;
            }
            take(want, lo);
            std::lock_guard<std::mutex> l(m);
            want.ready = false;
            ++taken;
            cv.notify_all();
        }
        {
            py::gil_scoped_release released;
            finish.run();
        }
        if (closed)
            raise(PyExc_ValueError, "the database is closed");
        if (error)
            std::rethrow_exception(error);
        if (failedAt != count) {
            // Again on this database, for the message.
            const char* n = b.name(failedAt);
            const std::unique_lock<std::mutex> lock = locked();
            CDb& d = db();  // closed by another thread meanwhile: says so
            StderrCapture messages;
            if (d.fetch(n, static_cast<long>(b.from[failedAt]), static_cast<long>(b.to[failedAt]),
                        buf_, gap) < 0)
                fail(d, n, messages.take());
            fail(d, n, std::string());
        }
    }

    CDb& db() {
        if (!db_)
            raise(PyExc_ValueError, "the database is closed");
        return *db_;
    }

private:
    void open() {
        StderrCapture messages;
        try {
            db_ = std::make_unique<CDb>(path_.c_str());
        } catch (const badfilename_exception& e) {
            std::string text = messages.take();
            raise(errorType, text.empty() ? "cannot open the database '" + path_ + "'" : text);
        }
        forks_ = forkCount.load(std::memory_order_relaxed);
    }

    // The lock, after a fork: a child has none of the parent's threads (the
    // databases' reading-ahead helpers, a thread that held the lock), so it
    // starts on a lock and a database of its own; the parent's ones are
    // left alone, since ending them would wait for threads that are not
    // there. Data loaders that fork their workers rely on this.
    std::unique_lock<std::mutex> locked() {
        if (const unsigned now = forkCount.load(std::memory_order_relaxed); forks_ != now) {
            forks_ = now;
            new (&mu_) std::mutex();
            static_cast<void>(db_.release());
            for (auto& w : workers_)
                static_cast<void>(w.release());
            workers_.clear();
            if (!closed_)
                open();
        }
        return std::unique_lock<std::mutex>(mu_);
    }

    // The fetch again, its messages taken: raises with them when it fails
    // again (a search that found the name leaves the letters in buf_).
    void fetchReporting(CDb& d, const char* n, long from, long to, bool gap) {
        StderrCapture messages;
        if (d.fetch(n, from, to, buf_, gap) < 0)
            fail(d, n, messages.take());
    }

    [[noreturn]] void fail(CDb& d, const char* n, const std::string& message) {
        const bool unknown = !d.indexed(n);
        std::string text = message;
        if (text.empty())
            text = std::string(unknown ? "not found: " : "cannot read: ") + n;
        if (unknown)
            raiseUnknown(n, text);
        raise(errorType, text);
    }

    std::string path_;
    std::unique_ptr<CDb> db_;
    std::mutex mu_;    // one thread at a time, also while the interpreter is released
    std::string buf_;  // the letters of the last fetch
    std::vector<std::unique_ptr<Worker>> workers_;
    unsigned forks_ = 0;  // forkCount when the database was opened
    bool closed_ = false;
};

// ---------------------------------------------------------------------------
// Batch arguments
// ---------------------------------------------------------------------------

// One name for every region, or one a region: each distinct name kept once
// (the database then looks it up once a call of a thread), ids[i] naming
// region i (one id for all when one name was given).
struct Names {
    std::vector<std::string> distinct;
    std::vector<uint32_t> ids;
};

// A slot of a small cache: the top 6 bits of a hash.
size_t slotOf(uint64_t key) {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 58);
}

// The names of a NumPy array of str (UCS-4 items padded with zeros), read
// in place: false, with nothing taken, when it holds another kind of item
// or a name that is not ASCII (the general way then takes it).
bool namesFromArray(const py::handle& obj, Names& out) {
    if (!PyObject_CheckBuffer(obj.ptr()) || py::isinstance<py::bytes>(obj))
        return false;
    const py::buffer_info info = py::reinterpret_borrow<py::buffer>(obj).request();
    if (info.ndim != 1 || info.format.empty() || info.format.back() != 'w' || info.itemsize % 4)
        return false;
    const size_t chars = static_cast<size_t>(info.itemsize / 4);
    // The items seen, by their bytes: a hash of them picks the slot.
    struct Seen {
        const char* item = nullptr;
        uint32_t id = 0;
    };
    std::array<Seen, 64> seen{};
    std::unordered_map<std::string, uint32_t> byText;
    std::string name;
    const char* base = static_cast<const char*>(info.ptr);
    out.ids.reserve(static_cast<size_t>(info.shape[0]));
    for (py::ssize_t i = 0; i < info.shape[0]; ++i) {
        const char* item = base + i * info.strides[0];
        uint64_t h = 14695981039346656037ull;  // FNV-1a
        for (size_t k = 0; k < static_cast<size_t>(info.itemsize); ++k)
            h = (h ^ static_cast<unsigned char>(item[k])) * 1099511628211ull;
        Seen& sl = seen[slotOf(h)];
        if (!sl.item || std::memcmp(sl.item, item, static_cast<size_t>(info.itemsize)) != 0) {
            name.clear();
            for (size_t k = 0; k < chars; ++k) {
                uint32_t c;
                std::memcpy(&c, item + 4 * k, 4);
                if (c == 0)
                    break;
                if (c >= 128) {
                    out = Names();
                    return false;
                }
                name.push_back(static_cast<char>(c));
            }
            const auto [it, fresh] =
                byText.try_emplace(name, static_cast<uint32_t>(out.distinct.size()));
            if (fresh)
                out.distinct.push_back(name);
            sl = Seen{item, it->second};
        }
        out.ids.push_back(sl.id);
    }
    return true;
}

Names namesArg(const py::handle& obj) {
    Names out;
    if (py::isinstance<py::str>(obj)) {
        out.distinct.emplace_back(utf8(obj));
        out.ids.push_back(0);
        return out;
    }
    if (namesFromArray(obj, out))
        return out;
    // Held in a list or tuple, so that an object seen stays the one it was.
    PyObject* fast = PySequence_Fast(obj.ptr(), "names must be str or a sequence of str");
    if (!fast)
        throw py::error_already_set();
    const py::object items = py::reinterpret_steal<py::object>(fast);
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast);
    out.ids.reserve(static_cast<size_t>(n));
    // The same object again is known by its address; another one by its text.
    struct Seen {
        PyObject* obj = nullptr;
        uint32_t id = 0;
    };
    std::array<Seen, 64> seen{};  // slots: the top 6 bits of a hash
    std::unordered_map<std::string, uint32_t> byText;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_Fast_ITEMS(fast)[i];
        Seen& s = seen[slotOf(reinterpret_cast<uintptr_t>(item))];
        if (s.obj != item) {
            if (!PyUnicode_Check(item))
                raise(PyExc_TypeError, "names must be str");
            const auto [it, fresh] =
                byText.try_emplace(utf8(item), static_cast<uint32_t>(out.distinct.size()));
            if (fresh)
                out.distinct.push_back(it->first);
            s = Seen{item, it->second};
        }
        out.ids.push_back(s.id);
    }
    return out;
}

template <class T>
void copyInts(const py::buffer_info& info, std::vector<int64_t>& out) {
    const char* p = static_cast<const char*>(info.ptr);
    for (py::ssize_t i = 0; i < info.shape[0]; ++i) {
        T v;
        std::memcpy(&v, p + i * info.strides[0], sizeof v);
        out.push_back(static_cast<int64_t>(v));
    }
}

// Coordinates from a one-dimensional integer array (read in place) or any
// sequence of ints.
std::vector<int64_t> coordsArg(const py::handle& obj) {
    std::vector<int64_t> out;
    if (PyObject_CheckBuffer(obj.ptr()) && !py::isinstance<py::bytes>(obj)) {
        const py::buffer_info info = py::reinterpret_borrow<py::buffer>(obj).request();
        if (info.ndim != 1)
            raise(PyExc_ValueError, "coordinates must be one-dimensional");
        const char kind = info.format.empty() ? 0 : info.format.back();
        out.reserve(static_cast<size_t>(info.shape[0]));
        switch (info.itemsize * 256 + (std::strchr("bhilq", kind) ? 0 : 1)) {
            case 1 * 256: copyInts<int8_t>(info, out); return out;
            case 2 * 256: copyInts<int16_t>(info, out); return out;
            case 4 * 256: copyInts<int32_t>(info, out); return out;
            case 8 * 256: copyInts<int64_t>(info, out); return out;
            case 1 * 256 + 1: copyInts<uint8_t>(info, out); return out;
            case 2 * 256 + 1: copyInts<uint16_t>(info, out); return out;
            case 4 * 256 + 1: copyInts<uint32_t>(info, out); return out;
            default:
                if (!std::strchr("bhilqBHILQ", kind))
                    raise(PyExc_TypeError, "coordinates must be integers");
                raise(PyExc_TypeError, "coordinates must fit in 64 signed bits");
        }
    }
    // A list or tuple of ints, the usual argument, read straight; anything
    // else (or an int out of range) the general way, which raises as it
    // should.
    if (PyList_CheckExact(obj.ptr()) || PyTuple_CheckExact(obj.ptr())) {
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(obj.ptr());
        PyObject** items = PySequence_Fast_ITEMS(obj.ptr());
        out.reserve(static_cast<size_t>(n));
        for (Py_ssize_t i = 0; i < n && PyLong_CheckExact(items[i]); ++i) {
            const long long v = PyLong_AsLongLong(items[i]);
            if (v == -1 && PyErr_Occurred()) {
                PyErr_Clear();
                break;
            }
            out.push_back(static_cast<int64_t>(v));
        }
        if (out.size() == static_cast<size_t>(n))
            return out;
        out.clear();
    }
    return obj.cast<std::vector<int64_t>>();
}

Batch batchArgs(const py::handle& names, const py::handle& from, const py::handle& to) {
    Names n = namesArg(names);
    Batch b{std::move(n.distinct), coordsArg(from), coordsArg(to), {}};
    const size_t count = b.from.size();
    if (count != b.to.size() || (n.ids.size() != 1 && n.ids.size() != count))
        raise(PyExc_ValueError, "names, starts and ends must be of one length");
    b.nameOf.resize(count);
    for (size_t i = 0; i < count; ++i)
        b.nameOf[i] = b.names[n.ids[n.ids.size() == 1 ? 0 : i]].c_str();
    return b;
}

unsigned threadsArg(const std::optional<unsigned>& threads) {
    return threads ? std::max(1u, *threads) : parallel::defaultThreads();
}

py::list fetchList(Database& db, const py::handle& names, const py::handle& from,
                   const py::handle& to, bool gap, std::optional<unsigned> threads) {
    db.db();
    const Batch b = batchArgs(names, from, to);
    py::list out(b.from.size());
    db.fetchMany(
        b, gap, threadsArg(threads),
        [&](Chunk& c, size_t lo, size_t hi) {
            c.dropMade();
            c.letters.clear();
            c.made.resize(hi - lo);
            for (size_t i = lo; i < hi; ++i) {
                const uint64_t n = b.span(i);
                if (n > kMadeAhead)
                    continue;
                Chunk::Made& m = c.made[i - lo];
                m.str = PyUnicode_New(static_cast<Py_ssize_t>(n), 127);
                if (!m.str)
                    throw py::error_already_set();
                m.data = reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(m.str));
                m.room = static_cast<size_t>(n);
            }
        },
        [](size_t i, const char* p, size_t n, Chunk& c) {
            Chunk::Made& m = c.made[i % kChunk];  // chunks start at multiples of kChunk
            if (m.str) {
                // Never more letters than positions in the range.
                m.size = std::min(n, m.room);
                std::memcpy(m.data, p, m.size);
            } else {
                m.at = c.letters.size();
                m.size = n;
                c.letters.append(p, n);
            }
        },
        [&](Chunk& c, size_t lo) {
            for (size_t k = 0; k < c.made.size(); ++k) {
                Chunk::Made& m = c.made[k];
                PyObject* str = m.str;
                if (str) {
                    m.str = nullptr;
                    if (m.size != m.room &&
                        PyUnicode_Resize(&str, static_cast<Py_ssize_t>(m.size)) < 0) {
                        Py_XDECREF(str);
                        throw py::error_already_set();
                    }
                } else {
                    str = asciiStr(c.letters.data() + m.at, m.size).release().ptr();
                }
                PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(lo + k), str);
            }
        });
    return out;
}

py::array_t<uint8_t> fetchArray(Database& db, const py::handle& names, const py::handle& from,
                                const py::handle& to, const std::string& fill, bool gap,
                                std::optional<unsigned> threads) {
    db.db();
    const Batch b = batchArgs(names, from, to);
    if (fill.size() != 1)
        raise(PyExc_ValueError, "fill must be one character");
    const size_t count = b.from.size();
    size_t width = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t w = static_cast<size_t>(b.span(i));
        if (i == 0)
            width = w;
        else if (w != width)
            raise(PyExc_ValueError, "the windows must all be of one width");
    }
    // Each row written whole by the thread that reads it: the array's pages
    // are first touched on the reading threads.
    py::array_t<uint8_t> out({count, width});
    uint8_t* base = out.mutable_data();
    const unsigned char pad = static_cast<unsigned char>(fill[0]);
    db.fetchMany(
        b, gap, threadsArg(threads), [](Chunk&, size_t, size_t) {},
        [&](size_t i, const char* p, size_t size, Chunk&) {
            // A window cut by the end of its sequence holds the fill there
            // (on the reverse strand, at its start: the letters are its
            // last ones).
            uint8_t* row = base + i * width;
            const size_t n = std::min(size, width);
            const bool reverse = b.from[i] > b.to[i];
            std::memcpy(row + (reverse ? width - n : 0), p, n);
            std::memset(row + (reverse ? 0 : n), pad, width - n);
        },
        [](Chunk&, size_t) {});
    return out;
}

// ---------------------------------------------------------------------------
// The runs of the programs
// ---------------------------------------------------------------------------

// Output handed to a Python object's write(), as str or bytes as the object
// takes; a Python failure is kept and raised when the run ends.
class PyWriter : public std::streambuf {
public:
    explicit PyWriter(const py::object& file)
        : write_(file.attr("write")),
          text_(py::isinstance(file, py::module_::import("io").attr("TextIOBase"))) {}
    std::optional<py::error_already_set> failure;

protected:
    std::streamsize xsputn(const char* p, std::streamsize n) override {
        if (failure)
            return 0;
        try {
            if (text_)
                write_(asciiOrLatin1(p, static_cast<size_t>(n)));
            else
                write_(py::bytes(p, static_cast<size_t>(n)));
        } catch (py::error_already_set& e) {
            failure.emplace(std::move(e));
            return 0;
        }
        return n;
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

private:
    // Names and headers may hold any byte: a byte is a character, as
    // Latin-1 reads it.
    static py::object asciiOrLatin1(const char* p, size_t n) {
        PyObject* o = PyUnicode_DecodeLatin1(p, static_cast<Py_ssize_t>(n), nullptr);
        if (!o)
            throw py::error_already_set();
        return py::reinterpret_steal<py::object>(o);
    }

    py::object write_;
    bool text_;
};

// Where a run writes: a string returned at the end, or a Python file.
class RunOutput {
public:
    explicit RunOutput(const py::object& file, size_t capacity)
        : writer_(file.is_none() ? nullptr : new PyWriter(file)),
          out_(writer_ ? static_cast<std::streambuf*>(writer_.get()) : &text_, capacity) {}
    blockio::Output& out() { return out_; }
    bool toPython() const { return writer_ != nullptr; }
    // After the run: raises the writer's failure, or a failed write.
    void finish(const char* what) {
        const bool ok = out_.flush();
        if (writer_ && writer_->failure)
            throw std::move(*writer_->failure);
        if (!ok)
            raise(errorType, std::string(what) + ": cannot write the output");
    }
    py::object text() {
        const std::string s = text_.str();
        PyObject* o = PyUnicode_DecodeLatin1(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr);
        if (!o)
            throw py::error_already_set();
        return py::reinterpret_steal<py::object>(o);
    }

private:
    std::unique_ptr<PyWriter> writer_;
    std::stringbuf text_;
    blockio::Output out_;
};

// An input file opened for a run (blockio::FdCloser closes it).
int openInput(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        raise(errorType, "Failed to open '" + path + "' for reading: " + std::strerror(errno));
    return fd;
}

// A map row given as fields: joined by tabs, which every map kind reads.
std::string mapText(const py::handle& rows) {
    std::string text;
    for (const py::handle row : py::iter(rows)) {
        if (py::isinstance<py::str>(row)) {
            text += py::str(row).cast<std::string>();
        } else {
            bool first = true;
            for (const py::handle field : py::iter(row)) {
                if (!first)
                    text += '\t';
                first = false;
                text += py::str(field).cast<std::string>();
            }
        }
        text += '\n';
    }
    return text;
}

// The forms of extract's output and map that the command line's newer flags
// choose.
struct ExtractForms {
    bool tab = false;         // -tab
    int width = 0;            // -n; 0: the default
    bool regions = false;     // -R: the map is a region list
    std::string indexPath;    // -idx
};

extraction::Settings extractSettings(std::optional<long> xl, std::optional<long> xr,
                                     std::optional<std::pair<long, long>> fl,
                                     std::optional<std::pair<long, long>> fr, int cat,
                                     const std::string& naming, bool complement, bool gap,
                                     bool bed, bool fasta, const ExtractForms& forms) {
    using extraction::JoinMode;
    using extraction::NamingMode;
    extraction::Settings s;
    // -x takes the place of -f on the same side, as on the command line.
    auto side = [](const std::optional<long>& x, const std::optional<std::pair<long, long>>& f,
                   long& dist, long& len) {
        if (x) {
            dist = 1;
            len = *x;
        } else if (f) {
            dist = f->first;
            len = f->second;
        }
    };
    side(xl, fl, s.leftDist, s.leftLen);
    side(xr, fr, s.rightDist, s.rightLen);
    static const JoinMode joins[] = {JoinMode::kFlanksApart, JoinMode::kAllApart,
                                     JoinMode::kFlanksJoined, JoinMode::kAllJoined};
    if (cat < 0 || cat > 3)
        raise(PyExc_ValueError, "cat must be 0, 1, 2 or 3");
    s.join = joins[cat];
    if (naming.empty())
        s.naming = NamingMode::kNone;
    else if (naming == "u")
        s.naming = NamingMode::kUnique;
    else if (naming == "i1")
        s.naming = NamingMode::kPosition;
    else if (naming == "i2")
        s.naming = NamingMode::kPositionMatch;
    else if (naming == "ir")
        s.naming = NamingMode::kRegion;
    else
        raise(PyExc_ValueError, "naming must be None, 'u', 'i1', 'i2' or 'ir'");
    if (bed && forms.regions)
        raise(PyExc_ValueError, "bed does not apply to regions (a region list)");
    s.complement = complement;
    s.gap = gap;
    s.bed = bed;
    s.fasta = fasta;
    s.tab = forms.tab;
    s.lineWidth = text::lineWidthOf(forms.width);
    s.regionList = forms.regions;
    s.indexPath = forms.indexPath;
    return s;
}

py::object extractRun(const py::object& map, const py::object& db, const py::object& output,
                      std::optional<long> xl, std::optional<long> xr,
                      std::optional<std::pair<long, long>> fl,
                      std::optional<std::pair<long, long>> fr, int cat,
                      std::optional<std::string> naming, bool complement, bool gap, bool bed,
                      bool fasta, bool tab, int width, bool regions,
                      std::optional<std::string> indexPath) {
    const ExtractForms forms{tab, width, regions, indexPath.value_or("")};
    extraction::Settings settings = extractSettings(xl, xr, fl, fr, cat, naming.value_or(""),
                                                    complement, gap, bed, fasta, forms);
    const std::string dbName =
        py::isinstance<Database>(db) ? db.cast<Database&>().path() : pathOf(db);

    // The map: a file (gzip of any kind inflated on the way), or rows.
    std::optional<blockio::FdCloser> file;
    std::unique_ptr<blockio::Source> raw;
    std::string mapName = "rows";
    std::string rows;  // the rows' text, which the source reads
    const bool isPath = py::isinstance<py::str>(map) || py::isinstance<py::bytes>(map) ||
                        py::hasattr(map, "__fspath__");
    if (isPath) {
        mapName = pathOf(map);
        const int fd = openInput(mapName);
        file.emplace(fd);
        raw = std::make_unique<blockio::FdSource>(fd);
    } else {
        rows = mapText(map);
        raw = std::make_unique<blockio::TextSource>(rows);
    }
    settings.mapName = mapName;
    gzstream::Options inflating;
    inflating.readSize = extraction::kMapBlockSize;
    gzstream::Decoder decoded(*raw, inflating);
    blockio::Input in(decoded, extraction::kMapBlockSize);
    RunOutput out(output, blockio::kExtractBlockSize);

    long written = 0;
    std::string failure;
    {
        StderrCapture messages;
        // A run that writes to Python needs the interpreter throughout.
        std::optional<py::gil_scoped_release> released;
        if (!out.toPython())
            released.emplace();
        try {
            written = extraction::run(settings, in, dbName, out.out());
        } catch (const badfilename_exception& e) {
            failure = messages.take();
            if (failure.empty())
                failure = std::string("cannot open the database '") + e.what() + "'";
        } catch (const std::exception& e) {
            failure = messages.take();
            failure += (failure.empty() ? "" : "\n") + std::string(e.what());
        }
        if (!failure.empty()) {
            released.reset();
            raise(errorType, failure);
        }
    }
    out.finish("extract");
    if (const char* fault = decoded.fault())
        raise(errorType, "map '" + mapName + "': " + fault);
    if (out.toPython())
        return py::int_(written);
    return out.text();
}

py::object recastRun(const py::object& input, const py::object& output, int width, bool upper,
                     bool oneLine, bool noN) {
    recast::Settings settings;
    settings.lineLen = width;
    settings.toUpper = upper;
    settings.oneLine = oneLine;
    settings.noN = noN;
    const std::string name = pathOf(input);
    const int fd = openInput(name);
    blockio::FdCloser file(fd);
    blockio::FdSource raw(fd);
    gzstream::Decoder decoded(raw);
    blockio::Input in(decoded, blockio::kConverterBlockSize);
    RunOutput out(output, blockio::kConverterBlockSize);

    char* text = nullptr;
    size_t size = 0;
    std::unique_ptr<FILE, int (*)(FILE*)> messages(open_memstream(&text, &size), std::fclose);
    if (!messages)
        throw std::bad_alloc();
    int status;
    {
        std::optional<py::gil_scoped_release> released;
        if (!out.toPython())
            released.emplace();
        status = recast::convert(settings, in, out.out(), name, messages.get());
    }
    messages.reset();  // text and size are final now
    std::string said(text ? text : "", size);
    std::free(text);
    if (status != recast::kExitOk) {
        while (!said.empty() && said.back() == '\n')
            said.pop_back();
        raise(errorType, said.empty() ? "seqrecast: status " + std::to_string(status) : said);
    }
    out.finish("seqrecast");
    if (!said.empty())
        std::fwrite(said.data(), 1, said.size(), stderr);
    return out.toPython() ? py::object(py::none()) : out.text();
}

// ---------------------------------------------------------------------------
// A sequence of the database, sliced as Python sequences are
// ---------------------------------------------------------------------------

struct Record {
    py::object owner;  // the Database, kept alive
    std::string name;
    int64_t length = -1;

    Database& db() { return owner.cast<Database&>(); }
    int64_t len() {
        if (length < 0)
            length = db().length(py::str(name));
        return length;
    }
    // 0-based, half-open, as a Python slice; step 1 only.
    py::object slice(const py::slice& s) {
        PyObject* start = PyObject_GetAttrString(s.ptr(), "start");
        PyObject* stop = PyObject_GetAttrString(s.ptr(), "stop");
        PyObject* step = PyObject_GetAttrString(s.ptr(), "step");
        py::object a = py::reinterpret_steal<py::object>(start);
        py::object z = py::reinterpret_steal<py::object>(stop);
        py::object st = py::reinterpret_steal<py::object>(step);
        if (!st.is_none() && st.cast<long>() != 1)
            raise(PyExc_ValueError, "only a step of 1 is supported; fetch(to, from) gives the "
                                    "reverse complement");
        auto index = [this](const py::object& v, int64_t none) {
            if (v.is_none())
                return none < 0 ? len() : none;
            int64_t i = v.cast<int64_t>();
            if (i < 0)
                i = std::max<int64_t>(0, len() + i);
            return i;
        };
        const int64_t from = index(a, 0), to = index(z, -1);
        if (to <= from)
            return py::str("");
        return db().fetch(py::str(name), static_cast<long>(from + 1), static_cast<long>(to), false);
    }
    py::object item(int64_t i) {
        if (i < 0)
            i += len();
        if (i < 0 || (length >= 0 && i >= length))
            raise(PyExc_IndexError, "sequence index out of range");
        py::object c = db().fetch(py::str(name), static_cast<long>(i + 1), static_cast<long>(i + 1),
                                  false);
        if (py::len(c) == 0)
            raise(PyExc_IndexError, "sequence index out of range");
        return c;
    }
};

}  // namespace

PYBIND11_MODULE(seqtools, m) {
    pthread_atfork(nullptr, nullptr, [] { forkCount.fetch_add(1, std::memory_order_relaxed); });
    m.doc() = "Indexed FASTA/IG sequence databases (plain or bgzip), and the runs of extract "
              "and seqrecast.";
    errorType = PyErr_NewException("seqtools.Error", PyExc_RuntimeError, nullptr);
    m.attr("Error") = py::handle(errorType);
    const py::tuple bases = py::make_tuple(py::handle(errorType), py::handle(PyExc_KeyError));
    unknownNameType = PyErr_NewException("seqtools.UnknownName", bases.ptr(), nullptr);
    m.attr("UnknownName") = py::handle(unknownNameType);

    py::class_<Database>(m, "Database", R"(A sequence database: a FASTA or IG file, plain or
compressed with bgzip, or an index file naming several. Its index (<db>.idx)
is used while fresh, built lazily as names are looked up, and written when
the database is closed, as extract does.)")
        .def(py::init<py::object>(), py::arg("path"))
        .def_property_readonly("path", &Database::path)
        .def("fetch", &Database::fetch, py::arg("name"), py::arg("start"), py::arg("end"),
             py::arg("gap") = false,
             "Positions start..end (1-based, inclusive) of a sequence; start > end gives the "
             "reverse complement of end..start. A range past the end is cut there.")
        .def("length", &Database::length, py::arg("name"))
        .def("names", &Database::names, "Every name, in file order (the file is searched to "
                                        "its end first).")
        .def("keys", &Database::names)
        .def(
            "fetch_many",
            [](Database& db, const py::object& names, const py::object& starts,
               const py::object& ends, bool gap, std::optional<unsigned> threads) {
                return fetchList(db, names, starts, ends, gap, threads);
            },
            py::arg("names"), py::arg("starts"), py::arg("ends"), py::arg("gap") = false,
            py::arg("threads") = py::none(),
            "fetch() over many regions (lists or NumPy arrays; one name for all, or one each); "
            "a list of str. The reading runs without the interpreter lock, on `threads` threads "
            "(default: 2 when the machine has a second core).")
        .def(
            "fetch_array",
            [](Database& db, const py::object& names, const py::object& starts,
               const py::object& ends, const std::string& fill, bool gap,
               std::optional<unsigned> threads) {
                return fetchArray(db, names, starts, ends, fill, gap, threads);
            },
            py::arg("names"), py::arg("starts"), py::arg("ends"), py::arg("fill") = "N",
            py::arg("gap") = false, py::arg("threads") = py::none(),
            "fetch_many() into a NumPy uint8 array (regions x width) of windows of one width; "
            "positions past a sequence's end hold the fill letter.")
        .def("close", &Database::close, "Writes the index when it gained entries.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Database& db, py::args) { db.close(); })
        .def("__contains__", &Database::contains)
        .def("__len__", [](Database& db) { return db.names().size(); })
        .def("__iter__", [](Database& db) { return py::iter(py::cast(db.names())); })
        .def("__getitem__", [](py::object self, const py::str& name) {
            if (!self.cast<Database&>().contains(name))
                raiseUnknown(name.cast<std::string>(), name.cast<std::string>() + " not found");
            return Record{self, name.cast<std::string>()};
        });

    py::class_<Record>(m, "Record", "One sequence: len(), and 0-based half-open slices.")
        .def_property_readonly("name", [](const Record& r) { return r.name; })
        .def("__len__", &Record::len)
        .def("__getitem__", &Record::slice)
        .def("__getitem__", &Record::item)
        .def("__str__", [](Record& r) { return r.slice(py::slice(py::none(), py::none(), py::none())); })
        .def("fetch",
             [](Record& r, long start, long end) {
                 return r.db().fetch(py::str(r.name), start, end, false);
             },
             py::arg("start"), py::arg("end"));

    m.def("extract", &extractRun, py::arg("map"), py::arg("db"), py::kw_only(),
          py::arg("output") = py::none(), py::arg("xl") = py::none(), py::arg("xr") = py::none(),
          py::arg("fl") = py::none(), py::arg("fr") = py::none(), py::arg("cat") = 3,
          py::arg("naming") = py::none(), py::arg("complement") = false, py::arg("gap") = false,
          py::arg("bed") = false, py::arg("fasta") = false, py::arg("tab") = false,
          py::arg("width") = 0, py::arg("regions") = false, py::arg("index") = py::none(),
          R"(The run of extract: map is a file (gzip allowed) or rows (strings, or
sequences of fields); db a path or a Database. Flags: xl/xr (-xl/-xr),
fl/fr=(distance, length) (-fl/-fr), cat (-cat0..3), naming 'u', 'i1', 'i2'
or 'ir' (region names), complement (-c), gap, bed, fasta (-fa), tab (-tab),
width (-n), regions (-R: the map is a region list, e.g. ["chr1:1-100",
"chr2"]), index (-idx: where the name index is kept). Returns the records'
text, or writes it to output (a file object) and returns the number of
sequences.)");
    m.def("recast", &recastRun, py::arg("input"), py::kw_only(), py::arg("output") = py::none(),
          py::arg("width") = static_cast<int>(text::kDefaultLineWidth), py::arg("upper") = false,
          py::arg("one_line") = false, py::arg("no_n") = false,
          R"(The run of seqrecast over a file (gzip allowed): width (-n), upper (-uc),
one_line (-ol), no_n (-unseq). Returns the FASTA text, or writes it to output.)");
}
