// A pool of worker threads kept between calls, shared by a module's parallel
// loops. Work is split into chunks whose boundaries the caller fixes (never
// the thread count), each chunk writes only its own outputs, and the caller
// combines per-chunk results in chunk order after the loop: so results do
// not depend on how many threads run it or which thread takes which chunk.
//
// The calling thread and the workers that join each own a contiguous share
// of the chunks, the same share in every loop of the same length (so a
// thread finds in its cache what it wrote in the previous loop over the
// same sites: a sweep's tile classes, stored in one locality order, cover
// the plane alike). A thread takes the chunks of its share one at a time from
// the share's counter, then those left in the other shares: so a thread
// the system deschedules holds up a loop by at most the chunk it is
// running, and the caller waits for chunks being run, never for a worker
// to arrive. Between loops a worker waits for the next one yielding its
// core, for as long as a sweep's serial steps take, then sleeps on a
// condition variable; the caller spins briefly while the last chunks
// finish, then sleeps.
//
// Preconditions of for_chunks: the work of a chunk does not wait for another
// chunk; the pool is not destroyed during a call.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(_M_X64) || defined(_M_IX86)
#include <intrin.h>  // _mm_pause
#endif
#if !defined(_WIN32)
#include <unistd.h>  // getpid
#endif
#if defined(_WIN32)
// Kernel32's, declared here: <windows.h> defines macros (near, far, min,
// ...) that names in this code base use.
extern "C" __declspec(dllimport) int __stdcall GetModuleHandleExW(unsigned long flags, const wchar_t* name,
                                                                  void** module);
#endif

namespace fieldsweep::field {

class ThreadPool {
public:
    ThreadPool() = default;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool() {
        if (resident_ || forked()) {
            for (std::thread& worker : workers_) worker.detach();
            (void)sleep_.release();
        } else {
            stop_workers();
        }
    }

    // Calls work(chunk) for every chunk in [0, chunks) on at most `threads`
    // threads, the calling thread one of them, and returns once all are
    // done. What a chunk throws is rethrown, the lowest chunk's, once every
    // chunk has finished or been skipped: chunks above one that threw may be
    // skipped, those below it never are. A call made while the pool runs
    // another (from a chunk, or from a second thread) runs on its calling
    // thread alone, as does a call for more than 2^31 - 1 chunks.
    template <class Work>
    void for_chunks(std::int64_t chunks, int threads, Work&& work) {
        using Callable = std::remove_reference_t<Work>;
        const ChunkFunction call = [](void* callable, std::int64_t chunk) { (*static_cast<Callable*>(callable))(chunk); };
        void* const callable = const_cast<void*>(static_cast<const void*>(std::addressof(work)));
        if (chunks > 0 && !share(chunks, threads, call, callable))
            for (std::int64_t chunk = 0; chunk < chunks; ++chunk) work(chunk);
    }

    // The worker threads running now (for tests).
    int worker_count() const { return started_.load(std::memory_order_acquire); }

private:
    using ChunkFunction = void (*)(void* callable, std::int64_t chunk);

    // A share's ticket holds the call's number (high half) and the share's
    // next chunk (low half), so that taking a chunk and checking that it
    // belongs to the call the taker read the call's fields for is one
    // compare-and-swap. A closed call's next chunk is past any call's
    // chunks. (A taker would have to be stalled between two instructions for
    // 2^32 calls to mistake one call for another.)
    static constexpr std::uint64_t closed_chunk = 0xffffffffu;
    static constexpr std::int64_t most_shared_chunks = 0x7fffffff;
    // How long the caller spins for the last chunks, and a worker for the
    // next call (about the serial work between a sweep's loops), before
    // they sleep.
    static constexpr std::chrono::microseconds caller_spin{50}, worker_spin{1000};

    // Read once: the system reads a file to count the cores.
    static int most_workers() {
        static const int most = std::max(0, std::min(255, static_cast<int>(std::thread::hardware_concurrency()) - 1));
        return most;
    }

    // Runs the call on the workers and this thread; false, having run
    // nothing, when it must run on this thread alone.
    bool share(std::int64_t chunks, int threads, ChunkFunction call, void* callable) {
        const int wanted = static_cast<int>(std::min<std::int64_t>({threads - std::int64_t{1}, chunks - 1,
                                                                   most_workers()}));
        if (wanted <= 0 || chunks > most_shared_chunks) return false;
        if (in_use_.exchange(true, std::memory_order_acquire)) return false;
        if (forked()) {
            in_use_.store(false, std::memory_order_release);
            return false;
        }
        const int helpers = std::min(wanted, start_workers(wanted));
        if (helpers == 0) {
            in_use_.store(false, std::memory_order_release);
            return false;
        }
        const std::uint64_t call_number = (++calls_ & 0xffffffffu) << 32;
        call_.store(call, std::memory_order_release);
        callable_.store(callable, std::memory_order_release);
        chunks_.store(chunks, std::memory_order_release);
        helpers_.store(helpers, std::memory_order_release);
        done_.store(0, std::memory_order_relaxed);
        lowest_thrown_.store(std::numeric_limits<std::int64_t>::max(), std::memory_order_relaxed);
        for (int share = 0; share <= helpers; ++share)
            shares_[share].ticket.store(call_number | share_begin(share, chunks, helpers), std::memory_order_release);
        wake_.fetch_add(1, std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_seq_cst) > 0) {
            const std::lock_guard<std::mutex> lock(sleep_->mutex);
            sleep_->wake.notify_all();
        }

