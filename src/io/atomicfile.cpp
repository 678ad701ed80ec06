/*
 * Replaces a target through a temporary in the same directory: leftovers of dead processes are
 * swept, the temporary is created exclusively, filled by the caller's callback, flushed, synced,
 * closed and renamed over the target. While it exists, a guard has signal handlers installed that
 * unlink it, and the path reaches them through one global pointer. That pointer and the name
 * counter are shared by the whole process.
 */
#include "io/atomicfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <ctime>
#include <string_view>
#include <vector>

namespace atomicfile {

namespace {

// The temporary being written, for the signal handler: a run stopped by a
// signal removes it instead of leaving it behind for ever.
const char* volatile gTmpFile = nullptr;

// The default action is restored before raising again, so the process still ends by the signal and
// its parent sees that.
extern "C" void removeTmpFileAndRaise(int sig) {
    if (const char* p = gTmpFile)
        ::unlink(p);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

class TmpFileGuard {
public:
    TmpFileGuard() {
        for (size_t i = 0; i < kSignals.size(); ++i) {
            struct sigaction sa {};
            sa.sa_handler = removeTmpFileAndRaise;
            sigemptyset(&sa.sa_mask);
            // The old action is fetched first: a signal the process was ignoring, as under nohup,
            // stays ignored, and the destructor leaves it alone.
            installed_[i] = ::sigaction(kSignals[i], nullptr, &old_[i]) == 0 &&
                            old_[i].sa_handler != SIG_IGN &&
                            ::sigaction(kSignals[i], &sa, nullptr) == 0;
        }
    }
    ~TmpFileGuard() {
        // Cleared before the old handlers return, while the string it points into is still alive.
        gTmpFile = nullptr;
        for (size_t i = 0; i < kSignals.size(); ++i) {
            if (installed_[i])
                ::sigaction(kSignals[i], &old_[i], nullptr);
        }
    }
    TmpFileGuard(const TmpFileGuard&) = delete;
    TmpFileGuard& operator=(const TmpFileGuard&) = delete;

    void track(const std::string& path) { gTmpFile = path.c_str(); }

private:
    static constexpr std::array<int, 4> kSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    std::array<struct sigaction, 4> old_{};
    std::array<bool, 4> installed_{};
};

// Temporaries are named prefix + "<pid>.<n>". Those of processes that no
// longer exist, and old enough not to be another host's write in progress,
// are removed.
void removeDeadTemporaries(const std::string& dirPart, const std::vector<std::string>& prefixes) {
    constexpr time_t kMinAge = 60;
    DIR* d = ::opendir(dirPart.empty() ? "." : dirPart.c_str());
    if (!d)
        return;
    const time_t now = ::time(nullptr);
    while (const dirent* ent = ::readdir(d)) {
        const std::string_view n(ent->d_name);
        for (const std::string& prefix : prefixes) {
            if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0)
                continue;
            // With prefix "a.idx.tmp.", the name "a.idx.tmp.4711.0" leaves "4711.0": pid 4711,
            // counter 0. A further suffix such as ".bak" fails the digit test.
            const std::string_view rest = n.substr(prefix.size());
            const size_t dot = rest.find('.');
            auto digits = [](std::string_view t) {
                // Eighteen digits at most keep std::stoll below from overflowing and throwing.
                return !t.empty() && t.size() <= 18 &&
                       std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
            };
            if (dot == std::string_view::npos || !digits(rest.substr(0, dot)) ||
                !digits(rest.substr(dot + 1)))
                continue;
            const long long pid = std::stoll(std::string(rest.substr(0, dot)));
            // Zero and negative numbers would make kill() address process groups. Signal 0 just
            // probes; a failure other than ESRCH, such as EPERM, means the process may exist, so
            // its file stays.
            if (pid <= 0 || pid > INT_MAX || pid == ::getpid() ||
                ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
                continue;
            const std::string path = dirPart + std::string(n);
            struct stat st;
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                now - st.st_mtime >= kMinAge)
                ::unlink(path.c_str());
        }
    }
    ::closedir(d);
}

}  // namespace

std::string replace(const std::string& target, int mode, const std::function<bool(FILE*)>& write,
                    const std::function<std::string()>& veto, int* createError) {
    if (createError)
        *createError = 0;
    // "out/a.idx" gives "out/" and "a.idx.tmp."; a bare name gives an empty directory part.
    // Staying in the target's directory lets rename() replace it in one step.
    const size_t slash = target.rfind('/');
    const std::string dirPart =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string longPrefix = target.substr(dirPart.size()) + ".tmp.";
    // For a target whose name leaves no room for the suffix.
    const std::string shortPrefix = ".idx.tmp.";
    removeDeadTemporaries(dirPart, {longPrefix, shortPrefix});
    static unsigned counter = 0;
    std::string tmp;  // outlives the guard that points the signal handler at it
    TmpFileGuard guard;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const std::string suffix = std::to_string(::getpid()) + "." + std::to_string(counter++);
        tmp = dirPart + longPrefix + suffix;
        guard.track(tmp);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == ENAMETOOLONG) {
            tmp = dirPart + shortPrefix + suffix;
            guard.track(tmp);
            fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        }
        // EEXIST moves on to the next counter value; another error would recur, so it ends the
        // attempts.
        if (fd < 0 && errno != EEXIST) {
            if (createError)
                *createError = errno;
            return std::string();
        }
    }
    if (fd < 0)
        return std::string();
    // fchmod() sets the bits exactly, whereas the 0666 given to open() is narrowed by the umask.
    if (mode >= 0)
        ::fchmod(fd, static_cast<mode_t>(mode));
    FILE* F = ::fdopen(fd, "w");
    if (!F) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::string();
    }
    bool ok = write(F) && std::ferror(F) == 0;
    // The stdio buffer must reach the kernel before fsync() can put it on disk. With ok on the
    // right, each step runs even after a failure, so the stream is closed regardless.
    ok = std::fflush(F) == 0 && ok;
    ok = ::fsync(fd) == 0 && ok;
    ok = std::fclose(F) == 0 && ok;
    if (!ok) {
        ::unlink(tmp.c_str());
        return std::string();
    }
    // Asked once the temporary is complete, right before the rename. A failed rename also drops
    // the temporary but returns an empty string, as success does.
    const std::string refusal = veto ? veto() : std::string();
    if (!refusal.empty() || std::rename(tmp.c_str(), target.c_str()) != 0)
        ::unlink(tmp.c_str());
    return refusal;
}

}  // namespace atomicfile
