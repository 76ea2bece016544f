#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mosaic {

// Threads that run the parts of a job beside the caller. Each thread takes
// the next part not yet taken, so that a thread the machine slows down holds
// up no more than one part. The threads are started when first needed and
// then wait for the next job; one job runs at a time, and a part must not
// start another job on the same pool.
class CWorkPool {
public:
    // The pool of the fill and of the placement's loops, shared by the whole
    // process.
    static CWorkPool& Shared()
    {
        static CWorkPool pool;
        return pool;
    }

    CWorkPool() = default;
    CWorkPool(const CWorkPool&) = delete;
    CWorkPool& operator=(const CWorkPool&) = delete;

    // job(b) for b = 0 .. bands - 1 on up to threads threads, the caller's
    // among them; returns when all have run, rethrowing what one threw.
    // waiting, when given, is called on the caller's thread every 20 ms or so
    // while it waits for the others; what it throws stops the bands not yet
    // begun and is rethrown once the others have ended.
    void Run(int threads, int bands, const std::function<void(int)>& job,
             const std::function<void()>& waiting = nullptr)
    {
        std::lock_guard<std::mutex> one(m_runLock);
        threads = std::max(1, std::min(threads, bands));
        {
            std::unique_lock<std::mutex> lock(m_lock);
            while (int(m_workers.size()) < threads - 1)
                m_workers.emplace_back([this, id = int(m_workers.size()) + 1] { Work(id); });
            m_job = &job;
            m_bands = bands;
            m_threads = threads;
            m_next.store(0);
            m_pending = threads - 1;
            m_error = nullptr;
            ++m_generation;
        }
        m_wake.notify_all();
        std::exception_ptr mine = Take(job);
        std::unique_lock<std::mutex> lock(m_lock);
        if (waiting)
            while (!m_done.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_pending == 0; })) {
                lock.unlock();
                try {
                    waiting();
                } catch (...) {
                    m_next.store(m_bands);
                    if (!mine)
                        mine = std::current_exception();
                }
                lock.lock();
            }
        m_done.wait(lock, [this] { return m_pending == 0; });
        m_job = nullptr;
        if (mine)
            std::rethrow_exception(mine);
        if (m_error)
            std::rethrow_exception(m_error);
    }

    ~CWorkPool()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_workers)
            t.join();
    }

private:
    // Runs bands until none is left, or one fails.
    std::exception_ptr Take(const std::function<void(int)>& job)
    {
        try {
            for (int b; (b = m_next.fetch_add(1)) < m_bands;)
                job(b);
        } catch (...) {
            m_next.store(m_bands);
            return std::current_exception();
        }
        return nullptr;
    }

    void Work(int id)
    {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
            if (m_stop)
                return;
            seen = m_generation;
            if (id >= m_threads)
                continue;
            const std::function<void(int)>* job = m_job;
            lock.unlock();
            std::exception_ptr error = Take(*job);
            lock.lock();
            if (error && !m_error)
                m_error = error;
            if (--m_pending == 0)
                m_done.notify_all();
        }
    }

    std::mutex m_runLock, m_lock;
    std::condition_variable m_wake, m_done;
    std::vector<std::thread> m_workers;
    const std::function<void(int)>* m_job = nullptr;
    int m_bands = 0, m_threads = 0, m_pending = 0;
    std::atomic<int> m_next{0};
    uint64_t m_generation = 0;
    bool m_stop = false;
    std::exception_ptr m_error;
};

} // namespace mosaic
