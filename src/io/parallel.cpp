#include "io/parallel.h"

#include <algorithm>

namespace parallel {

namespace {
std::atomic<unsigned> threadLimit{2};
}  // namespace

unsigned defaultThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return std::min(n >= 2 ? 2u : 1u, threadLimit.load(std::memory_order_relaxed));
}

void limitThreads(unsigned n) {
    threadLimit.store(std::max(n, 1u), std::memory_order_relaxed);
}

Pair::~Pair() {
    if (helper_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_.store(true);
        }
        wake_.notify_one();
        helper_.join();
    }
}

void Pair::take(unsigned worker) {
    for (size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < n_;)
        (*fn_)(i, worker);
}

void Pair::helperLoop() {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_);
            wake_.wait(lock, [&] { return stop_.load() || round_.load() != seen; });
        }
        if (stop_.load())
            return;
        seen = round_.load();
        take(1);
        finished_.store(seen);
        if (waiting_.load()) {
            std::lock_guard<std::mutex> lock(m_);
            done_.notify_one();
        }
    }
}

void Pair::forEach(size_t n, const std::function<void(size_t, unsigned)>& fn) {
    if (n == 0)
        return;
    if (threads() < 2 || n < 2) {
        for (size_t i = 0; i < n; ++i)
            fn(i, 0);
        return;
    }
    if (!helper_.joinable())
        helper_ = std::thread(&Pair::helperLoop, this);
    fn_ = &fn;
    n_ = n;
    next_.store(0, std::memory_order_relaxed);
    const uint64_t round = round_.load() + 1;
    {
        // Under the lock, so that a helper about to sleep cannot miss it.
        std::lock_guard<std::mutex> lock(m_);
        round_.store(round);
    }
    wake_.notify_one();
    take(0);
    auto done = [&] { return finished_.load() == round; };
    if (!done()) {
        std::unique_lock<std::mutex> lock(m_);
        waiting_.store(true);
        done_.wait(lock, done);
        waiting_.store(false);
    }
    fn_ = nullptr;
}

}  // namespace parallel
