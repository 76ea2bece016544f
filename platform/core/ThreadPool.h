#pragma once
// Threads that run the parts of a job beside the caller, shared by the
// libraries of the process. Threads start when a job first asks for them and
// then wait for the next one; a pool that never runs a job with more than one
// thread starts none.
//
// Run takes the parts of its job on the caller's thread as well, so a job
// finishes even when every pool thread is busy with another job (or, in a
// child forked from a process that had them, none exists), and a part may run
// a job of its own. Jobs from several threads at once share the threads.
// The first exception a part throws reaches the caller of Run once every part
// already started has returned; parts not yet started are skipped.
#include <functional>

#include "PxCoreExport.h"

class PXCORE_API CThreadPool {
public:
    // The pool of the process; its threads start on first use.
    static CThreadPool& Shared();

    // The processors the process may run on, at least 1.
    static int Processors();

    CThreadPool();
    ~CThreadPool();
    CThreadPool(const CThreadPool&) = delete;
    CThreadPool& operator=(const CThreadPool&) = delete;

    // job(p) for p = 0 .. parts - 1 on up to threads threads, the caller's
    // among them; returns when all have run, rethrowing what one threw.
    void Run(int threads, int parts, const std::function<void(int)>& job);
    // The same, and waiting, when given, is called on the caller's thread
    // every 20 ms or so while the job lasts: between the caller's own parts
    // and while it waits for those on other threads (so that it can report
    // progress or stop). What it throws skips the parts not yet begun and is
    // rethrown once those under way have ended; it is not called again.
    void Run(int threads, int parts, const std::function<void(int)>& job, const std::function<void()>& waiting);

private:
    struct Job;
    struct State;
    State* m_pState;
};
