// SPDX-License-Identifier: MIT
// Replaces the global allocation functions of the benchmark program so that it
// can count the allocations a render makes and the heap it holds at most. The shared library and libstdc++
// resolve operator new to these definitions too, so every heap allocation of
// the process is counted, not only those of code compiled into the program.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <malloc.h>

#include "alloc_count.hpp"

namespace {

// The benchmark runs on one thread, so a plain counter is exact and costs next
// to nothing inside the timed loops.
std::uint64_t allocations = 0;
std::uint64_t allocatedBytes = 0;
std::uint64_t liveBytes = 0;
std::uint64_t highWater = 0;

// The bytes held are counted only where a program asks for them (see the
// header): asking the allocator for each block's size at every allocation and
// release costs the engine that allocates more the more, which would tilt the
// comparison of engines.
#if defined(QORV_BENCH_LIVE_BYTES)
constexpr bool countLive = true;
#else
constexpr bool countLive = false;
#endif

void* noteAllocated(void* p) {
    if (countLive) {
        liveBytes += malloc_usable_size(p);
        if (liveBytes > highWater) {
            highWater = liveBytes;
        }
    }
    return p;
}

void release(void* p) noexcept {
    if (p != nullptr) {
        if (countLive) {
            liveBytes -= malloc_usable_size(p);
        }
        std::free(p);
    }
}

void* allocate(std::size_t size) {
    ++allocations;
    allocatedBytes += size;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return noteAllocated(p);
    }
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    ++allocations;
    allocatedBytes += size;
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, rounded)) {
        return noteAllocated(p);
    }
    throw std::bad_alloc();
}

} // namespace

std::uint64_t qorvbench::allocationCount() noexcept {
    return allocations;
}

std::uint64_t qorvbench::allocatedByteCount() noexcept {
    return allocatedBytes;
}

std::uint64_t qorvbench::liveByteCount() noexcept {
    return liveBytes;
}

std::uint64_t qorvbench::highWaterBytes() noexcept {
    return highWater;
}

void qorvbench::resetHighWater() noexcept {
    highWater = liveBytes;
}

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateAligned(size, alignment);
}

void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
