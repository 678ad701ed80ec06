// The second core for work that splits into independent pieces (inflating
// compressed blocks): the calling thread and one helper take the pieces in
// turn until none is left.
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace parallel {

// How many threads the parallel parts of a run use: 2 where the machine has
// a second core, else 1, and never more than a limit set for the run.
unsigned defaultThreads();
// The run's "-threads" value: 1 keeps every part on the calling thread.
void limitThreads(unsigned n);

class Pair {
public:
    // threads: 1 runs everything on the caller; 2 (or more) adds the helper,
    // which starts on the first forEach that can use it.
    explicit Pair(unsigned threads = defaultThreads()) : threads_(threads) {}
    ~Pair();
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;

    // Runs fn(i, worker) for every i < n and returns when all have run;
    // worker is 0 on the caller and 1 on the helper, for per-thread state.
    // Pieces are taken one at a time, so an uneven split evens out.
    void forEach(size_t n, const std::function<void(size_t, unsigned)>& fn);

    unsigned threads() const { return threads_ < 2 ? 1 : 2; }

private:
    void helperLoop();
    void take(unsigned worker);

    unsigned threads_;
    std::thread helper_;
    std::mutex m_;
    std::condition_variable wake_, done_;
    const std::function<void(size_t, unsigned)>* fn_ = nullptr;
    size_t n_ = 0;
    std::atomic<size_t> next_{0};
    std::atomic<uint64_t> round_{0};     // rounds handed to the helper
    std::atomic<uint64_t> finished_{0};  // rounds the helper has finished
    std::atomic<bool> waiting_{false};   // the caller sleeps until the helper finishes
    std::atomic<bool> stop_{false};
};

}  // namespace parallel
