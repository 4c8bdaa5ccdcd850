#include "library/thread_pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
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
    std::atomic<unsigned> helpers{0}; // workers inside, who join under the pool's lock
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
// half_life_ns since.
constexpr double half_life_ns = 100e6;

struct way_record {
    double ns = 0, pieces = 0, at_ns = 0;

    double ns_a_piece() const { return ns / pieces; }
    bool tried() const { return pieces > 0; }

    void add(double took_ns, std::size_t count, double now_ns)
    {
        const double kept = std::exp2(-(now_ns - at_ns) / half_life_ns);
        ns = ns * kept + took_ns;
        pieces = pieces * kept + double(count);
        at_ns = now_ns;
    }
};

// Which way is faster of late, sharing only where it takes at most 4/5 of
// the time a piece: a worker that another process takes the core from
// while it holds a piece keeps its caller waiting for as long as the
// system gives that process (milliseconds on a busy machine, several
// frames' work), and no count of workers or size of pieces avoids that;
// where it happens often, only running alone does.  The other way is tried
// again after a while, for a few calls of which the first two are not
// counted (they find the frames in the caches of the other way's threads,
// the output in each of a stream's buffers that take turns): alone
// soon, as a try that loses costs little beside what sharing saved, and
// shared after twice as long each time that it loses (half as long each
// time that it wins, so that a lucky try on a busy machine brings back no
// string of costly ones); and never sooner than ten times the last try
// took, so that tries cost little.
constexpr double alone_again_ns = 100e6, shortest_wait_ns = 100e6, longest_wait_ns = 1600e6;
constexpr double waits_a_try = 10;
constexpr int calls_a_try = 5, uncounted_calls = 2;

struct sharing_choice {
    bool shared, counted, ends_try;
};

struct sharing_record {
    std::mutex lock; // held for a few instructions
    way_record alone, shared;
    double try_started_ns = 0, tried_ns = 0;                                  // the last try's start and end
    double alone_wait_ns = alone_again_ns, shared_wait_ns = shortest_wait_ns; // after it
    int try_left = 0;                                                         // calls left of the try
    bool trying_shared = false;

    bool sharing_better() const { return !alone.tried() || 5 * shared.ns_a_piece() <= 4 * alone.ns_a_piece(); }

    // How to run a call that starts at `now_ns` on the steady clock.
    sharing_choice choose(double now_ns)
    {
        const std::lock_guard<std::mutex> held(lock);
        if (try_left > 0) {
            --try_left;
            return {trying_shared, try_left < calls_a_try - uncounted_calls, try_left == 0};
        }
        const bool both = shared.tried() && alone.tried(), better = sharing_better();
        if (both && now_ns - tried_ns < (better ? alone_wait_ns : shared_wait_ns))
            return {better, true, false};
        trying_shared = both ? !better : !shared.tried();
        try_left = calls_a_try - 1;
        try_started_ns = now_ns;
        return {trying_shared, false, false};
    }

    // A call of `pieces` that took `took_ns` until `now_ns`.
    void took(const sharing_choice& way, double took_ns, std::size_t pieces, double now_ns)
    {
        if (!way.counted)
            return;
        const std::lock_guard<std::mutex> held(lock);
        (way.shared ? shared : alone).add(took_ns, pieces, now_ns);
        if (!way.ends_try)
            return;
        tried_ns = now_ns;
        const double least = waits_a_try * (now_ns - try_started_ns);
        if (!way.shared)
            alone_wait_ns = std::max(least, alone_again_ns);
        else
            shared_wait_ns = std::max(least,
                                      sharing_better() ? std::max(shared_wait_ns / 2, shortest_wait_ns)
                                                       : std::min(2 * shared_wait_ns, longest_wait_ns));
    }
};

struct pool {
    std::mutex lock;
    // Counts of the jobs listed and of the times a worker left one, which
    // idle workers and waiting callers wait on.  Not condition variables:
    // glibc's signal waits for the waiters it signalled before to wake, and
    // on a busy machine each of them may wait milliseconds for a core.
    std::atomic<std::uint32_t> listed{0}, left{0};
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
        for (;;) {
            const std::uint32_t seen = listed.load(std::memory_order_acquire);
            job* j;
            bool more; // wanted, woken by this worker
            {
                const std::lock_guard<std::mutex> held(lock);
                if ((j = job_to_join()))
                    ++j->helpers;
                more = j && job_to_join();
            }
            if (!j) {
                listed.wait(seen, std::memory_order_acquire);
                continue;
            }
            if (more)
                listed.notify_one();
            work_on(*j);
            j->helpers.fetch_sub(1, std::memory_order_release); // the last touch: its caller may return
            left.fetch_add(1, std::memory_order_release);
            left.notify_all();
        }
    }

    // Lists a job for the workers and wakes one, which wakes another if
    // more are wanted, and so on: a wake-up costs its caller a call into
    // the system, and may hand its core to the worker woken.  Tells whether
    // it started workers for the job.
    bool post(job& j)
    {
        bool started;
        {
            const std::lock_guard<std::mutex> held(lock);
            const unsigned had = workers;
            grow_to(std::max(workers, j.helpers_wanted));
            started = workers > had;
            job** last = &first;
            while (*last)
                last = &(*last)->later;
            *last = &j;
        }
        listed.fetch_add(1, std::memory_order_release);
        listed.notify_one();
        return started;
    }

    // Unlists a job whose pieces are all taken and waits for the workers
    // inside to leave it.  They have a piece each at most left: the caller
    // waits for them awake for a while, since one that sleeps may wait far
    // longer for a core on a busy machine to wake it again.
    void wait_for_helpers(job& j)
    {
        {
            const std::lock_guard<std::mutex> held(lock);
            unlist(j);
        }
        for (int spin = 0; spin < 16384; ++spin) {
            if (j.helpers.load(std::memory_order_acquire) == 0)
                return;
            spin_pause();
        }
        for (;;) {
            const std::uint32_t seen = left.load(std::memory_order_acquire);
            if (j.helpers.load(std::memory_order_acquire) == 0)
                return;
            left.wait(seen, std::memory_order_acquire);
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

void run_alone(std::size_t pieces, void (*piece)(void*, std::size_t), void* context)
{
    for (std::size_t k = 0; k < pieces; ++k)
        piece(context, k);
}

// Tells whether it started workers.
bool run_shared(pool& p, std::size_t pieces, unsigned helpers, void (*piece)(void*, std::size_t), void* context)
{
    job j{pieces, helpers, piece, context};
    const bool started = p.post(j);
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
    sharing_choice way = p.record.choose(start);
    if (!way.shared)
        run_alone(pieces, piece, context);
    else if (run_shared(p, pieces, helpers, piece, context))
        way.counted = false; // starting threads is no part of what sharing costs
    const double end = ns_of(clock::now());
    p.record.took(way, end - start, pieces, end);
}

unsigned pool_workers()
{
    pool* p = the_pool.load();
    if (!p)
        return 0;
    const std::lock_guard<std::mutex> held(p->lock);
    return p->workers;
}
