#include "io/mappedfile.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>

namespace seqdb {

namespace {

// The copy in progress on this thread, if any: where its fault returns to.
thread_local sigjmp_buf* faultReturn = nullptr;
struct sigaction previousBus;

void onBus(int sig, siginfo_t* info, void* context) {
    if (sigjmp_buf* back = faultReturn) {
        faultReturn = nullptr;
        siglongjmp(*back, 1);
    }
    // Not a copy of ours: what would have happened without this handler.
    if ((previousBus.sa_flags & SA_SIGINFO) && previousBus.sa_sigaction) {
        previousBus.sa_sigaction(sig, info, context);
        return;
    }
    if (previousBus.sa_handler != SIG_DFL && previousBus.sa_handler != SIG_IGN) {
        previousBus.sa_handler(sig);
        return;
    }
    // Ends the process as it would have ended without this handler.
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
}

void catchFaults() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = onBus;
        // SA_NODEFER: leaving the handler by siglongjmp, which keeps no
        // signal mask (that would cost a system call a copy), must not
        // leave SIGBUS blocked.
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGBUS, &sa, &previousBus);
    });
}

}  // namespace

MappedFile::MappedFile(int fd, int64_t size) {
    if (size <= 0 || static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max() / 2)
        return;
    catchFaults();
    fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    void* p = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        return;
    base_ = static_cast<const char*>(p);
    size_ = size;
}

MappedFile::~MappedFile() {
    if (base_)
        ::munmap(const_cast<char*>(base_), static_cast<size_t>(size_));
    if (fd_ >= 0)
        ::close(fd_);
}

std::shared_ptr<const MappedFile> MappedFile::share(int fd, int64_t size) {
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::make_shared<const MappedFile>(fd, size);
    // The file by device and inode: a file replaced under its name is
    // another one, and one that changed size is mapped anew.
    using Key = std::tuple<dev_t, ino_t, int64_t>;
    static std::mutex m;
    static std::map<Key, std::weak_ptr<const MappedFile>> shared;
    const Key key{st.st_dev, st.st_ino, size};
    std::lock_guard<std::mutex> lock(m);
    for (auto it = shared.begin(); it != shared.end();)
        it = it->second.expired() ? shared.erase(it) : std::next(it);
    if (std::shared_ptr<const MappedFile> held = shared[key].lock())
        return held;
    auto made = std::make_shared<const MappedFile>(fd, size);
    shared[key] = made;
    return made;
}

bool MappedFile::copy(char* buf, int64_t pos, size_t n) const {
    sigjmp_buf back;
    if (sigsetjmp(back, 0)) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return false;
    }
    faultReturn = &back;
    // The handler reads faultReturn between these fences: the compiler may
    // not move the copy out from under it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(buf, base_ + pos, n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    faultReturn = nullptr;
    return true;
}

void MappedFile::prefetch(int64_t first, int64_t last) const {
    // The start of a long stretch is enough: the processor's own prefetch
    // follows a copy that runs on, and lines asked for far ahead of their
    // use would only push others out of the caches.
    constexpr int64_t kAhead = 4096;
    first = std::max<int64_t>(first, 0);
    last = std::min({last, size_, first + kAhead});
    for (int64_t p = first & ~int64_t{63}; p < last; p += 64)
        __builtin_prefetch(base_ + p);
}

bool MappedFile::reaches(int64_t end) const {
    struct stat st;
    return ::fstat(fd_, &st) == 0 && st.st_size >= end;
}

}  // namespace seqdb
