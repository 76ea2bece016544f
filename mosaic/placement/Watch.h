#pragma once
// What the long loops of a placement call now and then to stop when asked
// and to report progress, and how its tasks run beside each other.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "AutoPlace.h"
#include "ThreadPool.h"

namespace mosaic {

// Thrown by the long loops once the caller's flag asks to cancel.
struct CCancelled {};
// Thrown by the loops of a search once progress asked to stop.
struct CHalted {};

// What the long loops of a placement call now and then: they stop once the
// caller's flag is set (at any stage) or, during the searches, once progress
// asked to stop; and the caller hears of progress every 50 ms or so, during
// the start as well, since only calls of progress let a caller such as the
// editor answer its user. Progress is reported on the caller's thread only.
class CWatch {
public:
    // The share of the progress that the starts take.
    static constexpr double kStartShare = 0.1;

    explicit CWatch(const AutoPlaceOptions& options)
        : m_cancel(options.cancel), m_progress(options.progress), m_caller(std::this_thread::get_id()),
          m_last(Clock::now() - kEvery)
    {}

    void Poll()
    {
        if (m_cancel && m_cancel->load(std::memory_order_relaxed))
            throw CCancelled{};
        if (m_halting.load(std::memory_order_relaxed) && m_halt.load(std::memory_order_relaxed))
            throw CHalted{};
        if (m_progress && std::this_thread::get_id() == m_caller && Clock::now() - m_last >= kEvery)
            Report(m_halting ? std::max(m_done, m_elsewhere.load(std::memory_order_relaxed))
                             : kStartShare * std::min(1.0, double(m_steps.load()) / kStartSteps));
    }
    // A function that polls, for the helpers that take one.
    std::function<void()> Poller()
    {
        return [this] { Poll(); };
    }
    // Reports done, never less than before; false once progress asked to
    // stop. On another thread than the caller's (a search beside another
    // may run on a pool thread) done is kept for the caller's next poll.
    bool Report(double done)
    {
        if (m_cancel && m_cancel->load(std::memory_order_relaxed))
            throw CCancelled{};
        if (std::this_thread::get_id() != m_caller) {
            double kept = m_elsewhere.load(std::memory_order_relaxed);
            while (done > kept && !m_elsewhere.compare_exchange_weak(kept, done, std::memory_order_relaxed)) {}
            return !m_halt;
        }
        m_last = Clock::now();
        m_done = std::max(m_done, done);
        if (m_progress && !m_halt && !m_progress(m_done))
            m_halt = true;
        return !m_halt;
    }
    // The share of the search done, 0 to 1.
    bool ReportSearch(double done) { return Report(kStartShare + (1 - kStartShare) * done); }
    // One more triangulation of the starts made.
    void Step() { ++m_steps; }
    // From here on the loops stop once progress asked to.
    void SearchBegins() { m_halting = true; }
    bool Halted() const { return m_halt; }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kEvery = std::chrono::milliseconds(50);
    // About as many triangulations as the three starts make.
    static constexpr double kStartSteps = 14;

    const std::atomic<bool>* m_cancel;
    const std::function<bool(double)>& m_progress;
    const std::thread::id m_caller;
    Clock::time_point m_last;
    double m_done = 0;
    std::atomic<int> m_steps{0};
    std::atomic<bool> m_halt{false}, m_halting{false};
    // The most that other threads than the caller's reported.
    std::atomic<double> m_elsewhere{0};
};

// Runs these beside each other on the shared pool, the caller's thread among
// them, which reports progress between its tasks and while it waits for the
// others; rethrows what one threw once all have ended.
inline void Beside(CWatch& watch, unsigned threads, const std::vector<std::function<void()>>& tasks)
{
    CThreadPool::Shared().Run(
        int(std::min<size_t>(threads, tasks.size())), int(tasks.size()), [&](int t) { tasks[size_t(t)](); },
        [&] {
            // A stop is each search's own to answer: it ends, keeping its
            // best, and a search not yet begun ends at once.
            try {
                watch.Poll();
            } catch (const CHalted&) {}
        });
}

} // namespace mosaic
