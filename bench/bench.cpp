// Converts frames of four sizes with each of our paths and with the peers,
// single-threaded, and prints Mpix/s with each contender's ratio to memcpy
// of the same bytes and to our best path.  The checked planar form also runs
// on 2, 4, 6, 8, automatic and all of the machine's threads, beside memcpy
// split over as many threads.  Every contender reads interleaved
// RGB (R, G, B in memory) and writes three bytes per pixel, except the rows
// of 4-byte layouts and the subsampled ones: the image entry point to I422,
// I420 and NV12, beside libyuv's function for the same layout, OpenCV's and
// swscale's 4:2:0 and NV12.
#include "block_geometry.h"
#include "dispatch/rbg2ycbcr_paths.h"
#include "library/streaming_choice.h"
#include "library/thread_pool.h"
#include "library/threads.h"
#include "plain_kernels.h"

#include <rgb2ycbcr/rgb2ycbcr.h>
#include <rgb2ycbcr/rgb2ycbcr.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <unistd.h>

#if defined(HAVE_SWSCALE)
extern "C" {
#include <libswscale/swscale.h>
}
#endif
#if defined(HAVE_LIBYUV)
#include <libyuv.h>
#endif
#if defined(HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

struct frame_size {
    const char* name;
    int width, height;
};

// 3072 pixels keep input and output in L1; the frame sizes do not fit any
// cache.  Each is a whole number of 16-pixel blocks, and several rows for
// the libraries that work row by row.
const frame_size sizes[] = {
    {"3072", 64, 48}, {"1920x1080", 1920, 1080}, {"3840x2160", 3840, 2160}, {"7680x4320", 7680, 4320}};

struct free_deleter {
    void operator()(void* p) const { std::free(p); }
};
using buffer = std::unique_ptr<std::uint8_t, free_deleter>;

buffer aligned_buffer(std::size_t size)
{
    auto* p = static_cast<std::uint8_t*>(std::aligned_alloc(cache_line_bytes, cache_lines(size) * cache_line_bytes));
    if (!p)
        std::abort();
    return buffer(p);
}

// Input and output of one size, shared by all contenders.
struct frame {
    int width, height;
    std::size_t pixels;
    buffer rgb, out, scratch, four; // four: the same pixels with a fourth byte each
};

frame& frame_of(const frame_size& size)
{
    static std::map<std::string, frame> frames;
    auto [it, added] = frames.try_emplace(size.name);
    frame& f = it->second;
    if (added) {
        f.width = size.width;
        f.height = size.height;
        f.pixels = std::size_t(size.width) * size.height;
        f.rgb = aligned_buffer(3 * f.pixels);
        f.out = aligned_buffer(3 * f.pixels);
        f.scratch = aligned_buffer(4 * f.pixels);
        std::uint64_t x = 0x2545F4914F6CDD1Dull;
        for (std::size_t i = 0; i < 3 * f.pixels; ++i) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            f.rgb.get()[i] = static_cast<std::uint8_t>(x);
        }
        f.four = aligned_buffer(4 * f.pixels);
        for (std::size_t p = 0; p < f.pixels; ++p) {
            std::memcpy(f.four.get() + 4 * p, f.rgb.get() + 3 * p, 3);
            f.four.get()[4 * p + 3] = 255;
        }
        std::memset(f.out.get(), 0, 3 * f.pixels);
        std::memset(f.scratch.get(), 0, 4 * f.pixels);
    }
    return f;
}

template <class Convert>
void run(benchmark::State& state, frame& f, Convert convert)
{
    for (auto _ : state) {
        convert(f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.pixels));
}

