// The thread count of a run, and the second core for work that splits into
// independent pieces (inflating compressed blocks): the pieces go through a
// WorkQueue, the caller taking those the helper has not started.
#pragma once

#include <cstddef>
#include <functional>

#include "io/workqueue.h"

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
    explicit Pair(unsigned threads = defaultThreads()) : queue_(threads) {}

    // Runs fn(i, worker) for every i < n and returns when all have run;
    // worker is 0 on the caller and 1 on the helper, for per-thread state.
    // Pieces are taken one at a time, so an uneven split evens out. An
    // exception from fn is thrown here once every piece has run.
    void forEach(size_t n, const std::function<void(size_t, unsigned)>& fn);

    unsigned threads() const { return queue_.threads(); }

private:
    WorkQueue queue_;
};

}  // namespace parallel
