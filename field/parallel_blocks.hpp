// Work over items 0 .. count-1 split into contiguous blocks, one per thread,
// all done before the call returns. Each block's work writes only its own
// items and its own outcome, so the results do not depend on how many
// blocks there are; the caller combines the outcomes afterwards. No
// exception crosses a thread: each is kept and rethrown at the end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

#include "field/thread_pool.hpp"

#if !defined(_WIN32)
#include <stdlib.h>  // getloadavg
#endif

namespace fieldsweep::field {

// The most threads the automatic choice takes.
constexpr int most_automatic_threads = 8;

// The cores not already busy: the cores less the load of the last minute,
// at least 1. Where the load is unknown, half the cores.
inline int idle_cores() {
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    double load = cores / 2.0;
#if !defined(_WIN32)
    double averages[1];
    if (getloadavg(averages, 1) == 1 && averages[0] >= 0.0) load = averages[0];
#endif
    const double idle = static_cast<double>(cores) - load;
    return idle >= static_cast<double>(cores) ? cores : std::max(1, static_cast<int>(idle));
}

// How many threads share `count` items. requested > 0: that many, but no
// more than the cores and the items. requested == 0: automatic, one thread
// per `items_per_thread` items (at least one thread), at most the idle
// cores and most_automatic_threads.
inline int thread_count(double requested, std::int64_t count, std::int64_t items_per_thread) {
    const std::int64_t items = std::max<std::int64_t>(count, 1);
    if (requested > 0.0) {
        const double cores = std::max(1.0, static_cast<double>(std::thread::hardware_concurrency()));
        return static_cast<int>(std::min({requested, cores, static_cast<double>(items)}));
    }
    const std::int64_t by_work = (items + items_per_thread - 1) / items_per_thread;
    return static_cast<int>(std::min<std::int64_t>({by_work, idle_cores(), most_automatic_threads}));
}

// First item of block `block` of `blocks` over `count` items.
inline std::int64_t block_start(std::int64_t count, int blocks, int block) {
    return count * block / blocks;
}

// Calls work(block, first, last) for blocks 0 .. blocks-1 over items
// [first, last) on the module's pool, `blocks` threads at most, the calling
// thread one of them, and returns when all are done. What a block's work
// throws (memory running out) is kept, and the lowest block's rethrown once
// every block has run.
template <class Work>
void parallel_blocks(std::int64_t count, int blocks, Work&& work) {
    blocks = std::max(blocks, 1);
    std::vector<std::exception_ptr> thrown(static_cast<std::size_t>(blocks));
    module_pool().for_chunks(blocks, blocks, [&](std::int64_t chunk) {
        const auto b = static_cast<int>(chunk);
        try {
            work(b, block_start(count, blocks, b), block_start(count, blocks, b + 1));
        } catch (...) {
            thrown[static_cast<std::size_t>(b)] = std::current_exception();
        }
    });
    for (const std::exception_ptr& e : thrown)
        if (e) std::rethrow_exception(e);
}

}  // namespace fieldsweep::field
