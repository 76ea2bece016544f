// The shared pool: every part runs once, a part's exception reaches the
// caller, and jobs from several threads or from inside a part all finish.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ThreadPool.h"

TEST(ThreadPool, EveryPartRunsOnce)
{
    CThreadPool pool;
    const struct {
        int threads, parts;
    } cases[] = {{1, 1}, {1, 7}, {4, 1}, {4, 100}, {16, 3}, {0, 5}, {3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.parts) + " parts");
        std::vector<std::atomic<int>> runs(size_t(c.parts));
        pool.Run(c.threads, c.parts, [&](int p) { ++runs[size_t(p)]; });
        for (const std::atomic<int>& n : runs)
            EXPECT_EQ(1, n.load());
    }
}

TEST(ThreadPool, APartsExceptionReachesTheCaller)
{
    CThreadPool pool;
    for (int threads : {1, 4}) {
        std::atomic<int> after{0};
        try {
            pool.Run(threads, 50, [&](int p) {
                if (p == 10)
                    throw std::runtime_error("part 10");
                ++after;
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ("part 10", e.what());
        }
        EXPECT_LT(after.load(), 50);
        // The pool still serves the next job whole.
        std::atomic<int> all{0};
        pool.Run(threads, 20, [&](int) { ++all; });
        EXPECT_EQ(20, all.load());
    }
}

TEST(ThreadPool, JobsFromSeveralThreadsAndFromInsideAPartFinish)
{
    CThreadPool& pool = CThreadPool::Shared();
    std::atomic<int> total{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
                pool.Run(3, 6, [&](int) { pool.Run(3, 4, [&](int) { ++total; }); });
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(4 * 20 * 6 * 4, total.load());
}
