// The pool that shares a conversion: every piece run once whatever the
// count of helpers, many callers at once, a child of fork, and threads that
// will not start.
#include "library/thread_pool.h"
#include "support.h"

#include <rgb2ycbcr/rgb2ycbcr.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED 1 // whose runtime stands in for pthread_create itself
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED 1
#endif
#endif

// Threads that the tests refuse to start: this executable's pthread_create
// stands before the C library's, and fails with EAGAIN once `threads_left`
// has run out (negative: no limit).
std::atomic<int> threads_left{-1};

#if !defined(SANITIZED)
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument)
{
    using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto create = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
    for (int left = threads_left.load(); left >= 0;)
        if (left == 0)
            return EAGAIN;
        else if (threads_left.compare_exchange_weak(left, left - 1))
            break;
    return create(thread, attributes, start, argument);
}
#endif

namespace {

// Runs `check` in a child of fork and tells whether it exited with 0.
template <class Check>
bool child_passes(Check check)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(check() ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs `pieces` pieces on `helpers` (or on the caller alone where that
// has been faster) and tells how many times each ran.
std::vector<int> runs_of_each(std::size_t pieces, unsigned helpers, bool where_they_pay = false)
{
    std::vector<std::atomic<int>> runs(pieces);
    auto piece = [&](std::size_t k) { runs[k].fetch_add(1); };
    if (where_they_pay)
        run_pieces_where_they_pay(pieces, helpers, piece);
    else
        run_pieces(pieces, helpers, piece);
    return std::vector<int>(runs.begin(), runs.end());
}

TEST(ThreadPool, EveryPieceRunsOnceForEveryCountOfHelpers)
{
    for (bool where_they_pay : {false, true})
        for (std::size_t pieces : {0, 1, 2, 7, 64, 1000})
            for (unsigned helpers : {0u, 1u, 2u, 3u, 8u, 40u})
                EXPECT_EQ(runs_of_each(pieces, helpers, where_they_pay), std::vector<int>(pieces, 1))
                    << pieces << " pieces, " << helpers << " helpers" << (where_they_pay ? ", where they pay" : "");
}

// Of `calls` calls of 8 pieces on 3 helpers where they pay, whose pieces
// sleep `on_caller` on the calling thread and `on_worker` on a worker,
// how many of the last `last` had a worker's help.
int helped_calls(int calls, int last, std::chrono::microseconds on_caller, std::chrono::microseconds on_worker)
{
    int helped = 0;
    for (int call = 0; call < calls; ++call) {
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> worker_ran{false};
        auto piece = [&](std::size_t) {
            const bool mine = std::this_thread::get_id() == caller;
            worker_ran = worker_ran || !mine;
            std::this_thread::sleep_for(mine ? on_caller : on_worker);
        };
        run_pieces_where_they_pay(8, 3, piece);
        helped += call >= calls - last && worker_ran;
    }
    return helped;
}

// A child of fork, so that each starts with a pool that has no record.
TEST(ThreadPool, WorkersHelpWhereTheyHaveBeenFasterAndOnlyThere)
{
    using std::chrono::microseconds;
    EXPECT_TRUE(child_passes([] { return helped_calls(40, 20, microseconds(2000), microseconds(2000)) >= 12; }))
        << "pieces that take as long anywhere";
    EXPECT_TRUE(child_passes([] { return helped_calls(120, 60, microseconds(100), microseconds(20000)) <= 10; }))
        << "workers held up";
    EXPECT_TRUE(child_passes([] {
        helped_calls(5, 0, microseconds(100), microseconds(20000));
        return helped_calls(50, 20, microseconds(500), microseconds(500)) >= 14;
    })) << "workers no longer held up";
}

// A frame that takes several threads, and its planes converted on one.
struct frame {
    std::vector<std::uint8_t> rgb;
    std::vector<std::uint8_t> planes;
    explicit frame(std::uint64_t seed, std::size_t pixels = 1920 * 1080 + 5)
        : rgb(random_bytes(3 * pixels, seed))
        , planes(3 * pixels)
    {
    }
    std::vector<std::uint8_t> converted(unsigned threads) const
    {
        const std::size_t pixels = rgb.size() / 3;
        std::vector<std::uint8_t> out(3 * pixels);
        const std::span<std::uint8_t> all(out);
        rgb2ycbcr::rgb_to_planes(rgb, all.first(pixels), all.subspan(pixels, pixels), all.subspan(2 * pixels), threads);
        return out;
    }
};

TEST(ThreadPool, ManyCallersAtOnceEachGetTheirOwnBytes)
{
    constexpr int callers = 6;
    std::vector<frame> frames;
    std::vector<std::vector<std::uint8_t>> alone;
    for (int k = 0; k < callers; ++k) {
        frames.emplace_back(100 + k);
        alone.push_back(frames.back().converted(1));
    }
    std::vector<std::vector<std::uint8_t>> together(callers);
    std::vector<std::thread> threads;
    for (int k = 0; k < callers; ++k)
        threads.emplace_back([&, k] {
            for (unsigned count : {0u, 2u, 4u, 15u})
                if (frames[k].converted(count) != alone[k])
                    return;
            together[k] = frames[k].converted(0);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int k = 0; k < callers; ++k)
        EXPECT_EQ(together[k], alone[k]) << "caller " << k;
}

// A piece that itself shares its work waits for no worker that it holds.
TEST(ThreadPool, APieceMayShareItsOwnWork)
{
    std::atomic<int> runs{0};
    auto inner = [&](std::size_t) { runs.fetch_add(1); };
    auto outer = [&](std::size_t) { run_pieces(16, 4, inner); };
    run_pieces(16, 4, outer);
    EXPECT_EQ(runs.load(), 16 * 16);
}

TEST(ThreadPool, AChildOfForkConvertsWithAPoolOfItsOwn)
{
    const frame f(7);
    const std::vector<std::uint8_t> want = f.converted(1);
    ASSERT_EQ(f.converted(4), want); // the parent's pool is started
    ASSERT_GT(pool_workers(), 0u);
    EXPECT_TRUE(child_passes([&] {
        const bool fresh = pool_workers() == 0;
        return fresh && f.converted(4) == want && pool_workers() > 0 && f.converted(0) == want;
    }));
    EXPECT_EQ(f.converted(4), want); // and the parent's still serves
}

TEST(ThreadPool, AsManyAsHelpAreNoMoreThanTheCoresThisProcessMayRunOn)
{
    const frame f(9);
    const std::vector<std::uint8_t> want = f.converted(1);
    EXPECT_TRUE(child_passes([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        return sched_setaffinity(0, sizeof one, &one) == 0 && f.converted(0) == want && pool_workers() == 0;
    }));
}

TEST(ThreadPool, ThreadsThatWillNotStartLeaveFewerThreads)
{
#if defined(SANITIZED)
    GTEST_SKIP() << "the sanitizers' runtime stands in for pthread_create itself";
#endif
    const frame f(8);
    const std::vector<std::uint8_t> want = f.converted(1);
    for (int startable : {0, 1, 2}) {
        EXPECT_TRUE(child_passes([&] {
            threads_left = startable;
            const bool converted = f.converted(6) == want && f.converted(0) == want;
            return converted && pool_workers() == unsigned(startable) &&
                runs_of_each(100, 8) == std::vector<int>(100, 1);
        })) << startable
            << " threads startable";
    }
}

} // namespace
