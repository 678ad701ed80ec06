/*
 * Runs programs as child processes and gives tests what they compare with: scratch directories,
 * file contents, deflated data and expected sequence pieces. run() forks, sets up descriptors,
 * identity and limits in the child, then feeds input and gathers output in one poll loop until
 * both output pipes close. Two ways of giving up root exist: UnprivilegedScope switches the
 * effective ids of the calling process and restores them, while dropRoot() is final and so is
 * called only in forked children. StderrCapture swaps descriptor 2 for a temporary file, which
 * needs the error streams flushed around each swap and before each read.
 */
#include "testutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace testutil {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/seqtest.XXXXXX";
    // mkdtemp() writes the chosen name over the X's, so it needs a writable copy that ends in a
    // null byte.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The quotes keep a path with spaces one shell word. A failed removal is reported, not thrown,
    // since an exception leaving a destructor would end the process.
    std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

// A file that cannot be opened gives an empty string, the same as an empty file; fileExists()
// tells them apart.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) {
    // stat() follows links, so a directory counts as existing and a dangling symbolic link does
    // not.
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The sign and size of windowBits pick the wrapping, as zlib defines it: 15 gives a zlib stream,
// 15 + 16 = 31 a gzip member, -15 raw deflate data.
std::string deflated(const std::string& text, int windowBits, int level) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The bound is the most the whole input can take once compressed, so a single deflate() call
    // with Z_FINISH can complete.
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    // Cuts the unused tail of the bound. The stream is released before the result is checked, so
    // the throw below leaves nothing allocated.
    out.resize(z.total_out);
    deflateEnd(&z);
    if (r != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

// A directory that cannot be opened gives an empty list, just as an empty directory does.
std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return names;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    ::closedir(d);
    // readdir() promises no order; sorting makes the result comparable with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string levelName(simd::Level level) {
    switch (level) {
        case simd::kScalar:
            return "Scalar";
        case simd::kSse2:
            return "Sse2";
        case simd::kAvx2:
            return "Avx2";
    }
    return "Unknown";
}

std::string dataFile(const std::string& name) { return std::string(TEST_DATA_DIR) + "/" + name; }

// Maps each path relative to dir to its kind, with the content of a file or the target of a link.
// Two equal snapshots mean the same names, kinds and contents; modes, owners and times are not
// recorded.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().lexically_relative(dir).string();
        // The link itself is examined, not its target, so a link to a directory is recorded as a
        // link and a dangling one is no error.
        const fs::file_status st = e.symlink_status();
        if (fs::is_symlink(st)) {
            entries[name] = "link:" + fs::read_symlink(e.path()).string();
        } else if (fs::is_regular_file(st)) {
            entries[name] = "file:" + readFile(e.path().string());
        } else {
            entries[name] = fs::is_directory(st) ? "dir" : "other";
        }
    }
    return entries;
}

// ---------------------------------------------------------------------------
// Permission tests as root
// ---------------------------------------------------------------------------

bool runningAsRoot() { return ::geteuid() == 0; }

// Without root this does nothing. The path must be a directory, because the iterator throws on a
// plain file.
void handOver(const std::string& path) {
    if (!runningAsRoot()) return;
    namespace fs = std::filesystem;
    auto give = [](const fs::path& p) {
        // lchown() changes a link itself and leaves the file it points to alone.
        if (::lchown(p.c_str(), kUnprivilegedId, kUnprivilegedId) != 0)
            throw std::runtime_error("cannot hand " + p.string() + " over: " + std::strerror(errno));
    };
    give(path);
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(path)) give(e.path());
}

