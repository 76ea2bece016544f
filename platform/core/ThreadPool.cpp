#include "ThreadPool.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// More would only add switching; a caller asking for more gets these.
constexpr int kMaxThreads = 256;

namespace {
using Clock = std::chrono::steady_clock;
constexpr Clock::duration kWaitingEvery = std::chrono::milliseconds(20);

// The caller's waiting hook and when it is next due.
struct Waiting {
    const std::function<void()>* hook;
    Clock::time_point due = Clock::now() + kWaitingEvery;

    // Calls the hook once it is due; what it throws ends the calls.
    void Call()
    {
        if (!hook || Clock::now() < due)
            return;
        const std::function<void()>& h = *hook;
        hook = nullptr;
        h();
        hook = &h;
        due = Clock::now() + kWaitingEvery;
    }
};
} // namespace

struct CThreadPool::Job {
    const std::function<void(int)>* body = nullptr;
    int parts = 0;
    int helpers = 0; // pool threads that may still join
    int active = 0;  // pool threads inside the job
    std::atomic<int> next{0};
    std::exception_ptr error;
};

struct CThreadPool::State {
    std::mutex lock;
    std::condition_variable wake, done;
    std::deque<Job*> queue; // jobs that still take helpers
    std::vector<std::thread> threads;
    bool stop = false;

    // Runs parts until none is left, calling the caller's waiting hook
    // between them; a failure skips the rest.
    static std::exception_ptr Take(Job& job, Waiting* waiting = nullptr)
    {
        try {
            for (int p; (p = job.next.fetch_add(1)) < job.parts;) {
                (*job.body)(p);
                if (waiting)
                    waiting->Call();
            }
        } catch (...) {
            job.next.store(job.parts);
            return std::current_exception();
        }
        return nullptr;
    }

    void Work()
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            wake.wait(hold, [&] { return stop || !queue.empty(); });
            if (stop)
                return;
            Job& job = *queue.front();
            // A job whose parts are all taken needs no more helpers.
            const bool spent = job.next.load() >= job.parts;
            if (spent || --job.helpers == 0) {
                job.helpers = 0;
                queue.pop_front();
            }
            if (spent)
                continue;
            ++job.active;
            hold.unlock();
            std::exception_ptr error = Take(job);
            hold.lock();
            if (error && !job.error)
                job.error = error;
            if (--job.active == 0)
                done.notify_all();
        }
    }
};

CThreadPool& CThreadPool::Shared()
{
    static CThreadPool pool;
    return pool;
}

int CThreadPool::Processors()
{
    // The processors this process may run on (taskset, cgroups' cpusets),
    // else those online.
    long n = 0;
#ifndef __EMSCRIPTEN__ // WebAssembly has no affinity to ask for
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        n = CPU_COUNT(&set);
#endif
    if (n <= 0)
        n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(std::min<long>(n, kMaxThreads)) : 1;
}

CThreadPool::CThreadPool() : m_pState(new State) {}

CThreadPool::~CThreadPool()
{
    {
        std::lock_guard<std::mutex> hold(m_pState->lock);
        m_pState->stop = true;
    }
    m_pState->wake.notify_all();
    for (std::thread& t : m_pState->threads)
        t.join();
    delete m_pState;
}

void CThreadPool::Run(int threads, int parts, const std::function<void(int)>& job)
{
    Run(threads, parts, job, nullptr);
}

void CThreadPool::Run(int threads, int parts, const std::function<void(int)>& job, const std::function<void()>& waiting)
{
    if (parts <= 0)
        return;
    threads = std::clamp(std::min(threads, parts), 1, kMaxThreads);
    Job mine;
    mine.body = &job;
    mine.parts = parts;
    State& s = *m_pState;
    if (threads > 1) {
        std::lock_guard<std::mutex> hold(s.lock);
        while (int(s.threads.size()) < threads - 1)
            s.threads.emplace_back([&s] { s.Work(); });
        mine.helpers = threads - 1;
        s.queue.push_back(&mine);
    }
    if (threads > 1)
        s.wake.notify_all();
    Waiting hook{waiting ? &waiting : nullptr};
    std::exception_ptr error = State::Take(mine, &hook);
    if (threads > 1) {
        std::unique_lock<std::mutex> hold(s.lock);
        // Helpers that have not come by now find no part left.
        if (mine.helpers > 0)
            s.queue.erase(std::find(s.queue.begin(), s.queue.end(), &mine));
        const auto ended = [&] { return mine.active == 0; };
        while (hook.hook && !error && !s.done.wait_until(hold, hook.due, ended)) {
            hold.unlock();
            try {
                hook.Call();
            } catch (...) {
                error = std::current_exception();
            }
            hold.lock();
        }
        s.done.wait(hold, ended);
        if (!error)
            error = mine.error;
    }
    if (error)
        std::rethrow_exception(error);
}
