// A pool of worker threads kept between calls, shared by a module's parallel
// loops. Work is split into chunks whose boundaries the caller fixes (never
// the thread count), each chunk writes only its own outputs, and the caller
// combines per-chunk results in chunk order after the loop: so results do
// not depend on how many threads run it or which thread takes which chunk.
//
// (First version: runs every chunk on the calling thread. The worker threads
// replace it behind the same interface.)
#pragma once

#include <cstdint>

namespace fieldsweep::field {

class ThreadPool {
public:
    // Calls work(chunk) for every chunk in [0, chunks) on at most `threads`
    // threads, the calling thread one of them, and returns once all are
    // done. What a chunk throws is rethrown, the lowest chunk's, once every
    // chunk has finished or been skipped.
    template <class Work>
    void for_chunks(std::int64_t chunks, int threads, Work&& work) {
        (void)threads;
        for (std::int64_t chunk = 0; chunk < chunks; ++chunk) work(chunk);
    }
};

// The pool of this module (one per loaded module), its workers started on
// first use and stopped when the module is unloaded.
inline ThreadPool& module_pool() {
    static ThreadPool pool;
    return pool;
}

}  // namespace fieldsweep::field
