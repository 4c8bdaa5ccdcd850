#include "library/thread_pool.h"

#include <pthread.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

namespace {

using clock = std::chrono::steady_clock;

// One call's work.  It lives on its caller's stack and is listed in the
// pool while pieces remain; a worker joins it only under the pool's lock
// and while it is listed, and the caller waits for every worker that joined
// to leave before it returns.
struct job {
    std::size_t pieces;
    unsigned helpers_wanted;
    void (*piece)(void*, std::size_t);
    void* context;
    clock::time_point posted;
    std::atomic<std::size_t> next{0};
    std::atomic<unsigned> helpers{0};        // workers inside, who join under the pool's lock
    std::atomic<std::uint32_t> last_left{0}; // microseconds after `posted` that the last worker left
    job* later = nullptr;                    // the list of jobs, oldest first

    std::uint32_t us_since_posted(clock::time_point t) const
    {
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(t - posted).count());
    }

    void leave()
    {
        const std::uint32_t now = us_since_posted(clock::now());
        for (std::uint32_t was = last_left.load(std::memory_order_relaxed);
             was < now && !last_left.compare_exchange_weak(was, now, std::memory_order_relaxed);)
            ;
        helpers.fetch_sub(1, std::memory_order_release); // the last touch: its caller may return
    }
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

// Sleeps while `word` holds `seen`, and wakes `count` of the threads that
// sleep on it.  On Linux a futex, which wakes as many as wanted in one call
// that returns at once (std::atomic wakes one or all).
void sleep_while(std::atomic<std::uint32_t>& word, std::uint32_t seen)
{
#if defined(__linux__)
    static_assert(sizeof word == sizeof(std::uint32_t) && std::atomic<std::uint32_t>::is_always_lock_free);
    syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
#else
    word.wait(seen, std::memory_order_acquire);
#endif
}

void wake(std::atomic<std::uint32_t>& word, unsigned count)
{
#if defined(__linux__)
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
#else
    count == 1 ? word.notify_one() : word.notify_all();
#endif
}

// Takes pieces until none is left, and tells how many it took.
std::size_t work_on(job& j)
{
    std::size_t taken = 0;
    for (std::size_t k; (k = j.next.fetch_add(1, std::memory_order_relaxed)) < j.pieces; ++taken)
        j.piece(j.context, k);
    return taken;
}

constexpr int awake_us = 50; // how long an idle worker stays awake, in microseconds

// How many helpers a call for as many as help may take: as many as pay.  A
// worker that another process takes the core from while it holds a piece
// keeps its caller waiting for as long as the system gives that process
// (milliseconds on a busy machine, several frames' work), and no size of
// pieces avoids that; the more workers on busy cores, the more often it
// happens.  So each shared call weighs the time it took against the time
// the caller alone would have taken (its own time a piece, times the
// pieces), and a count holds over a run of calls only where they took at
// most 4/5 of that; where they took more (or more already than the whole
// run may), the next calls take one helper fewer, down to none.  After a
// run that paid, one more is let in (and after a run alone, one); the run
// before the next change doubles each time that one did not pay, and
// halves each time it did, so that a count that loses is tried seldom.
constexpr int shortest_run = 16, longest_run = 4096;

struct helper_limit {
    std::mutex lock; // held for a few instructions
    unsigned most = ~0u;
    int calls = 0, run = shortest_run;
    double took_us = 0, alone_us = 0; // over this run's calls
    bool added = false;               // the last change let one more in

    unsigned allowed(unsigned wanted)
    {
        const std::lock_guard<std::mutex> held(lock);
        return std::min(wanted, most);
    }

