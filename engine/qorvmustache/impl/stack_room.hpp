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

// The stack of the calling thread, [low, high); both 0 when its bounds
// could not be read.
struct StackBounds {
    std::uintptr_t low;
    std::uintptr_t high;

    // The bounds of the calling thread, read once per thread.
    static StackBounds ofThisThread() {
        static thread_local StackBounds bounds{0, 0};
        static thread_local bool read = false;
        if (!read) {
            read = true;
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
        return bounds;
    }

    // Bytes of this stack below the caller's frame, or the largest size_t
    // when that is not known: the bounds could not be read, or the frame
    // lies outside them (an alternate signal stack, a coroutine's own
    // stack). The frame's own address, since a sanitizer may keep locals on
    // a heap stack of its own.
    __attribute__((always_inline)) std::size_t room() const {
        const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        if (here <= low || here >= high) {
            return std::numeric_limits<std::size_t>::max();
        }
        return here - low;
    }
};

// Whether the caller's frame has `reserve` bytes of a thread's stack below
// it, as StackBounds::room() >= reserve tells (true when that is not known),
// by two compares against addresses worked out once: a render checks it at
// every level of nesting.
struct StackCheck {
    std::uintptr_t low;   // a frame at or below it lies outside the stack
    std::uintptr_t floor; // the lowest frame in the stack with the room

    StackCheck(const StackBounds& bounds, std::size_t reserve)
        : low(bounds.low), floor(bounds.high - bounds.low < reserve ? bounds.high : bounds.low + reserve) {}

    __attribute__((always_inline)) bool hasRoom() const {
        const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        return here <= low || here >= floor;
    }
};

// Bytes of the calling thread's stack below the caller's frame (see
// StackBounds::room).
inline std::size_t stackRoom() {
    return StackBounds::ofThisThread().room();
}

} // namespace detail
} // namespace Mustache

#endif