void add(const std::string& contender, const frame_size& size, std::function<void(frame&)> convert)
{
    benchmark::RegisterBenchmark((contender + "/" + size.name).c_str(),
                                 [&size, convert](benchmark::State& state) { run(state, frame_of(size), convert); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime(); // the caller's CPU time leaves out the time that it waits for the threads
}

// 2, 4, 6, 8, the machine's threads where that is another count, and 0:
// as many as help.
std::vector<unsigned> thread_counts()
{
    std::vector<unsigned> counts = {2, 4, 6, 8};
    if (const unsigned machine = std::thread::hardware_concurrency(); machine > 8)
        counts.push_back(machine);
    counts.push_back(0);
    return counts;
}

void add_contenders(const frame_size& size)
{
    // Each path as the checked entry point takes it: with streaming stores
    // where input and output do not fit the last-level cache.
    const bool streaming = rgb2ycbcr::internal::streams_past_cache(6 * std::size_t(size.width) * size.height);
    const auto add_blocks = [&size](const char* name, void (*convert)(const u8x16*, int, u8x16*)) {
        add(name, size, [convert](frame& f) {
            convert(reinterpret_cast<const u8x16*>(f.rgb.get()), static_cast<int>(3 * f.pixels),
                    reinterpret_cast<u8x16*>(f.out.get()));
        });
    };
    for (const conversion_path& path : conversion_paths())
        add_blocks(path.name, streaming ? path.convert_streaming : path.convert);
    // The same work written plainly for one instruction set, the yardstick
    // for the paths of that set.
    for (const plain_kernel& kernel : plain_kernels())
        if (kernel.runs())
            add_blocks(kernel.name, kernel.convert);
    // The checked entry point, writing the same planar layout as swscale.
    add("planar (checked)", size, [](frame& f) {
        rgb2ycbcr::rgb_to_planes({f.rgb.get(), 3 * f.pixels}, {f.out.get(), f.pixels},
                                 {f.out.get() + f.pixels, f.pixels}, {f.out.get() + 2 * f.pixels, f.pixels});
    });
    // The same with threads sharing the work, and memcpy shared alike: the
    // same pool's threads and the caller copy the same pieces.
    for (unsigned threads : thread_counts()) {
        const std::string count = threads ? std::to_string(threads) : std::string("auto");
        add("planar, " + count + " threads", size, [threads](frame& f) {
            rgb2ycbcr::rgb_to_planes({f.rgb.get(), 3 * f.pixels}, {f.out.get(), f.pixels},
                                     {f.out.get() + f.pixels, f.pixels}, {f.out.get() + 2 * f.pixels, f.pixels},
                                     threads);
        });
        if (threads)
            add("memcpy, " + count + " threads", size, [threads](frame& f) {
                const std::size_t bytes = 3 * f.pixels, piece = 3 * piece_pixels;
                auto copy = [&f, bytes, piece](std::size_t k) {
                    const std::size_t first = k * piece;
                    std::memcpy(f.out.get() + first, f.rgb.get() + first, std::min(bytes - first, piece));
                };
                run_pieces((bytes + piece - 1) / piece, threads - 1, copy);
            });
    }
    add("memcpy", size, [](frame& f) { std::memcpy(f.out.get(), f.rgb.get(), 3 * f.pixels); });
    // The image entry point in each layout, one thread; the 4-byte ones
    // read the same pixels with a fourth byte each, beside memcpy of as many
    // bytes.
    const char* layout_names[] = {"rgb", "bgr", "rgba", "bgra", "argb", "abgr"};
    for (int layout = YCBCR_LAYOUT_RGB; layout <= YCBCR_LAYOUT_ABGR; ++layout)
        add(std::string("image ") + layout_names[layout], size, [layout](frame& f) {
            const std::size_t bytes = layout <= YCBCR_LAYOUT_BGR ? 3 : 4;
            const ycbcr_image image{bytes == 3 ? f.rgb.get() : f.four.get(), std::size_t(f.width),
                                    std::size_t(f.height), bytes * f.width, ycbcr_layout(layout)};
            const ycbcr_planes planes{YCBCR_FORMAT_I444,      f.out.get(),          std::size_t(f.width),
                                      f.out.get() + f.pixels, std::size_t(f.width), f.out.get() + 2 * f.pixels,
                                      std::size_t(f.width)};
            ycbcr_convert_image(&image, &planes, 1);
        });
    add("memcpy 4-byte", size, [](frame& f) { std::memcpy(f.scratch.get(), f.four.get(), 4 * f.pixels); });
    // The same to subsampled chroma: every format from RGB, 4:2:0 and NV12
    // from every layout, as their peers below write them.
    const std::pair<const char*, ycbcr_format> formats[] = {
        {"I422", YCBCR_FORMAT_I422}, {"I420", YCBCR_FORMAT_I420}, {"NV12", YCBCR_FORMAT_NV12}};
    for (int layout = YCBCR_LAYOUT_RGB; layout <= YCBCR_LAYOUT_ABGR; ++layout)
        for (const auto& [format_name, format] : formats) {
            if (layout != YCBCR_LAYOUT_RGB && format == YCBCR_FORMAT_I422)
                continue;
            add(std::string(format_name) + " " + layout_names[layout], size, [layout, format](frame& f) {
                const std::size_t bytes = layout <= YCBCR_LAYOUT_BGR ? 3 : 4, width = f.width;
                const ycbcr_image image{bytes == 3 ? f.rgb.get() : f.four.get(), width, std::size_t(f.height),
                                        bytes * width, ycbcr_layout(layout)};
                const std::size_t chroma_width = ycbcr_chroma_width(format, width);
                std::uint8_t* cb = f.out.get() + f.pixels;
                const bool nv12 = format == YCBCR_FORMAT_NV12;
                const ycbcr_planes planes{format,
                                          f.out.get(),
                                          width,
                                          cb,
                                          nv12 ? 2 * chroma_width : chroma_width,
                                          nv12 ? nullptr : cb + chroma_width * ycbcr_chroma_height(format, f.height),
                                          chroma_width};
                ycbcr_convert_image(&image, &planes, 1);
            });
        }

#if defined(HAVE_SWSCALE)
    // 4:2:0 as swscale writes it, to three planes or to NV12.
    for (const auto& [name, format] :
         {std::pair{"swscale yuv420p", AV_PIX_FMT_YUV420P}, std::pair{"swscale nv12", AV_PIX_FMT_NV12}})
        add(name, size, [format](frame& f) {
            static std::map<std::pair<int, int>, SwsContext*> contexts;
            SwsContext*& context = contexts[{f.width, format}];
            if (!context)
                context = sws_getContext(f.width, f.height, AV_PIX_FMT_RGB24, f.width, f.height, format, SWS_POINT,
                                         nullptr, nullptr, nullptr);
            const std::uint8_t* source[] = {f.rgb.get()};
            const int source_stride[] = {3 * f.width};
            const bool nv12 = format == AV_PIX_FMT_NV12;
            std::uint8_t* planes[] = {f.out.get(), f.out.get() + f.pixels, f.out.get() + f.pixels + f.pixels / 4};
            const int strides[] = {f.width, nv12 ? f.width : f.width / 2, f.width / 2};
            sws_scale(context, source, source_stride, 0, f.height, planes, strides);
        });
    add("swscale", size, [](frame& f) {
        // BT.601 limited range is swscale's default; it runs in the calling
        // thread unless asked for more.
        static std::map<int, SwsContext*> contexts;
        SwsContext*& context = contexts[f.width];
        if (!context)
            context = sws_getContext(f.width, f.height, AV_PIX_FMT_RGB24, f.width, f.height, AV_PIX_FMT_YUV444P,
                                     SWS_POINT, nullptr, nullptr, nullptr);
        const std::uint8_t* source[] = {f.rgb.get()};
        const int source_stride[] = {3 * f.width};
        std::uint8_t* planes[] = {f.out.get(), f.out.get() + f.pixels, f.out.get() + 2 * f.pixels};
        const int strides[] = {f.width, f.width, f.width};
        sws_scale(context, source, source_stride, 0, f.height, planes, strides);
    });
#endif
#if defined(HAVE_SWSCALE)
    for (const auto& [name, format] :
         {std::pair{"swscale rgba", AV_PIX_FMT_RGBA}, std::pair{"swscale bgra", AV_PIX_FMT_BGRA}})
        add(name, size, [format](frame& f) {
            static std::map<std::pair<int, int>, SwsContext*> contexts;
            SwsContext*& context = contexts[{f.width, int(format)}];
            if (!context)
                context = sws_getContext(f.width, f.height, format, f.width, f.height, AV_PIX_FMT_YUV444P, SWS_POINT,
                                         nullptr, nullptr, nullptr);
            const std::uint8_t* source[] = {f.four.get()};
            const int source_stride[] = {4 * f.width};
            std::uint8_t* planes[] = {f.out.get(), f.out.get() + f.pixels, f.out.get() + 2 * f.pixels};
            const int strides[] = {f.width, f.width, f.width};
            sws_scale(context, source, source_stride, 0, f.height, planes, strides);
        });
#endif
#if defined(HAVE_LIBYUV)
    add("libyuv RAW>ARGB>I444", size, [](frame& f) {
        libyuv::RAWToARGB(f.rgb.get(), 3 * f.width, f.scratch.get(), 4 * f.width, f.width, f.height);
        libyuv::ARGBToI444(f.scratch.get(), 4 * f.width, f.out.get(), f.width, f.out.get() + f.pixels, f.width,
                           f.out.get() + 2 * f.pixels, f.width, f.width, f.height);
    });
    // ARGBToI444 reads B, G, R, A in memory: the bgra layout; ABGR (R, G, B,
    // A in memory, our rgba) through ABGRToARGB first, libyuv having no
    // ABGRToI444.
    add("libyuv ARGBToI444 (bgra)", size, [](frame& f) {
        libyuv::ARGBToI444(f.four.get(), 4 * f.width, f.out.get(), f.width, f.out.get() + f.pixels, f.width,
                           f.out.get() + 2 * f.pixels, f.width, f.width, f.height);
    });
    add("libyuv ABGR>ARGB>I444 (rgba)", size, [](frame& f) {
        libyuv::ABGRToARGB(f.four.get(), 4 * f.width, f.scratch.get(), 4 * f.width, f.width, f.height);
        libyuv::ARGBToI444(f.scratch.get(), 4 * f.width, f.out.get(), f.width, f.out.get() + f.pixels, f.width,
                           f.out.get() + 2 * f.pixels, f.width, f.width, f.height);
    });
    // libyuv names a layout by its bytes as a little-endian word: its RAW is
    // our rgb, RGB24 bgr, ABGR rgba, ARGB bgra, BGRA argb and RGBA abgr.
    using to_i420 =
        int (*)(const std::uint8_t*, int, std::uint8_t*, int, std::uint8_t*, int, std::uint8_t*, int, int, int);
    const std::tuple<const char*, to_i420, int> i420_peers[] = {
        {"RAWToI420", libyuv::RAWToI420, 3},   {"RGB24ToI420", libyuv::RGB24ToI420, 3},
        {"ABGRToI420", libyuv::ABGRToI420, 4}, {"ARGBToI420", libyuv::ARGBToI420, 4},
        {"BGRAToI420", libyuv::BGRAToI420, 4}, {"RGBAToI420", libyuv::RGBAToI420, 4}};
    for (const auto& [name, convert, bytes] : i420_peers)
        add(std::string("libyuv ") + name, size, [convert, bytes](frame& f) {
            const std::size_t chroma = f.pixels / 4;
            convert(bytes == 3 ? f.rgb.get() : f.four.get(), bytes * f.width, f.out.get(), f.width,
                    f.out.get() + f.pixels, f.width / 2, f.out.get() + f.pixels + chroma, f.width / 2, f.width,
                    f.height);
        });
    using to_nv12 = int (*)(const std::uint8_t*, int, std::uint8_t*, int, std::uint8_t*, int, int, int);
    const std::pair<const char*, to_nv12> nv12_peers[] = {{"ABGRToNV12", libyuv::ABGRToNV12},
                                                          {"ARGBToNV12", libyuv::ARGBToNV12}};
    for (const auto& [name, convert] : nv12_peers)
        add(std::string("libyuv ") + name, size, [convert](frame& f) {
            convert(f.four.get(), 4 * f.width, f.out.get(), f.width, f.out.get() + f.pixels, f.width, f.width,
                    f.height);
        });
#endif
#if defined(HAVE_OPENCV)
    add("opencv RGBA2YCrCb", size, [](frame& f) {
        const cv::Mat source(f.height, f.width, CV_8UC4, f.four.get());
        cv::Mat target(f.height, f.width, CV_8UC3, f.out.get());
        cv::cvtColor(source, target, cv::COLOR_RGB2YCrCb);
    });
    add("opencv RGB2YCrCb", size, [](frame& f) {
        const cv::Mat source(f.height, f.width, CV_8UC3, f.rgb.get());
        cv::Mat target(f.height, f.width, CV_8UC3, f.out.get());
        cv::cvtColor(source, target, cv::COLOR_RGB2YCrCb);
    });
    add("opencv RGB2YUV_I420", size, [](frame& f) {
        const cv::Mat source(f.height, f.width, CV_8UC3, f.rgb.get());
        cv::Mat target(f.height * 3 / 2, f.width, CV_8UC1, f.out.get());
        cv::cvtColor(source, target, cv::COLOR_RGB2YUV_I420);
    });
#endif
}

// Shows the aggregates on the console and keeps every repetition's rate,
// then prints the table: the median and the fastest repetition of each
// contender and size.  Another tenant of a shared machine only ever slows a
// repetition down, and in bursts longer than one, so the fastest repetitions
// are the ones that measure the code; the ratios are taken between them.
class table_reporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, not into a pipe or tee.
    table_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    // The context as Google Benchmark gives it, but for its warning that its
    // own library was built without NDEBUG (as Debian builds it): that
    // leaves its checks in the library, while the timed loops are inlined
    // from its header into this optimised program.
    bool ReportContext(const Context& context) override
    {
        std::ostream& err = GetErrorStream();
        std::ostringstream text;
        SetErrorStream(&text);
        const bool ok = ConsoleReporter::ReportContext(context);
        SetErrorStream(&err);
        std::istringstream lines(text.str());
        for (std::string line; std::getline(lines, line);)
            if (line.find("Library was built as DEBUG") == std::string::npos)
                err << line << '\n';
            else
                err << "Google Benchmark's library keeps its checks (built as DEBUG); the timed loops are this "
                       "program's own, optimised\n";
        return ok;
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> aggregates;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate) {
                aggregates.push_back(run);
                continue;
            }
            const std::string& name = run.run_name.function_name;
            const auto slash = name.rfind('/');
            rates[name.substr(slash + 1)][name.substr(0, slash)].push_back(run.counters.at("items_per_second") / 1e6);
        }
        ConsoleReporter::ReportRuns(aggregates);
    }

    void print_table() const
    {
        const std::string best = conversion_paths().front().name;
        for (const frame_size& size : sizes) {
            const auto found = rates.find(size.name);
            if (found == rates.end())
                continue;
            const auto& row = found->second;
            std::printf("\n%s pixels: Mpix/s over %zu repetitions; ratios of the fastest\n", size.name,
                        row.begin()->second.size());
            // (*) The threaded rows against memcpy on as many threads.
            // Under another tenant's load memcpy itself slows, and every
            // ratio to it says less: its rate tells a reader how quiet the run was.
            if (row.count("memcpy"))
                std::printf("  memcpy copied %.1f GB/s (3 bytes in and 3 out a pixel)\n",
                            fastest(row.at("memcpy")) * 3 / 1000);
            std::printf("  %-22s %10s %10s %10s %10s\n", "contender", "median", "fastest", "/memcpy*",
                        std::string("/" + best).c_str());
            for (const auto& [contender, samples] : row) {
                const auto ratio = [&](const std::string& to) {
                    return row.count(to) ? fastest(samples) / fastest(row.at(to)) : 0.0;
                };
                std::printf("  %-22s %10.1f %10.1f %10.2f %10.2f\n", contender.c_str(), median(samples),
                            fastest(samples), ratio(memcpy_beside(contender, std::size_t(size.width) * size.height)),
                            ratio(best));
            }
        }

        // The comparisons this project holds itself to, from this same run.  A
        // name with a * stands for the fastest of the rows that it matches.
        struct goal {
            const char* size;
            std::string contender, to;
            double at_least;
        };
        std::vector<goal> goals = {
            {"1920x1080", "ssse3", "swscale", 5.0},
            {"1920x1080", "ssse3", "portable", 10.0},
            {"3072", best, "ssse3", 1.45},
            {"3840x2160", best, "memcpy", 0.95},
            {"3840x2160", "planar (checked)", "memcpy", 0.95},
            {"3840x2160", "planar, * threads", "memcpy, * threads", 0.9},
            {"3840x2160", "planar, auto threads", "memcpy, * threads", 0.9},
            {"1920x1080", "planar (checked)", best, 0.8},
            {"1920x1080", "planar (checked)", "swscale", 1.0},
            {"3072", "avx2", "plain avx2", 1.25},
            {"3072", "avx512vbmi", "plain avx512", 1.3},
            {"1920x1080", "avx512vbmi", "memcpy", 0.75},
            {"1920x1080", "planar, auto threads", "planar (checked)", 1.0},
            {"3840x2160", "planar, auto threads", "planar (checked)", 1.0},
            {"3072", "ssse3", "plain ssse3", 1.1},
            {"1920x1080", "avx2", "plain avx2", 1.0},
            {"3840x2160", "avx2", "plain avx2", 1.0},
        };
        // The 4-byte layouts at the RGB layout's speed, in cache and in a frame.
        for (const char* size : {"3072", "1920x1080"})
            for (const char* layout : {"image rgba", "image bgra", "image argb", "image abgr"})
                goals.push_back({size, layout, "image rgb", 0.9});
        // 4:2:0 at least as fast as 4:4:4, which it writes half the bytes of,
        // and twice libyuv's function from the same layout.
        goals.push_back({"1920x1080", "I420 rgb", "image rgb", 1.0});
        for (const auto& [ours, peer] : {std::pair{"I420 rgb", "libyuv RAWToI420"},
                                         {"I420 bgr", "libyuv RGB24ToI420"},
                                         {"I420 rgba", "libyuv ABGRToI420"},
                                         {"I420 bgra", "libyuv ARGBToI420"},
                                         {"I420 argb", "libyuv BGRAToI420"},
                                         {"I420 abgr", "libyuv RGBAToI420"},
                                         {"NV12 rgba", "libyuv ABGRToNV12"},
                                         {"NV12 bgra", "libyuv ARGBToNV12"}})
            goals.push_back({"1920x1080", ours, peer, 2.0});
        // Where a wider path is the best, the two-block path is held to the
        // best path's comparisons as well.
        if (best != "avx2")
            goals.insert(goals.begin() + 4, {{"3072", "avx2", "ssse3", 1.45}, {"3840x2160", "avx2", "memcpy", 0.95}});
        std::printf("\ngoals (ratios of the fastest repetitions, this run)\n");
        for (const goal& g : goals) {
            const auto row = rates.find(g.size);
            if (row == rates.end())
                continue;
            const double contender = fastest_of(row->second, g.contender), to = fastest_of(row->second, g.to);
            if (contender == 0 || to == 0)
                continue;
            const double ratio = contender / to;
            std::printf("  %-9s %s / %s = %.2f (at least %.2f): %s", g.size, g.contender.c_str(), g.to.c_str(), ratio,
                        g.at_least, ratio >= g.at_least ? "met" : "not met");
            // A goal against memcpy holds only on a quiet run: its rate shows how quiet.
            if (g.to.starts_with("memcpy"))
                std::printf(" (memcpy %.1f GB/s)", to * 3 / 1000);
            std::printf("\n");
        }
    }