// Only the effective ids change. The saved user id stays root's, which is what lets restore()
// switch back. Without root, active_ keeps its initial value and the ids stay as they are.
UnprivilegedScope::UnprivilegedScope() {
    if (!runningAsRoot()) return;
    gid_ = ::getegid();
    const int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0 && ::getgroups(n, groups.data()) != n) throw std::runtime_error("getgroups failed");
    groups_.assign(groups.begin(), groups.end());
    // Set before the first change, so that restore() also undoes a switch that failed halfway.
    active_ = true;
    // The group first: once the user is no longer root, it cannot be changed.
    if (::setgroups(0, nullptr) != 0 || ::setegid(kUnprivilegedId) != 0 ||
        ::seteuid(kUnprivilegedId) != 0) {
        // The message is taken first, as the calls in restore() may overwrite errno. restore()
        // must be called here because the destructor does not run when a constructor throws.
        const std::string why = std::strerror(errno);
        restore();
        throw std::runtime_error("cannot act as user " + std::to_string(kUnprivilegedId) + ": " +
                                 why);
    }
}

UnprivilegedScope::~UnprivilegedScope() { restore(); }

void UnprivilegedScope::restore() noexcept {
    if (!active_) return;
    // Cleared first, so a second call does nothing.
    active_ = false;
    const std::vector<gid_t> groups(groups_.begin(), groups_.end());
    // The user first: only root may set the groups back.
    if (::seteuid(0) != 0 || ::setegid(gid_) != 0 ||
        ::setgroups(groups.size(), groups.empty() ? nullptr : groups.data()) != 0) {
        std::perror("cannot return to root after an unprivileged scope");
        std::abort();  // the rest of the run would test the wrong thing
    }
}

