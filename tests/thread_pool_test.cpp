// The module thread pool: every chunk run once on at most the threads asked
// for, the lowest failing chunk's exception, calls from inside a chunk and
// from two threads at once, a pool reused over many calls, and a pool in a
// forked process (as Octave's parallel package forks).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "field/thread_pool.hpp"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fieldsweep {
namespace {

using field::ThreadPool;

// The threads the pool may use beside the caller on this machine.
int usable_threads(int threads) {
    return std::min(threads, std::max(1, static_cast<int>(std::thread::hardware_concurrency())));
}

TEST(ThreadPool, RunsEveryChunkOnceOnAtMostTheThreadsAskedFor) {
    ThreadPool pool;  // grows from one thread to many and back
    for (const int threads : {1, 2, 3, 8, 15, 40})
        for (const std::int64_t chunks : {0, 1, 2, 7, 8, 9, 100, 5000}) {
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(chunks));
            std::mutex mutex;
            std::set<std::thread::id> taking_part;
            pool.for_chunks(chunks, threads, [&](std::int64_t chunk) {
                runs[static_cast<std::size_t>(chunk)].fetch_add(1);
                const std::lock_guard<std::mutex> lock(mutex);
                taking_part.insert(std::this_thread::get_id());
            });
            for (std::int64_t c = 0; c < chunks; ++c)
                ASSERT_EQ(runs[static_cast<std::size_t>(c)].load(), 1)
                    << "chunk " << c << " of " << chunks << ", " << threads << " threads";
            EXPECT_LE(taking_part.size(), static_cast<std::size_t>(usable_threads(threads)))
                << chunks << " chunks, " << threads << " threads";
            EXPECT_LE(pool.worker_count(), usable_threads(40) - 1);
        }
}

TEST(ThreadPool, RethrowsTheLowestFailingChunkAfterRunningEveryChunkBelowIt) {
    ThreadPool pool;
    for (const int threads : {1, 3, 8})
        for (int round = 0; round < 20; ++round) {
            std::vector<std::atomic<int>> runs(200);
            try {
                pool.for_chunks(200, threads, [&](std::int64_t chunk) {
                    runs[static_cast<std::size_t>(chunk)].fetch_add(1);
                    if (chunk == 150 || chunk == 61 || chunk == 199) throw std::runtime_error(std::to_string(chunk));
                });
                ADD_FAILURE() << "nothing rethrown, " << threads << " threads";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "61") << threads << " threads";
            }
            for (std::size_t c = 0; c <= 61; ++c) ASSERT_EQ(runs[c].load(), 1) << "chunk " << c;
            for (std::size_t c = 62; c < runs.size(); ++c) ASSERT_LE(runs[c].load(), 1) << "chunk " << c;
        }
    // And the pool runs the next call in full.
    std::atomic<std::int64_t> sum{0};
    pool.for_chunks(100, 8, [&](std::int64_t chunk) { sum += chunk; });
    EXPECT_EQ(sum.load(), 4950);
}

TEST(ThreadPool, CallsFromAChunkOrFromTwoThreadsAtOnceRunWithoutDeadlock) {
    ThreadPool pool;
    std::vector<std::atomic<int>> inner(64 * 64);
    pool.for_chunks(64, 8, [&](std::int64_t outer) {
        pool.for_chunks(64, 8, [&](std::int64_t chunk) { inner[static_cast<std::size_t>(outer * 64 + chunk)]++; });
    });
    EXPECT_TRUE(std::all_of(inner.begin(), inner.end(), [](const std::atomic<int>& runs) { return runs == 1; }));

    // Two host threads sharing one pool: each call runs all its chunks,
    // on the workers or on its own thread.
    const auto calls = [&](std::int64_t* total) {
        for (int call = 0; call < 2000; ++call) {
            std::atomic<std::int64_t> sum{0};
            pool.for_chunks(1 + call % 50, 4, [&](std::int64_t chunk) { sum += chunk + 1; });
            *total += sum.load();
        }
    };
    std::int64_t first = 0, second = 0;
    std::thread other(calls, &second);
    calls(&first);
    other.join();
    std::int64_t expected = 0;
    for (int call = 0; call < 2000; ++call) expected += (1 + call % 50) * (2 + call % 50) / 2;
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
}

// Many short loops back to back, as a colour-by-colour sweep runs them:
// each loop sees the previous loop's writes, and the pool starts no thread
// after the first call.
TEST(ThreadPool, ManyCallsBackToBackSeeEachOthersResults) {
    ThreadPool pool;
    std::vector<std::int64_t> even(1000, 0), odd(1000, 0);
    pool.for_chunks(10, 4, [](std::int64_t) {});
    const int workers = pool.worker_count();
    const int loops = 20000;
    for (int loop = 0; loop < loops; ++loop) {
        const std::vector<std::int64_t>& from = loop % 2 == 0 ? even : odd;
        std::vector<std::int64_t>& to = loop % 2 == 0 ? odd : even;
        pool.for_chunks(10, 4, [&](std::int64_t chunk) {
            // Each item reads what another chunk wrote in the previous loop.
            for (std::size_t i = static_cast<std::size_t>(chunk) * 100; i < static_cast<std::size_t>(chunk + 1) * 100; ++i)
                to[i] = from[(i + 100) % from.size()] + 1;
        });
    }
    for (std::size_t i = 0; i < even.size(); ++i) ASSERT_EQ(even[i], loops) << i;
    EXPECT_EQ(pool.worker_count(), workers);
}

// Calls of different lengths on different numbers of threads, back to back:
// workers still taking chunks of one call while the next opens split its
// chunks into other shares, yet every chunk of every call runs once.
TEST(ThreadPool, CallsOfChangingLengthsAndThreadsRunEveryChunkOnce) {
    ThreadPool pool;
    const std::int64_t lengths[] = {9, 2, 31, 8, 600, 3, 17};
    const int threads[] = {8, 3, 5, 2, 8};
    std::vector<std::atomic<int>> runs(600);
    std::atomic<int> stray{0};
    for (int loop = 0; loop < 5000; ++loop) {
        const std::int64_t chunks = lengths[loop % 7];
        pool.for_chunks(chunks, threads[loop % 5], [&](std::int64_t chunk) {
            if (chunk >= 0 && chunk < chunks)
                runs[static_cast<std::size_t>(chunk)].fetch_add(1);
            else
                stray.fetch_add(1);
        });
        ASSERT_EQ(stray.load(), 0) << "loop " << loop;
        for (std::int64_t c = 0; c < chunks; ++c)
            ASSERT_EQ(runs[static_cast<std::size_t>(c)].exchange(0), 1) << "chunk " << c << " of " << chunks
                                                                        << ", loop " << loop;
    }
}

#if !defined(_WIN32)
// The child has none of the workers: its calls run in full and destroying
// the pool neither joins nor waits for them.
TEST(ThreadPool, AForkedProcessRunsItsCallsAndEnds) {
    auto pool = std::make_unique<ThreadPool>();
    pool->for_chunks(100, 8, [](std::int64_t) {});
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        std::atomic<std::int64_t> sum{0};
        pool->for_chunks(100, 8, [&](std::int64_t chunk) { sum += chunk; });
        pool.reset();
        _exit(sum.load() == 4950 ? 0 : 1);
    }
    // A child that hangs fails the test rather than hanging it.
    int status = 0;
    pid_t ended = 0;
    for (int wait = 0; wait < 2000 && ended == 0; ++wait) {
        ended = waitpid(child, &status, WNOHANG);
        if (ended == 0) usleep(10000);
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the forked process did not end within 20 s";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

}  // namespace
}  // namespace fieldsweep
