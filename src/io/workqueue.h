// The one way a run uses its second core: jobs queued for a helper thread,
// their outcomes taken by the caller in the order they were submitted. A job
// the helper has not started when the caller needs it runs on the caller
// instead, so a busy machine that keeps the helper off its core costs the
// caller no waiting; while the helper runs the job it needs, the caller runs
// the next unstarted one, and sleeps on the queue only when there is none.
// With one thread there is no helper at all: every job runs on the caller,
// when its outcome is asked for.
//
// One thread owns a queue: it alone submits, waits, takes and cancels. Jobs
// must not depend on each other's order, since two may run at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace parallel {

class WorkQueue {
public:
    // worker is 0 on the caller and 1 on the helper, for per-thread state.
    using Job = std::function<void(unsigned worker)>;
    using Ticket = uint64_t;

    // threads: 1 runs every job on the caller; 2 (or more) adds the helper,
    // started with the first job. Callers pass parallel::defaultThreads()
    // unless told otherwise.
    explicit WorkQueue(unsigned threads);
    // Drops the jobs not started and waits for the one running.
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    Ticket submit(Job job);
    // Returns once the job has run, running it here if the helper has not
    // started it; an exception it threw is thrown here. False when the job
    // was cancelled (or its outcome already taken).
    bool wait(Ticket t);
    // The outcome of the oldest job whose outcome is not taken: wait() on it.
    // False when there is none.
    bool take();
    // True when the job has run (or is gone): wait() would not block.
    bool done(Ticket t) const;
    // Drops every job not started and waits for the one running; their
    // outcomes are gone.
    void cancel();
    // Jobs submitted whose outcome is not taken.
    size_t pending() const;

    unsigned threads() const { return threads_ < 2 ? 1 : 2; }

private:
    enum class State { kQueued, kRunning, kDone };
    struct Entry {
        Job job;
        State state = State::kQueued;
        std::exception_ptr error;
    };

    void helperLoop();
    // Runs the entry (taken off the queue, marked running) on this thread;
    // the lock is released meanwhile.
    void run(Entry& e, unsigned worker, std::unique_lock<std::mutex>& lock);
    // The oldest queued entry, taken off the queue; null when none is.
    Entry* nextQueued(Ticket& t);
    void startHelper();

    const unsigned threads_;
    mutable std::mutex m_;
    std::condition_variable wake_;  // the helper: a job is queued, or stop
    std::condition_variable ran_;   // the caller: a job finished
    std::map<Ticket, Entry> entries_;  // every job whose outcome is not taken
    std::deque<Ticket> queue_;         // tickets of jobs not started, oldest first
    Ticket next_ = 0;
    bool stop_ = false;
    bool noHelper_ = false;  // no helper thread could be started: the caller runs all
    std::thread helper_;
};

}  // namespace parallel
