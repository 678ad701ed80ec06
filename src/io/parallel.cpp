#include "io/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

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

void Pair::forEach(size_t n, const std::function<void(size_t, unsigned)>& fn) {
    // One thread runs the pieces straight; two queue them. Either way every
    // piece runs before the first failure goes on, fn being the caller's.
    const bool straight = threads() < 2 || n < 2;
    if (!straight) {
        for (size_t i = 0; i < n; ++i)
            queue_.submit([&fn, i](unsigned worker) { fn(i, worker); });
    }
    std::exception_ptr first;
    for (size_t i = 0; i < n; ++i) {
        try {
            if (straight)
                fn(i, 0);
            else
                queue_.take();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

}  // namespace parallel
