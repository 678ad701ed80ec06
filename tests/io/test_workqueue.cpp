// The work queue under load: many short jobs, outcomes in submission order,
// jobs the caller takes over, failures carried to the taker, cancellation and
// destruction with work queued; with one thread (none started) and with two.
// Meant to be run under ThreadSanitizer as well (the tsan preset).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/parallel.h"
#include "io/workqueue.h"

namespace {

using parallel::WorkQueue;

class WorkQueueThreads : public ::testing::TestWithParam<unsigned> {};

INSTANTIATE_TEST_SUITE_P(OneAndTwo, WorkQueueThreads, ::testing::Values(1u, 2u),
                         [](const ::testing::TestParamInfo<unsigned>& i) {
                             return i.param == 1 ? std::string("OneThread") : std::string("TwoThreads");
                         });

TEST_P(WorkQueueThreads, ManyShortJobsComeOutInSubmissionOrder) {
    constexpr size_t kJobs = 20000;
    WorkQueue q(GetParam());
    std::vector<size_t> out(kJobs, SIZE_MAX);
    std::vector<unsigned> worker(kJobs, 9);
    for (size_t i = 0; i < kJobs; ++i)
        q.submit([&out, &worker, i](unsigned w) {
            out[i] = i * 3;
            worker[i] = w;
        });
    EXPECT_EQ(q.pending(), kJobs);
    for (size_t i = 0; i < kJobs; ++i) {
        ASSERT_TRUE(q.take());
        // The oldest outcome is taken first: job i has run by now.
        ASSERT_EQ(out[i], i * 3) << i;
        ASSERT_LT(worker[i], q.threads()) << i;
    }
    EXPECT_EQ(q.pending(), 0u);
    EXPECT_FALSE(q.take());
}

TEST_P(WorkQueueThreads, AFailingJobThrowsAtItsTakerAndTheOthersRun) {
    WorkQueue q(GetParam());
    std::atomic<int> ran{0};
    for (int i = 0; i < 6; ++i)
        q.submit([&ran, i](unsigned) {
            ++ran;
            if (i == 3)
                throw std::runtime_error("job 3 failed");
        });
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(q.take());
    try {
        q.take();
        ADD_FAILURE() << "the failure of job 3 did not come through";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "job 3 failed");
    }
    EXPECT_TRUE(q.take());
    EXPECT_TRUE(q.take());
    EXPECT_FALSE(q.take());
    EXPECT_EQ(ran.load(), 6);
}

TEST_P(WorkQueueThreads, WaitRunsOneJobOutOfOrderAndOnlyOnce) {
    WorkQueue q(GetParam());
    std::vector<int> runs(10, 0);
    std::vector<WorkQueue::Ticket> t;
    for (int i = 0; i < 10; ++i)
        t.push_back(q.submit([&runs, i](unsigned) { ++runs[i]; }));
    EXPECT_TRUE(q.wait(t[7]));
    EXPECT_EQ(runs[7], 1);
    EXPECT_TRUE(q.done(t[7]));
    EXPECT_FALSE(q.wait(t[7]));  // its outcome is taken
    while (q.take()) {
    }
    EXPECT_EQ(runs, std::vector<int>(10, 1));
}

// Jobs hold a share of a counter: a job dropped unrun lets go of it too.
TEST_P(WorkQueueThreads, DestructionWithWorkQueuedRunsNothingAfterwards) {
    auto ran = std::make_shared<std::atomic<int>>(0);
    {
        WorkQueue q(GetParam());
        for (int i = 0; i < 5000; ++i)
            q.submit([ran](unsigned) { ++*ran; });
    }
    EXPECT_EQ(ran.use_count(), 1);
    const int after = ran->load();
    EXPECT_LE(after, 5000);
    if (GetParam() == 1) {
        EXPECT_EQ(after, 0);  // nothing runs that nobody asked for
    }
}

TEST_P(WorkQueueThreads, CancelDropsWhatHasNotStarted) {
    WorkQueue q(GetParam());
    auto ran = std::make_shared<std::atomic<int>>(0);
    std::vector<WorkQueue::Ticket> t;
    for (int i = 0; i < 3000; ++i)
        t.push_back(q.submit([ran](unsigned) { ++*ran; }));
    EXPECT_TRUE(q.wait(t[10]));
    q.cancel();
    EXPECT_EQ(q.pending(), 0u);
    EXPECT_EQ(ran.use_count(), 1);
    const int after = ran->load();
    EXPECT_GE(after, 1);
    for (WorkQueue::Ticket k : t)
        EXPECT_FALSE(q.wait(k));
    EXPECT_FALSE(q.take());
    // The queue takes work again after a cancel.
    int x = 0;
    q.submit([&x](unsigned) { x = 42; });
    EXPECT_TRUE(q.take());
    EXPECT_EQ(x, 42);
    EXPECT_EQ(ran->load(), after);
}

