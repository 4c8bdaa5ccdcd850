#include "library/threads.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace {

// No frame takes more threads than it has runs of pixels_per_thread, two
// pieces, what pays for waking one: measured on a busy 15-thread Zen 5,
// fastest of 300, a frame of two pieces (131072 pixels) took 32 us on one
// thread and as long on 2, 4 or 8 (the caller was done before a worker
// woke), one of four took 64 us on one thread and 32 to 51 on 2 or 4.
constexpr std::size_t pixels_per_thread = 2 * piece_pixels;

// As many as help: past six threads the conversion of a frame is bound by
// the memory's bandwidth, and more of them only contend for it (measured on
// a 15-thread machine: 6 threads convert a 3840x2160 frame 10 % faster than
// 4 and 20 % faster than 8, and a 7680x4320 one 27 % faster than 4 and as
// fast as 8 or 15).
constexpr unsigned most_threads_that_help = 6;

// The cores that this process may run on (taskset, a container's share).
unsigned cores_to_run_on()
{
#if defined(__linux__)
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0)
        return std::max(1, CPU_COUNT(&cores));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

unsigned rgb2ycbcr::internal::threads_for(std::size_t pixels, unsigned threads)
{
    const std::size_t worth = std::max<std::size_t>(1, pixels / pixels_per_thread);
    if (worth == 1 || threads == 1) // asking the system for its threads costs more than a small frame
        return 1;
    if (threads == 0)
        threads = std::min(cores_to_run_on(), most_threads_that_help);
    return static_cast<unsigned>(std::min<std::size_t>(threads, worth));
}