private:
    static double fastest(const std::vector<double>& samples)
    {
        return *std::max_element(samples.begin(), samples.end());
    }
    // The memcpy that a contender is measured against: the threaded planar
    // rows against memcpy split over as many threads, the rest against one.
    static std::string memcpy_beside(const std::string& contender, std::size_t pixels)
    {
        const std::string head = "planar, ", tail = " threads";
        if (!contender.starts_with(head) || !contender.ends_with(tail))
            return "memcpy";
        const std::string count = contender.substr(head.size(), contender.size() - head.size() - tail.size());
        const unsigned threads = rgb2ycbcr::internal::threads_for(pixels, count == "auto" ? 0 : std::stoul(count));
        return threads > 1 ? "memcpy, " + std::to_string(threads) + " threads" : "memcpy";
    }

    // The fastest repetition of the named contender, or of every contender
    // that the name matches where it has a *; 0 where none ran.
    static double fastest_of(const std::map<std::string, std::vector<double>>& row, const std::string& name)
    {
        const std::size_t star = std::min(name.find('*'), name.size());
        const std::string head = name.substr(0, star), tail = name.substr(std::min(star + 1, name.size()));
        double best = 0;
        for (const auto& [contender, samples] : row)
            if (star == name.size() ? contender == name
                                    : contender.size() >= head.size() + tail.size() && contender.starts_with(head) &&
                        contender.ends_with(tail))
                best = std::max(best, fastest(samples));
        return best;
    }
    static double median(std::vector<double> samples)
    {
        std::sort(samples.begin(), samples.end());
        const std::size_t n = samples.size();
        return n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    }

    std::map<std::string, std::map<std::string, std::vector<double>>> rates; // size -> contender -> Mpix/s
};

} // namespace

int main(int argc, char** argv)
{
    const char* missing[] = {
#if !defined(HAVE_SWSCALE)
        "swscale (libswscale-dev)",
#endif
#if !defined(HAVE_LIBYUV)
        "libyuv (libyuv-dev)",
#endif
#if !defined(HAVE_OPENCV)
        "OpenCV (libopencv-dev)",
#endif
        nullptr
    };
    for (const char* const* peer = missing; *peer; ++peer)
        std::printf("not built with %s\n", *peer);
#if defined(HAVE_OPENCV)
    cv::setNumThreads(1);
#endif

    // Repetitions in random order, so that the machine's drift falls on all
    // contenders alike; the command line may override these.
    std::vector<char*> args = {argv[0]};
    std::string defaults[] = {"--benchmark_repetitions=30", "--benchmark_enable_random_interleaving=true",
                              "--benchmark_min_time=0.01"};
    for (std::string& flag : defaults)
        args.push_back(flag.data());
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    for (const frame_size& size : sizes)
        add_contenders(size);
    table_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_table();
    benchmark::Shutdown();
}
