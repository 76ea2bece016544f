// The shared pool: every part runs once, a part's exception reaches the
// caller, jobs from several threads or from inside a part all finish, and
// the caller's waiting hook runs while the job lasts and may stop it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// The caller, done with its own part, waits for another thread's; waiting
// lets that part end and then throws, which Run hands on after the part.
TEST(ThreadPool, WaitingRunsWhileOthersWorkAndMayThrow)
{
    CThreadPool pool;
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> started{false}, go{false}, ended{false};
    int waits = 0;
    EXPECT_THROW(pool.Run(
                     2, 2,
                     [&](int) {
                         if (std::this_thread::get_id() == caller) {
                             while (!started)
                                 std::this_thread::yield();
                             return;
                         }
                         started = true;
                         while (!go)
                             std::this_thread::yield();
                         ended = true;
                     },
                     [&] {
                         EXPECT_EQ(caller, std::this_thread::get_id());
                         if (++waits == 2) {
                             go = true;
                             throw std::logic_error("stop");
                         }
                     }),
                 std::logic_error);
    EXPECT_TRUE(ended);
    EXPECT_EQ(2, waits);
}

// What waiting throws between parts skips those not begun, on one thread
// and on several; a part's own exception still reaches the caller with a
// hook given, and a hook that never throws changes nothing.
TEST(ThreadPool, WaitingStopsThePartsNotBegun)
{
    CThreadPool pool;
    const int parts = 2000;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::atomic<int> ran{0};
        EXPECT_THROW(pool.Run(
                         threads, parts,
                         [&](int) {
                             std::this_thread::sleep_for(std::chrono::milliseconds(1));
                             ++ran;
                         },
                         [] { throw std::logic_error("stop"); }),
                     std::logic_error);
        EXPECT_GE(ran.load(), 1);
        EXPECT_LT(ran.load(), parts);

        EXPECT_THROW(pool.Run(
                         threads, 50,
                         [&](int p) {
                             if (p == 10)
                                 throw std::runtime_error("part 10");
                         },
                         [] {}),
                     std::runtime_error);

        std::vector<std::atomic<int>> runs(100);
        pool.Run(
            threads, 100,
            [&](int p) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                ++runs[size_t(p)];
            },
            [] {});
        for (const std::atomic<int>& n : runs)
            EXPECT_EQ(1, n.load());
    }
}

// Jobs with waiting hooks from several callers, nested in each other's
// parts, share the one pool and all finish.
TEST(ThreadPool, NestedJobsWithWaitingFinish)
{
    CThreadPool& pool = CThreadPool::Shared();
    std::atomic<int> total{0}, waits{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t)
        callers.emplace_back([&] {
            pool.Run(
                3, 3,
                [&](int) {
                    pool.Run(
                        4, 8,
                        [&](int) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(2));
                            ++total;
                        },
                        [&] { ++waits; });
                },
                [&] { ++waits; });
        });
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(3 * 3 * 8, total.load());
}
