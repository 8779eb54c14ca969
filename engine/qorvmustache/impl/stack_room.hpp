// SPDX-License-Identifier: MIT
// How much stack the calling thread has left: the renderer bounds its nesting
// by it, and the front end the depth of data it converts.
#ifndef QORVMUSTACHE_IMPL_STACK_ROOM_HPP
#define QORVMUSTACHE_IMPL_STACK_ROOM_HPP

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace Mustache {
namespace detail {

// Stack that must stay free when a render enters one more level of
// sections, partials or lambdas: the level itself, and below the deepest one
// what a partial or lambda does there (its function, and the parse of its
// text, whose check of up to maxNesting sections takes about 85 KiB in an
// unoptimised build, 14 KiB at -O2).
constexpr std::size_t stackReserve = std::size_t{96} << 10;

// Bytes of the calling thread's stack below the caller's frame, or the
// largest size_t when that is not known: the thread's bounds could not be
// read, or the frame lies outside them (an alternate signal stack, a
// coroutine's own stack). The bounds are read once per thread.
__attribute__((noinline)) inline std::size_t stackRoom() {
    struct Bounds {
        std::uintptr_t low;
        std::uintptr_t high;
        bool read;
    };
    static thread_local Bounds bounds{0, 0, false};
    if (!bounds.read) {
        bounds.read = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* address = nullptr;
            std::size_t size = 0;
            if (pthread_attr_getstack(&attr, &address, &size) == 0) {
                bounds.low = reinterpret_cast<std::uintptr_t>(address);
                bounds.high = bounds.low + size;
            }
            pthread_attr_destroy(&attr);
        }
    }
    // The frame's own address: a sanitizer may keep locals on a heap stack of
    // its own.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (here <= bounds.low || here >= bounds.high) {
        return std::numeric_limits<std::size_t>::max();
    }
    return here - bounds.low;
}

} // namespace detail
} // namespace Mustache

#endif
