// The work pool: what a part throws, and what the caller's wait throws,
// reach the caller once the parts under way have ended.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "WorkPool.h"

namespace {

using mosaic::CWorkPool;

TEST(WorkPool, PartThrowsReachTheCaller)
{
    CWorkPool pool;
    for (int threads : {1, 4}) {
        std::atomic<int> ran{0};
        EXPECT_THROW(pool.Run(threads, 64,
                              [&](int b) {
                                  ++ran;
                                  if (b == 5)
                                      throw std::runtime_error("part");
                              }),
                     std::runtime_error);
        EXPECT_LE(ran, 64);
        // The next job runs whole.
        std::atomic<int> all{0};
        pool.Run(threads, 64, [&](int) { ++all; });
        EXPECT_EQ(all, 64);
    }
}

// The caller, done with its own part, waits for another thread's; waiting
// lets that part end and then throws, which Run hands on after the part.
TEST(WorkPool, WaitingRunsWhileOthersWorkAndMayThrow)
{
    CWorkPool pool;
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
                         if (++waits == 2) {
                             go = true;
                             throw std::logic_error("stop");
                         }
                     }),
                 std::logic_error);
    EXPECT_TRUE(ended);
    EXPECT_EQ(waits, 2);
}

} // namespace
