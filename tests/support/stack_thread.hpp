// SPDX-License-Identifier: MIT
#ifndef QORV_TESTS_SUPPORT_STACK_THREAD_HPP
#define QORV_TESTS_SUPPORT_STACK_THREAD_HPP

// Runs a test body on a thread with a stack of a given size, so that a deep
// recursion that would fit the main thread's 8 MiB still crashes the test when
// it does not fit the devices' smaller stacks, and reports how much of that
// stack the body used.

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QORV_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QORV_TEST_SANITIZED 1
#endif
#endif

namespace stacktest {

// The stack that every input must fit on the devices.
constexpr std::size_t deviceStack = std::size_t(1) << 20;

// Sanitizers put red zones around every local and keep shadow frames, so the
// same recursion needs several times the stack: give them 8 MiB instead.
#ifdef QORV_TEST_SANITIZED
constexpr bool sanitized = true;
constexpr std::size_t testStack = std::size_t(8) << 20;
#else
constexpr bool sanitized = false;
constexpr std::size_t testStack = deviceStack;
#endif

namespace detail {

constexpr unsigned char paint = 0xA5;
// Left alone below the painter's own frame so that memset's frame and a
// signal frame do not land on painted bytes.
constexpr std::size_t slack = 4096;

struct Job {
    const std::function<void()>* body;
    std::exception_ptr error;
    std::size_t used = 0;
};

// Stack bounds of the calling thread: [low, high).
inline void bounds(std::uintptr_t& low, std::uintptr_t& high) {
    pthread_attr_t attr;
    void* address = nullptr;
    std::size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &address, &size);
    pthread_attr_destroy(&attr);
    low = reinterpret_cast<std::uintptr_t>(address);
    high = low + size;
}

// Reads and writes stack bytes that belong to no live frame; the sanitizers
// must not look at them.
__attribute__((noinline, no_sanitize("address", "thread"))) inline void paintBelow(std::uintptr_t low) {
    volatile char here = 0;
    const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(&here) - slack;
    for (std::uintptr_t p = low + slack; p < top; ++p) {
        *reinterpret_cast<volatile unsigned char*>(p) = paint;
    }
}

__attribute__((noinline, no_sanitize("address", "thread"))) inline std::uintptr_t lowestTouched(std::uintptr_t low,
                                                                                                std::uintptr_t high) {
    std::uintptr_t p = low + slack;
    while (p < high && *reinterpret_cast<volatile unsigned char*>(p) == paint) {
        ++p;
    }
    return p;
}

inline void* run(void* argument) {
    Job& job = *static_cast<Job*>(argument);
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
    bounds(low, high);
    paintBelow(low);
    try {
        (*job.body)();
    } catch (...) {
        job.error = std::current_exception();
    }
    job.used = high - lowestTouched(low, high);
    return nullptr;
}

} // namespace detail

// Runs `body` on a new thread whose stack is `stackSize` bytes, waits for it,
// rethrows what it threw, and returns the bytes of the stack it used (the
// thread's own start-up included).
inline std::size_t runOnStack(std::size_t stackSize, const std::function<void()>& body) {
    detail::Job job{&body, nullptr, 0};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (pthread_attr_setstacksize(&attr, stackSize) != 0) {
        pthread_attr_destroy(&attr);
        throw std::runtime_error("pthread_attr_setstacksize failed");
    }
    pthread_t thread;
    const int created = pthread_create(&thread, &attr, &detail::run, &job);
    pthread_attr_destroy(&attr);
    if (created != 0) {
        throw std::runtime_error("pthread_create failed: " + std::string(std::strerror(created)));
    }
    pthread_join(thread, nullptr);
    if (job.error) {
        std::rethrow_exception(job.error);
    }
    return job.used;
}

} // namespace stacktest

#endif
