#include "library/thread_pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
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

using clock = std::chrono::steady_clock;

double ns_of(clock::time_point t) { return std::chrono::duration<double, std::nano>(t.time_since_epoch()).count(); }

// The time that pieces took one way (by the caller alone, or shared with
// workers) over recent calls, each call counting half as much for every
// half_life_ns since.  Races between callers only lose a call's part.
constexpr double half_life_ns = 100e6;

struct way_record {
    std::atomic<double> ns{0}, pieces{0}, at_ns{0};

    double ns_a_piece() const { return ns.load(std::memory_order_relaxed) / pieces.load(std::memory_order_relaxed); }
    bool tried() const { return pieces.load(std::memory_order_relaxed) > 0; }

    void add(double took_ns, std::size_t count, double now_ns)
    {
        const double kept = std::exp2(-(now_ns - at_ns.load(std::memory_order_relaxed)) / half_life_ns);
        ns.store(ns.load(std::memory_order_relaxed) * kept + took_ns, std::memory_order_relaxed);
        pieces.store(pieces.load(std::memory_order_relaxed) * kept + double(count), std::memory_order_relaxed);
        at_ns.store(now_ns, std::memory_order_relaxed);
    }
};

// Which way is faster of late; the other is tried again after a while,
// twice as long each time that it loses again.  A worker that another
// process takes the core from while it holds a piece keeps its caller
// waiting for as long as the system gives that process (milliseconds on a
// busy machine, several frames' work), and no count of workers or size of
// pieces avoids that: where it happens often, only running alone does.
constexpr double shortest_wait_ns = 20e6, longest_wait_ns = 1280e6;

struct sharing_record {
    way_record alone, shared;
    std::atomic<double> other_tried_ns{0}, wait_ns{shortest_wait_ns};

    bool sharing_better() const { return !alone.tried() || shared.ns_a_piece() <= alone.ns_a_piece(); }

    // Whether to share a call that starts at `now_ns` on the steady clock.
    bool share(double now_ns)
    {
        if (!shared.tried() || !alone.tried())
            return !shared.tried();
        const bool better = sharing_better();
        if (now_ns - other_tried_ns.load(std::memory_order_relaxed) < wait_ns.load(std::memory_order_relaxed))
            return better;
        other_tried_ns.store(now_ns, std::memory_order_relaxed);
        return !better;
    }

    // A call of `pieces` that took `took_ns` until `now_ns`, shared or not.
    void took(bool was_shared, double took_ns, std::size_t pieces, double now_ns)
    {
        const bool sharing_was_better = sharing_better();
        (was_shared ? shared : alone).add(took_ns, pieces, now_ns);
        const bool lost_again = was_shared != sharing_was_better && sharing_better() == sharing_was_better;
        const double wait = wait_ns.load(std::memory_order_relaxed);
        if (lost_again)
            wait_ns.store(std::min(2 * wait, longest_wait_ns), std::memory_order_relaxed);
        else if (sharing_better() != sharing_was_better)
            wait_ns.store(shortest_wait_ns, std::memory_order_relaxed);
    }
};

struct pool {
    std::mutex lock;
    std::condition_variable work, left; // a job was listed; a worker left a job
    job* first = nullptr;
    unsigned workers = 0;
    bool cannot_start = false; // a thread failed to start: no more are tried
    sharing_record record;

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

    // Unlists a job whose pieces are all taken and waits for the workers
    // inside to leave it.  They have a piece each at most left: the caller
    // waits for them awake for a while, since one that sleeps may wait far
    // longer for a core on a busy machine to wake it again.
    void wait_for_helpers(job& j)
    {
        std::unique_lock<std::mutex> held(lock);
        unlist(j);
        if (j.helpers == 0)
            return;
        held.unlock();
        for (int spin = 0; spin < 16384; ++spin) {
            if (j.helpers.load(std::memory_order_acquire) == 0)
                return;
            spin_pause();
        }
        held.lock();
        left.wait(held, [&] { return j.helpers == 0; });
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

namespace {

void run_alone(std::size_t pieces, void (*piece)(void*, std::size_t), void* context)
{
    for (std::size_t k = 0; k < pieces; ++k)
        piece(context, k);
}

// Tells whether it started workers.
bool run_shared(pool& p, std::size_t pieces, unsigned helpers, void (*piece)(void*, std::size_t), void* context)
{
    job j{pieces, helpers, piece, context};
    bool started;
    {
        const std::lock_guard<std::mutex> held(p.lock);
        const unsigned had = p.workers;
        p.grow_to(std::max(p.workers, helpers));
        started = p.workers > had;
        job** last = &p.first;
        while (*last)
            last = &(*last)->later;
        *last = &j;
    }
    for (unsigned k = 0; k < helpers; ++k)
        p.work.notify_one();
    work_on(j);
    p.wait_for_helpers(j);
    return started;
}

unsigned helpers_for(std::size_t pieces, unsigned helpers)
{
    return static_cast<unsigned>(std::min<std::size_t>(helpers, pieces > 0 ? pieces - 1 : 0));
}

} // namespace

void run_pieces(std::size_t pieces, unsigned helpers, void (*piece)(void*, std::size_t), void* context)
{
    helpers = helpers_for(pieces, helpers);
    if (helpers == 0)
        return run_alone(pieces, piece, context);
    run_shared(the_pool_made(), pieces, helpers, piece, context);
}

void run_pieces_where_they_pay(std::size_t pieces, unsigned helpers, void (*piece)(void*, std::size_t), void* context)
{
    helpers = helpers_for(pieces, helpers);
    if (helpers == 0)
        return run_alone(pieces, piece, context);
    pool& p = the_pool_made();
    const double start = ns_of(clock::now());
    const bool shared = p.record.share(start);
    if (!shared)
        run_alone(pieces, piece, context);
    else if (run_shared(p, pieces, helpers, piece, context))
        return; // starting threads is no part of what sharing costs
    const double end = ns_of(clock::now());
    p.record.took(shared, end - start, pieces, end);
}

unsigned pool_workers()
{
    pool* p = the_pool.load();
    if (!p)
        return 0;
    const std::lock_guard<std::mutex> held(p->lock);
    return p->workers;
}