    // After a call that wanted `wanted` helpers, took `helpers` (none: the
    // caller ran alone) and `took` microseconds, where the caller alone
    // would have taken about `alone`.
    void after(unsigned wanted, unsigned helpers, double took, double alone)
    {
        const std::lock_guard<std::mutex> held(lock);
        took_us += took, alone_us += alone, ++calls;
        const bool lost = helpers > 0 && 5 * took_us * calls > 4 * alone_us * run;
        if (!lost && calls < run)
            return;
        if (lost) {
            if (added)
                run = std::min(2 * run, longest_run);
            most = helpers - 1, added = false;
        } else {
            if (added)
                run = std::max(run / 2, shortest_run);
            added = helpers < wanted;
            most = std::max(most, helpers + added); // a call that wanted fewer says nothing of more
        }
        calls = 0, took_us = alone_us = 0;
    }
};

struct pool {
    std::mutex lock;
    // Counts of the jobs listed and of the times a worker left one, which
    // idle workers and waiting callers wait on.  Not condition variables:
    // glibc's signal waits for the waiters it signalled before to wake, and
    // on a busy machine each of them may wait milliseconds for a core.
    std::atomic<std::uint32_t> listed{0}, left{0};
    std::atomic<unsigned> sleeping{0}; // workers asleep on `listed`, or about to be
    job* first = nullptr;
    unsigned workers = 0;
    bool cannot_start = false; // a thread failed to start: no more are tried
    helper_limit limit;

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
            const std::uint32_t seen = listed.load(std::memory_order_seq_cst);
            job* j;
            {
                const std::lock_guard<std::mutex> held(lock);
                if ((j = job_to_join()))
                    ++j->helpers;
            }
            if (!j) {
                wait_for_listing(seen);
                continue;
            }
            work_on(*j);
            j->leave();
            left.fetch_add(1, std::memory_order_release);
            left.notify_all();
        }
    }

    // Waits for a job listed after `seen`: awake for a while, as a stream of
    // frames lists the next one within microseconds and waking a thread
    // that sleeps takes tens of them (an idle core of a virtual machine,
    // a hundred), then asleep.
    void wait_for_listing(std::uint32_t seen)
    {
        const clock::time_point until = clock::now() + std::chrono::microseconds(awake_us);
        do
            for (int spin = 0; spin < 64; ++spin) {
                if (listed.load(std::memory_order_acquire) != seen)
                    return;
                spin_pause();
            }
        while (clock::now() < until);
        sleeping.fetch_add(1, std::memory_order_seq_cst);
        if (listed.load(std::memory_order_seq_cst) == seen)
            sleep_while(listed, seen);
        sleeping.fetch_sub(1, std::memory_order_relaxed);
    }

    // Lists a job for the workers and wakes as many sleeping ones as it
    // wants at once (one woken after another, the last would come a few
    // wake-ups late, when the caller is nearly done).  Tells whether it
    // started workers for the job.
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
        listed.fetch_add(1, std::memory_order_seq_cst);
        if (const unsigned asleep = sleeping.load(std::memory_order_seq_cst))
            wake(listed, std::min(asleep, j.helpers_wanted));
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

// How a shared call went.
struct shared_call {
    bool started;    // it started workers
    double took_us;  // until its last piece was done
    double alone_us; // about what the caller alone would have taken
};

shared_call run_shared(pool& p, std::size_t pieces, unsigned helpers, void (*piece)(void*, std::size_t), void* context)
{
    job j{pieces, helpers, piece, context, clock::now()};
    const bool started = p.post(j);
    const clock::time_point start = clock::now();
    const std::size_t mine = work_on(j);
    const clock::time_point done = clock::now();
    p.wait_for_helpers(j);
    const double worked = std::chrono::duration<double, std::micro>(done - start).count();
    const double took = std::max<double>(j.us_since_posted(done), j.last_left.load(std::memory_order_relaxed));
    return {started, took, mine > 0 ? worked / double(mine) * double(pieces) : took};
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
    const unsigned allowed = p.limit.allowed(helpers);
    if (allowed == 0) {
        run_alone(pieces, piece, context);
        return p.limit.after(helpers, 0, 0, 0);
    }
    const shared_call call = run_shared(p, pieces, allowed, piece, context);
    if (!call.started) // a thread that has just started comes late, and says nothing of what sharing costs
        p.limit.after(helpers, allowed, call.took_us, call.alone_us);
}

unsigned pool_workers()
{
    pool* p = the_pool.load();
    if (!p)
        return 0;
    const std::lock_guard<std::mutex> held(p->lock);
    return p->workers;
}