namespace {

// The -1 marks a stream as finished for the poll loop in run() and makes closing it again
// harmless.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Gives up root for good: the rest of the process runs as the unprivileged
// user.
bool dropRoot() {
    // The user id goes last, since the two calls before it need root. Called by root, setuid()
    // sets the real, effective and saved ids together, so there is no way back.
    return ::setgroups(0, nullptr) == 0 && ::setgid(kUnprivilegedId) == 0 &&
           ::setuid(kUnprivilegedId) == 0;
}

// Exit status of a child, or 128 + signal number.
int waitStatus(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit with 3 gives 3; a child killed by SIGKILL, signal 9, gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Status of a child that ran `body`.
int inChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // _exit() skips exit handlers and static destructors, so the child neither writes the parent's
    // buffered output a second time nor deletes the directory of ReachableCopies.
    if (pid == 0) _exit(body());
    return waitStatus(pid);
}

// Copies of programs the unprivileged user could not reach where they were
// built, in a world-readable directory removed at the end of the process.
class ReachableCopies {
public:
    ~ReachableCopies() {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // A path under which the unprivileged user can execute `program`.
    const std::string& pathFor(const std::string& program) {
        auto it = paths_.find(program);
        if (it != paths_.end()) return it->second;
        std::string path = program;
        // The test needs a child because dropRoot() cannot be undone in this process. access()
        // checks the real ids, which dropRoot() has changed too.
        const int reach = inChild([&] {
            return dropRoot() && ::access(program.c_str(), X_OK) == 0 ? 0 : 1;
        });
        if (reach != 0) {
            namespace fs = std::filesystem;
            if (dir_.empty()) {
                std::string tmpl = "/tmp/seqtest-bin.XXXXXX";
                if (!mkdtemp(&tmpl[0])) throw std::runtime_error("mkdtemp failed");
                dir_ = tmpl;
                // mkdtemp() creates the directory for its owner alone; others need to enter it to
                // reach the copies.
                fs::permissions(dir_, fs::perms(0755));
            }
            // The number keeps programs with the same file name apart: with two programs already
            // in the map, the next copy of "tool" is named "2-tool".
            path = dir_ + "/" + std::to_string(paths_.size()) + "-" +
                   fs::path(program).filename().string();
            fs::copy_file(program, path);
            fs::permissions(path, fs::perms(0755));
        }
        // A program reachable as it stands is stored under its own path, so each is probed once.
        // References into a std::map stay valid as it grows.
        return paths_.emplace(program, path).first->second;
    }

private:
    std::string dir_;
    std::map<std::string, std::string> paths_;
};

// In the child after fork(): reports on the captured standard error, which
// is still the pipe, and ends the child.
[[noreturn]] void childFails(int errFd, const std::string& what) {
    const std::string msg = "testutil::run: " + what + ": " + std::strerror(errno) + "\n";
    if (::write(errFd, msg.data(), msg.size()) < 0) {
    }
    // A failed set-up thus reaches the caller of run() as status 125, with the message in the
    // captured error text.
    _exit(125);
}

// Opens path on descriptor fd in the child.
void redirect(int fd, const std::string& path, int flags, int errFd) {
    const int got = ::open(path.c_str(), flags, 0666);
    if (got < 0) childFails(errFd, "cannot open " + path);
    // If fd was free, open() may return that very number; closing it after the copy would then
    // undo the redirection.
    if (got != fd) {
        ::dup2(got, fd);
        ::close(got);
    }
}

}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::string& input, const std::string& cwd) {
    RunOptions options;
    options.input = input;
    options.cwd = cwd;
    return run(program, args, options);
}

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
    if (program.empty()) throw std::runtime_error("program was not built");
    // A caller that is not root already runs unprivileged, so the program starts from its own
    // path.
    const bool drop = options.unprivileged && runningAsRoot();
    static ReachableCopies copies;
    const std::string execPath = drop ? copies.pathFor(program) : program;
    const std::string& input = options.input;
    // The setting covers the whole process and stays after run() returns. Ignored signals remain
    // ignored across exec, so the started program inherits it as well.
    std::signal(SIGPIPE, SIG_IGN);  // a child may exit before reading all its input
    int inPipe[2], outPipe[2], errPipe[2];
    if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe failed");

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Messages about the set-up go to the captured standard error.
        const int errFd = ::dup(errPipe[1]);
        // Entered before root is dropped, so the directory need not be open to the unprivileged
        // user. Relative paths for the redirections and the program are resolved from here.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            childFails(errFd, "cannot enter " + options.cwd);
        if (drop && !dropRoot()) childFails(errFd, "cannot become the unprivileged user");
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The child must not keep inPipe[1]: while it held a write end of its own input, it would
        // never see the end of that input.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) ::close(fd);
        // Files are opened after the drop, so the unprivileged user's permissions decide. They
        // replace the pipe ends put in place above; with appendOutputTo the captured output stays
        // empty.
        if (!options.inputFile.empty()) redirect(0, options.inputFile, O_RDONLY, errFd);
        if (!options.appendOutputTo.empty())
            redirect(1, options.appendOutputTo, O_WRONLY | O_APPEND | O_CREAT, errFd);
        // Closing comes after the redirections, so closeOutput wins over appendOutputTo.
        if (options.closeOutput) ::close(1);
        if (options.closeError) ::close(2);
        // Set after the fork, so it binds the child and not the test process; the limit carries
        // over exec.
        if (options.addressSpaceLimit > 0) {
            const rlimit limit = {options.addressSpaceLimit, options.addressSpaceLimit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) childFails(errFd, "cannot limit the memory");
        }
        std::vector<char*> argv;
        // The program sees its original path as argv[0], even when a copy is executed.
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::fcntl(errFd, F_SETFD, FD_CLOEXEC);
        // Returns only on failure. On success errFd closes by itself, so no extra copy holds the
        // error pipe open while the parent waits for its end.
        execv(execPath.c_str(), argv.data());
        childFails(errFd, "cannot execute " + execPath);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    int inFd = inPipe[1], outFd = outPipe[0], errFd = errPipe[0];
    // A blocking write could stall the parent on a full pipe while the child waits for its own
    // output to be read, and neither would go on.
    fcntl(inFd, F_SETFL, O_NONBLOCK);

    RunResult r;
    size_t written = 0;
    // Closing at once gives the child an immediate end of input.
    if (input.empty()) closeFd(inFd);
    char buf[65536];
    // The end of both outputs stops the loop, not the exit of the child: a process it leaves
    // behind with these descriptors open keeps run() waiting.
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // Hang-up and error events count too; the read or write that follows then reports the
            // end and closes the descriptor.
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd) {
                ssize_t w = ::write(inFd, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // A child that stops reading early is no failure: the rest of the input is
                // dropped, and output is still gathered. EAGAIN only means the pipe is full for
                // now.
                if (w < 0 && errno != EAGAIN) closeFd(inFd);
                if (written == input.size()) closeFd(inFd);
            } else {
                // A reference, so that closeFd() sets outFd or errFd itself to -1 and the loop can
                // end.
                int& fd = fds[i].fd == outFd ? outFd : errFd;
                std::string& dst = fds[i].fd == outFd ? r.out : r.err;
                ssize_t got = ::read(fd, buf, sizeof buf);
                if (got > 0) dst.append(buf, static_cast<size_t>(got));
                else if (got == 0 || errno != EINTR) closeFd(fd);
            }
        }
    }
    closeFd(inFd);
    // Waiting comes after the pipes are drained; the other way round, a child blocked on a full
    // pipe would never exit.
    r.status = waitStatus(pid);
    return r;
}

