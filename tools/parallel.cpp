// SPDX-License-Identifier: MIT
#include "parallel.hpp"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace qorvtool {

namespace {

// Hands out the indices below a count to pthreads through one state object on the stack of
// runParallel. Each worker claims indices from an atomic counter, runs the work without holding
// the lock, then counts the finished job under the mutex. The calling thread waits on that count,
// passes it to the progress callback, and joins the threads before the state goes away.
struct SharedState {
    std::size_t count;
    const std::function<void(std::size_t)>* work;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;
};

void* worker(void* argument) {
    auto& state = *static_cast<SharedState*>(argument);
    for (;;) {
        // Each claim is unique, so no index runs twice: with a count of 3, claims 0 to 2 run and a
        // claim of 3 or more ends its thread.
        const std::size_t index = state.next.fetch_add(1);
        if (index >= state.count) {
            return nullptr;
        }
        (*state.work)(index);
        const std::lock_guard<std::mutex> lock(state.mutex);
        ++state.done;
        state.finished.notify_one();
    }
}

// The stack of a new thread: what the main thread may grow to. musl's
// default of 128 KiB would give renders less than the program has.
std::size_t stackSize() {
    constexpr std::size_t fallback = std::size_t{8} << 20;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return fallback;
    }
    // A limit of 1 GiB is cut to 64 MiB, and one of 8 MiB is kept.
    return std::max<std::size_t>(static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur, fallback * 8)),
                                 PTHREAD_STACK_MIN);
}

} // namespace

void runParallel(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work,
                 const std::function<void(std::size_t)>& progress) {
    SharedState state;
    state.count = count;
    state.work = &work;
    pthread_attr_t attributes;
    const bool haveAttributes = ::pthread_attr_init(&attributes) == 0;
    if (haveAttributes) {
        ::pthread_attr_setstacksize(&attributes, stackSize());
    }
    std::vector<pthread_t> started;
    const std::size_t wanted = std::min<std::size_t>(std::max(threads, 1u), count);
    for (std::size_t i = 0; i < wanted; ++i) {
        pthread_t thread;
        // Not an error: the threads already started work through the remaining indices.
        if (::pthread_create(&thread, haveAttributes ? &attributes : nullptr, worker, &state) != 0) {
            break;
        }
        started.push_back(thread);
    }
    if (haveAttributes) {
        ::pthread_attr_destroy(&attributes);
    }
    // Also reached with a count of 0, where worker returns at its first claim.
    if (started.empty()) {
        worker(&state);
    }
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        while (state.done < count) {
            state.finished.wait_for(lock, std::chrono::milliseconds(100),
                                    [&state] { return state.done == state.count; });
            const std::size_t done = state.done;
            // Released so that a slow callback does not hold up workers counting their jobs.
            lock.unlock();
            progress(done);
            lock.lock();
        }
    }
    for (const pthread_t thread : started) {
        ::pthread_join(thread, nullptr);
    }
    progress(count);
}

} // namespace qorvtool