// While the helper is held on one job, the caller runs a job it has not
// started instead of waiting, and the helper's job stays its own.
TEST(WorkQueue, TheCallerRunsWhatTheHelperHasNotStarted) {
    WorkQueue q(2);
    ASSERT_EQ(q.threads(), 2u);
    std::promise<void> started, release;
    std::shared_future<void> go = release.get_future().share();
    std::atomic<unsigned> firstWorker{9};
    q.submit([&](unsigned w) {
        firstWorker = w;
        started.set_value();
        go.wait();
    });
    started.get_future().wait();
    std::vector<unsigned> worker(5, 9);
    std::vector<WorkQueue::Ticket> t;
    for (int i = 0; i < 5; ++i)
        t.push_back(q.submit([&worker, i](unsigned w) { worker[i] = w; }));
    EXPECT_TRUE(q.wait(t[2]));
    EXPECT_EQ(worker[2], 0u);
    EXPECT_FALSE(q.done(t[1]));  // the helper is still held
    release.set_value();
    while (q.take()) {
    }
    EXPECT_EQ(firstWorker.load(), 1u);
    for (unsigned w : worker)
        EXPECT_LT(w, 2u);
}

// Rounds of random work: submissions, takes, waits out of order, failures,
// cancels, and queues dropped with work left.
TEST_P(WorkQueueThreads, Thrash) {
    std::mt19937 rng(23);
    for (int round = 0; round < 300; ++round) {
        auto ran = std::make_shared<std::atomic<int>>(0);
        {
            WorkQueue q(GetParam());
            std::vector<WorkQueue::Ticket> t;
            const int jobs = 1 + static_cast<int>(rng() % 200);
            const int failing = static_cast<int>(rng() % (jobs + 1));  // jobs: none fails
            for (int i = 0; i < jobs; ++i)
                t.push_back(q.submit([ran, i, failing](unsigned) {
                    ++*ran;
                    if (i == failing)
                        throw std::runtime_error("failed");
                }));
            int failures = 0;
            switch (rng() % 4) {
                case 0:  // everything, in order
                    for (;;) {
                        try {
                            if (!q.take())
                                break;
                        } catch (const std::runtime_error&) {
                            ++failures;
                        }
                    }
                    EXPECT_EQ(ran->load(), jobs);
                    EXPECT_EQ(failures, failing < jobs ? 1 : 0);
                    break;
                case 1:  // some, out of order, then a cancel
                    for (int i = 0; i < jobs / 2; ++i) {
                        try {
                            q.wait(t[rng() % t.size()]);
                        } catch (const std::runtime_error&) {
                            ++failures;
                        }
                    }
                    q.cancel();
                    EXPECT_EQ(q.pending(), 0u);
                    EXPECT_LE(failures, 1);
                    break;
                case 2:  // a few, then the queue goes with work left
                    for (int i = 0; i < jobs / 3; ++i) {
                        try {
                            q.take();
                        } catch (const std::runtime_error&) {
                        }
                    }
                    break;
                default:  // dropped at once
                    break;
            }
        }
        ASSERT_EQ(ran.use_count(), 1) << round;
    }
}

TEST_P(WorkQueueThreads, PairRunsEveryPieceOnceAndCarriesAFailure) {
    parallel::Pair pair(GetParam());
    std::vector<std::atomic<int>> runs(3000);
    pair.forEach(runs.size(), [&runs](size_t i, unsigned worker) {
        ASSERT_LT(worker, 2u);
        ++runs[i];
    });
    for (size_t i = 0; i < runs.size(); ++i)
        ASSERT_EQ(runs[i].load(), 1) << i;
    std::vector<std::atomic<int>> again(500);
    EXPECT_THROW(pair.forEach(again.size(),
                              [&again](size_t i, unsigned) {
                                  ++again[i];
                                  if (i == 17)
                                      throw std::runtime_error("piece 17");
                              }),
                 std::runtime_error);
    // Every piece ran before the failure came through.
    for (size_t i = 0; i < again.size(); ++i)
        ASSERT_EQ(again[i].load(), 1) << i;
}

}  // namespace
