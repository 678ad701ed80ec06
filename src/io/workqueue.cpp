/*
 * Runs jobs on the caller and, with two threads, on one helper, with a single mutex guarding the
 * entries, their states and the queue of tickets. submit() adds an entry, nextQueued() or wait()
 * claims it by marking it running, run() carries it out with the mutex released, and wait() erases
 * it and hands on its exception. wake_ rouses the helper, ran_ the caller.
 */
#include "io/workqueue.h"

#include <system_error>

namespace parallel {

WorkQueue::WorkQueue(unsigned threads) : threads_(threads) {}

WorkQueue::~WorkQueue() {
    cancel();
    if (helper_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_);
            // Set under the mutex, so that the helper cannot miss it between testing its condition
            // and falling asleep.
            stop_ = true;
        }
        wake_.notify_one();
        helper_.join();
    }
}

void WorkQueue::startHelper() {
    try {
        helper_ = std::thread(&WorkQueue::helperLoop, this);
    } catch (const std::system_error&) {
        // No thread to be had: the caller runs every job, as with one thread.
        noHelper_ = true;
    }
}

WorkQueue::Ticket WorkQueue::submit(Job job) {
    const bool helper = threads() > 1 && !noHelper_;
    if (helper && !helper_.joinable())
        startHelper();
    Ticket t;
    {
        std::lock_guard<std::mutex> lock(m_);
        t = next_++;
        entries_[t].job = std::move(job);
        queue_.push_back(t);
    }
    if (helper_.joinable())
        wake_.notify_one();
    return t;
}

WorkQueue::Entry* WorkQueue::nextQueued(Ticket& t) {
    while (!queue_.empty()) {
        t = queue_.front();
        queue_.pop_front();
        const auto it = entries_.find(t);
        // A job the caller ran itself, or one cancelled, stays behind here.
        if (it != entries_.end() && it->second.state == State::kQueued) {
            it->second.state = State::kRunning;
            return &it->second;
        }
    }
    return nullptr;
}

// The entry stays valid while the lock is released: a std::map does not move its elements on other
// inserts and erases, and a running entry is erased only once it is done.
void WorkQueue::run(Entry& e, unsigned worker, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    try {
        e.job(worker);
    } catch (...) {
        e.error = std::current_exception();
    }
    e.job = nullptr;  // what the job holds goes with it, on this thread
    lock.lock();
    e.state = State::kDone;
    ran_.notify_all();
}

void WorkQueue::helperLoop() {
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
        Ticket t;
        Entry* e = nullptr;
        // The test itself claims the job it finds. stop_ comes first, so once it is set no further
        // job is claimed and e stays null.
        wake_.wait(lock, [&] { return stop_ || (e = nextQueued(t)) != nullptr; });
        if (e)
            run(*e, 1, lock);
        else if (stop_)
            return;
    }
}

bool WorkQueue::wait(Ticket t) {
    std::unique_lock<std::mutex> lock(m_);
    const auto it = entries_.find(t);
    if (it == entries_.end())
        return false;
    Entry& e = it->second;
    if (e.state == State::kQueued) {
        e.state = State::kRunning;
        run(e, 0, lock);
    }
    while (e.state != State::kDone) {
        // The helper runs this one: the caller runs the next meanwhile.
        Ticket other;
        if (Entry* o = nextQueued(other))
            run(*o, 0, lock);
        else
            ran_.wait(lock, [&] { return e.state == State::kDone || !queue_.empty(); });
    }
    // Kept before the erase destroys the entry, and thrown only after the lock is released.
    const std::exception_ptr error = e.error;
    entries_.erase(it);
    lock.unlock();
    if (error)
        std::rethrow_exception(error);
    return true;
}

bool WorkQueue::take() {
    Ticket t;
    {
        std::lock_guard<std::mutex> lock(m_);
        if (entries_.empty())
            return false;
        // Tickets count up and the map is sorted by them, so the first entry is the oldest.
        t = entries_.begin()->first;
    }
    return wait(t);
}

bool WorkQueue::done(Ticket t) const {
    std::lock_guard<std::mutex> lock(m_);
    const auto it = entries_.find(t);
    return it == entries_.end() || it->second.state == State::kDone;
}

void WorkQueue::cancel() {
    std::unique_lock<std::mutex> lock(m_);
    // Emptied before any wait below, which releases the lock: the helper then finds nothing new to
    // start.
    queue_.clear();
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.state == State::kRunning) {
            Entry& e = it->second;
            ran_.wait(lock, [&] { return e.state == State::kDone; });
        }
        it = entries_.erase(it);
    }
}

size_t WorkQueue::pending() const {
    std::lock_guard<std::mutex> lock(m_);
    return entries_.size();
}

}  // namespace parallel