        take_chunks(0);
        wait_for_chunks(chunks);
        for (int share = 0; share <= helpers; ++share)
            shares_[share].ticket.store(call_number | closed_chunk, std::memory_order_release);
        std::exception_ptr thrown = std::move(thrown_);
        thrown_ = nullptr;
        in_use_.store(false, std::memory_order_release);
        if (thrown) std::rethrow_exception(thrown);
        return true;
    }

    // The first chunk of a seat's share of a call: seats 0..helpers share the
    // chunks in contiguous runs, so that in loops of equal length a seat
    // takes chunks covering the same sites each time.
    static std::int64_t share_begin(int share, std::int64_t chunks, int helpers) {
        return share * chunks / (helpers + 1);
    }

    // Takes and runs chunks of the current call until none is left, as its
    // caller (seat 0) or as worker seat - 1, which takes part only in calls
    // with at least `seat` helpers: first those of its own share, then those
    // left in the others'.
    void take_chunks(int seat) {
        for (int offset = 0;; ++offset) {
            const int helpers = helpers_.load(std::memory_order_acquire);
            if (seat > helpers || offset > helpers) return;
            take_share((seat + offset) % (helpers + 1));
        }
    }

    void take_share(int share) {
        std::atomic<std::uint64_t>& counter = shares_[share].ticket;
        std::uint64_t ticket = counter.load(std::memory_order_acquire);
        for (;;) {
            // Read before the compare-and-swap; it succeeds only if these
            // are the fields of the call the ticket names.
            const ChunkFunction call = call_.load(std::memory_order_acquire);
            void* const callable = callable_.load(std::memory_order_acquire);
            const std::int64_t chunks = chunks_.load(std::memory_order_acquire);
            const int helpers = helpers_.load(std::memory_order_acquire);
            const auto chunk = static_cast<std::int64_t>(ticket & 0xffffffffu);
            if (share > helpers || chunk >= share_begin(share + 1, chunks, helpers)) return;
            if (!counter.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel,
                                               std::memory_order_acquire))
                continue;
            run_chunk(call, callable, chunk, chunks);
        }
    }

    void run_chunk(ChunkFunction call, void* callable, std::int64_t chunk, std::int64_t chunks) {
        // Chunks below the lowest that threw still run, so which one's
        // exception is rethrown does not depend on timing.
        if (chunk < lowest_thrown_.load(std::memory_order_relaxed)) {
            try {
                call(callable, chunk);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(thrown_mutex_);
                if (chunk < lowest_thrown_.load(std::memory_order_relaxed)) {
                    lowest_thrown_.store(chunk, std::memory_order_relaxed);
                    thrown_ = std::current_exception();
                }
            }
        }
        if (done_.fetch_add(1, std::memory_order_seq_cst) + 1 == chunks &&
            caller_waiting_.load(std::memory_order_seq_cst)) {
            const std::lock_guard<std::mutex> lock(sleep_->mutex);
            sleep_->done.notify_one();
        }
    }

    // Spins until ready() for at most `limit`. A caller waiting for chunks
    // being finished pauses between looks; a worker waiting for a call
    // yields its core, which on a busy machine lets whatever else waits for
    // the core run (the caller takes the chunks no worker comes for).
    template <class Ready>
    static bool spin_until(Ready&& ready, std::chrono::microseconds limit, bool yield) {
        const auto start = std::chrono::steady_clock::now();
        for (int round = 1;; ++round) {
            if (ready()) return true;
            if (round % 16 == 0 && std::chrono::steady_clock::now() - start > limit) return false;
            if (yield)
                std::this_thread::yield();
            else
                pause();
        }
    }

    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(_M_X64) || defined(_M_IX86)
        _mm_pause();
