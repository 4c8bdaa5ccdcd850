#include "library/thread_pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace {

// One call's work.  It lives on its caller's stack and is listed in the
// pool while pieces remain; a worker joins it only under the pool's lock
// and while it is listed, and the caller waits for every worker that joined
// to leave before it returns.
struct job {
    std::size_t pieces;
    unsigned helpers_wanted;
    void (*piece)(void*, std::size_t);
    void* context;
    std::atomic<std::size_t> next{0};
    std::atomic<unsigned> helpers{0}; // workers inside, changed under the pool's lock
    job* later = nullptr;             // the list of jobs, oldest first
};

// A moment's wait that keeps the core (a yield would hand it to any other
// process ready to run, for as long as the system gives it).
inline void spin_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Takes pieces until none is left.
void work_on(job& j)
{
    for (std::size_t k; (k = j.next.fetch_add(1, std::memory_order_relaxed)) < j.pieces;)
        j.piece(j.context, k);
}

struct pool {
    std::mutex lock;
    std::condition_variable work, left; // a job was listed; a worker left a job
    job* first = nullptr;
    unsigned workers = 0;
    bool cannot_start = false; // a thread failed to start: no more are tried

    // The oldest listed job that wants another helper and has pieces for
    // it: two at least, as a worker that comes for the last one only may
    // keep its caller waiting for it.
    job* job_to_join()
    {
        for (job* j = first; j; j = j->later)
            if (j->helpers < j->helpers_wanted && j->next.load(std::memory_order_relaxed) + 1 < j->pieces)
                return j;
        return nullptr;
    }

    void unlist(job& j)
    {
        for (job** at = &first; *at; at = &(*at)->later)
            if (*at == &j) {
                *at = j.later;
                return;
            }
    }

    void serve()
    {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            job* j;
            work.wait(held, [&] { return (j = job_to_join()) != nullptr; });
            ++j->helpers;
            held.unlock();
            work_on(*j);
            held.lock();
            if (--j->helpers == 0)
                left.notify_all();
        }
    }

    // Starts workers up to `count`; a thread that will not start leaves the
    // pool with those it has.  Called with the lock held.
    void grow_to(unsigned count)
    {
        while (workers < count && !cannot_start) {
            try {
                std::thread([this] { serve(); }).detach();
                ++workers;
            } catch (const std::exception&) {
                cannot_start = true;
            }
        }
    }
};

// Never destroyed: the workers wait on it until the process ends.
std::atomic<pool*> the_pool{nullptr}; // set again by a child of fork
std::once_flag pool_made;

// A child of fork has only the thread that forked, and none of the
// parent's workers: it starts a pool of its own on its first need, and
// leaves the parent's as it found it.
void after_fork_in_child() { the_pool = new pool; }

pool& the_pool_made()
{
    if (pool* p = the_pool.load(std::memory_order_acquire))
        return *p;
    std::call_once(pool_made, [] {
        the_pool = new pool;
        pthread_atfork(nullptr, nullptr, after_fork_in_child);
    });
    return *the_pool.load();
}

} // namespace

void run_pieces(std::size_t pieces, unsigned helpers, void (*piece)(void*, std::size_t), void* context)
{
    helpers = static_cast<unsigned>(std::min<std::size_t>(helpers, pieces > 0 ? pieces - 1 : 0));
    if (helpers == 0) {
        for (std::size_t k = 0; k < pieces; ++k)
            piece(context, k);
        return;
    }
    pool& p = the_pool_made();
    job j{pieces, helpers, piece, context};
    {
        const std::lock_guard<std::mutex> held(p.lock);
        p.grow_to(std::max(p.workers, helpers));
        job** last = &p.first;
        while (*last)
            last = &(*last)->later;
        *last = &j;
    }
    for (unsigned k = 0; k < helpers; ++k)
        p.work.notify_one();
    work_on(j);
    std::unique_lock<std::mutex> held(p.lock);
    p.unlist(j);
    if (j.helpers == 0)
        return;
    // The workers inside have a piece each at most left: the caller waits
    // for them awake for a while, since one that sleeps may wait far longer
    // for a core on a busy machine to wake it again.
    held.unlock();
    for (int spin = 0; spin < 16384; ++spin) {
        if (j.helpers.load(std::memory_order_acquire) == 0)
            return;
        spin_pause();
    }
    held.lock();
    p.left.wait(held, [&] { return j.helpers == 0; });
}

unsigned pool_workers()
{
    pool* p = the_pool.load();
    if (!p)
        return 0;
    const std::lock_guard<std::mutex> held(p->lock);
    return p->workers;
}