// Case is kept and characters outside the table stay as they are: "AACGn" is reversed to "nGCAA"
// and becomes "nCGTT".
std::string reverseComplement(const std::string& s) {
    static const std::string from = "ACGTacgt", to = "TGCAtgca";
    std::string r(s.rbegin(), s.rend());
    for (char& c : r) {
        const size_t k = from.find(c);
        if (k != std::string::npos)
            c = to[k];
    }
    return r;
}

}  // namespace testutil

// ---------------------------------------------------------------------------
// Standard error of in-process code
// ---------------------------------------------------------------------------

#include <iostream>

namespace testutil {

namespace {

// What the streams on descriptor 2 still hold goes out before it changes.
void flushErrorStreams() {
    std::fflush(stderr);
    std::cerr.flush();
    std::clog.flush();
}

}  // namespace

StderrCapture::StderrCapture() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/seqtest-err.XXXXXX";
    const int fd = ::mkstemp(&tmpl[0]);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    path_ = tmpl;
    // Text buffered before the capture belongs to the old stream and must leave before descriptor
    // 2 changes.
    flushErrorStreams();
    saved_ = ::dup(2);
    if (saved_ < 0 || ::dup2(fd, 2) < 0) {
        ::close(fd);
        // The destructor does not run after a throw here, so the descriptors and the file are
        // released by hand.
        if (saved_ >= 0) ::close(saved_);
        ::unlink(path_.c_str());
        throw std::runtime_error("cannot redirect the standard error stream");
    }
    ::close(fd);
}

StderrCapture::~StderrCapture() {
    // Flushed while descriptor 2 is still the temporary file, so captured text does not spill into
    // the restored stream.
    flushErrorStreams();
    ::dup2(saved_, 2);
    ::close(saved_);
    ::unlink(path_.c_str());
}

// Gives everything since the capture began. The file is opened anew by name, so reading does not
// move the writing position and may be repeated.
std::string StderrCapture::text() const {
    flushErrorStreams();
    return readFile(path_);
}

}  // namespace testutil

// ---------------------------------------------------------------------------
// Reading sequence text back
// ---------------------------------------------------------------------------