#endif
    }

    void wait_for_chunks(std::int64_t chunks) {
        const auto all_done = [&] { return done_.load(std::memory_order_acquire) == chunks; };
        if (spin_until(all_done, caller_spin, false)) return;
        caller_waiting_.store(true, std::memory_order_seq_cst);
        std::unique_lock<std::mutex> lock(sleep_->mutex);
        while (done_.load(std::memory_order_seq_cst) != chunks) sleep_->done.wait(lock);
        caller_waiting_.store(false, std::memory_order_relaxed);
    }

    void work_loop(int seat) {
        std::uint64_t seen = 0;
        for (;;) {
            const auto woken = [&] {
                return wake_.load(std::memory_order_acquire) != seen || stopping_.load(std::memory_order_acquire);
            };
            if (!spin_until(woken, worker_spin, true)) {
                std::unique_lock<std::mutex> lock(sleep_->mutex);
                sleepers_.fetch_add(1, std::memory_order_seq_cst);
                while (wake_.load(std::memory_order_seq_cst) == seen && !stopping_.load(std::memory_order_relaxed))
                    sleep_->wake.wait(lock);
                sleepers_.fetch_sub(1, std::memory_order_relaxed);
            }
            if (stopping_.load(std::memory_order_acquire)) return;
            seen = wake_.load(std::memory_order_acquire);
            take_chunks(seat);
        }
    }

    // Starts workers up to `wanted` (while the system lets it) and returns
    // how many run. Only the pool's user calls it.
    int start_workers(int wanted) {
        if (!sleep_) {
            try {
                workers_.reserve(static_cast<std::size_t>(most_workers()));
                sleep_ = std::make_unique<Sleep>();
            } catch (const std::bad_alloc&) {
                return 0;
            }
            resident_ = pin_module();
#if !defined(_WIN32)
            owner_ = getpid();
#endif
        }
        while (static_cast<int>(workers_.size()) < wanted) {
            const int seat = static_cast<int>(workers_.size()) + 1;
            try {
                workers_.emplace_back([this, seat] { work_loop(seat); });
            } catch (const std::system_error&) {
                break;
            }
            started_.store(static_cast<int>(workers_.size()), std::memory_order_release);
        }
        return static_cast<int>(workers_.size());
    }

#if defined(_WIN32)
    // Windows runs a DLL's static destructors under the loader lock, which
    // an ending thread waits for: joining the workers there never returns.
    // So a pool in a module's image keeps its module loaded until the
    // process ends, which ends the workers; another pool stops them.
    bool pin_module() {
        constexpr unsigned long pin = 0x1, from_address = 0x4;  // GET_MODULE_HANDLE_EX_FLAG_...
        void* module = nullptr;
        return GetModuleHandleExW(pin | from_address, reinterpret_cast<const wchar_t*>(this), &module) != 0;
    }
#else
    // Elsewhere a module's static destructors, run as it is unloaded, stop
    // and join the workers.
    static bool pin_module() { return false; }
#endif

    // A process forked from the one that started the workers has none of
    // them (fork copies the forking thread alone), and perhaps a mutex a
    // worker held: it runs its calls on the calling thread, touches none of
    // the workers' state, and at its end lets go of the copied handles.
    bool forked() const {
#if defined(_WIN32)
        return false;
#else
        return !workers_.empty() && owner_ != getpid();
#endif
    }

    void stop_workers() {
        if (!sleep_) return;
        {
            const std::lock_guard<std::mutex> lock(sleep_->mutex);
            stopping_.store(true, std::memory_order_release);
            sleep_->wake.notify_all();
        }
        for (std::thread& worker : workers_) worker.join();
    }

    // The call being run: written by its caller before the ticket opens it.
    // What every chunk changes (a share's ticket, the count done) and what is
    // only read lie on cache lines of their own. Seats 0..255: the caller and
    // at most most_workers() workers.
    struct alignas(64) Share {
        std::atomic<std::uint64_t> ticket{closed_chunk};
    };
    Share shares_[256];
    alignas(64) std::atomic<std::int64_t> done_{0};
    alignas(64) std::atomic<ChunkFunction> call_{nullptr};
    std::atomic<void*> callable_{nullptr};
    std::atomic<std::int64_t> chunks_{0};
    std::atomic<int> helpers_{0};
    std::atomic<std::int64_t> lowest_thrown_{0};
    std::mutex thrown_mutex_;
    std::exception_ptr thrown_;

    // The pool's user: at most one call at a time.
    alignas(64) std::atomic<bool> in_use_{false};
    std::uint64_t calls_ = 0;
    std::vector<std::thread> workers_;
    bool resident_ = false;  // kept until the process ends
#if !defined(_WIN32)
    pid_t owner_ = 0;  // the process that started the workers
#endif
    std::atomic<int> started_{0};

    // Waking sleeping workers and a waiting caller.
    alignas(64) std::atomic<std::uint64_t> wake_{0};
    std::atomic<int> sleepers_{0};
    std::atomic<bool> caller_waiting_{false};
    std::atomic<bool> stopping_{false};
    // Where workers sleep and a caller waits, made with the first worker. A
    // forked process leaves it be: its condition variables count waiters
    // that fork did not copy, and destroying them would wait for those.
    struct Sleep {
        std::mutex mutex;
        std::condition_variable wake, done;
    };
    std::unique_ptr<Sleep> sleep_;
};

// The pool of this module (one per loaded module), its workers started on
// first use and stopped when the module is unloaded.
inline ThreadPool& module_pool() {
    static ThreadPool pool;
    return pool;
}

}  // namespace fieldsweep::field