namespace testutil {

namespace {

std::string firstWordOf(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    const size_t e = s.find_first_of(" \t", b);
    return s.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

}  // namespace

// A record starts with a '>' line, or with ';' lines followed by a name line. Offsets count bytes
// in text: for ";c\nseq1 x\nACGT\n", headerAt is 0, name is "seq1", dataAt is 3 + 7 = 10 and
// letters is "ACGT".
std::vector<SeqRecord> readRecords(const std::string& text) {
    std::vector<SeqRecord> recs;
    bool inComment = false;  // ';' lines seen, the name line comes next
    size_t p = 0;
    while (p < text.size()) {
        const size_t at = p;
        size_t e = text.find('\n', p);
        if (e == std::string::npos)
            e = text.size();
        const std::string line = text.substr(p, e - p);
        // After a last line without a line feed this is one past the end, hence the std::min
        // wherever dataAt is set.
        p = e + 1;
        long a = 0, b = 0;
        if (!line.empty() && line[0] == ';') {
            // Consecutive ';' lines share one record, and headerAt stays at the first of them.
            if (!inComment) {
                recs.emplace_back();
                recs.back().headerAt = at;
            }
            inComment = true;
            if (std::sscanf(line.c_str(), "; FRAGMENT %ld -> %ld", &a, &b) == 2) {
                recs.back().from = a;
                recs.back().to = b;
            }
        } else if (!line.empty() && line[0] == '>') {
            // A '>' line right after ';' lines names the record they opened instead of starting
            // another.
            if (!inComment) {
                recs.emplace_back();
                recs.back().headerAt = at;
            }
            inComment = false;
            SeqRecord& r = recs.back();
            r.nameLine = line.substr(1);
            r.name = firstWordOf(r.nameLine);
            r.dataAt = std::min(p, text.size());
            // Skips the name, so the range must follow it directly: "s1 FRAGMENT 3 -> 9" is
            // scanned from offset 2 and gives 3 and 9. An empty name leaves the offset at 0.
            const size_t rest = r.nameLine.find(r.name) + r.name.size();
            if (std::sscanf(r.nameLine.c_str() + rest, " FRAGMENT %ld -> %ld", &a, &b) == 2) {
                r.from = a;
                r.to = b;
            }
        } else if (inComment) {
            // Whatever follows the ';' lines is the name, even an empty line.
            inComment = false;
            SeqRecord& r = recs.back();
            r.nameLine = line;
            r.name = firstWordOf(line);
            r.dataAt = std::min(p, text.size());
        } else {
            // Anything before the first header, even a blank line, opens a record marked as not
            // headed.
            if (recs.empty()) {
                recs.emplace_back();
                recs.back().headed = false;
            }
            recs.back().letters += line;
        }
    }
    return recs;
}

}  // namespace testutil

// ---------------------------------------------------------------------------
// What a range of a stored sequence should give
// ---------------------------------------------------------------------------

namespace testutil {

// Positions count from 1, and a > b asks for the reverse complement. From "ACGT", 2 to 4 gives
// "CGT", while 4 to 2 gives "ACG" with from 4 and to 2.
ExpectedPiece expectedPiece(const std::string& data, long a, long b, bool gap) {
    a = std::max(a, 1L);
    b = std::max(b, 1L);
    const long lo = std::min(a, b), hi = std::max(a, b);
    ExpectedPiece p;
    // The start is an index into data, but the length counts kept characters only: "AC-GT" from 2
    // to 4 gives "CGT" without gap and "C-G" with it.
    for (size_t i = static_cast<size_t>(lo - 1);
         i < data.size() && static_cast<long>(p.letters.size()) < hi - lo + 1; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (gap ? (c > 32 && c < 127) : letter)
            p.letters += static_cast<char>(c);
    }
    // The end follows from what was found: 3 to 10 in "ACGT" yields "GT" and 3 + 2 - 1 = 4. With
    // nothing found it is lo - 1.
    const long last = lo + static_cast<long>(p.letters.size()) - 1;
    if (a <= b) {
        p.from = lo;
        p.to = last;
    } else {
        p.from = last;
        p.to = lo;
        p.letters = reverseComplement(p.letters);
    }
    return p;
}

std::string toolPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "/usr/bin:/bin";
    // The <= lets a trailing colon count as a last, empty entry: for "/bin:" the second round
    // starts at 5, the length.
    for (size_t at = 0; at <= dirs.size();) {
        size_t colon = dirs.find(':', at);
        if (colon == std::string::npos)
            colon = dirs.size();
        // An empty PATH entry means the current directory, as in the shell.
        const std::string dir = colon > at ? dirs.substr(at, colon - at) : ".";
        const std::string candidate = dir + "/" + tool;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = colon + 1;
    }
    // Not found. run() throws when given this empty name.
    return std::string();
}

}  // namespace testutil
