// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_BENCH_ALLOC_COUNT_HPP
#define QORVMUSTACHE_BENCH_ALLOC_COUNT_HPP

#include <cstdint>

namespace qorvbench {

/// Number of calls of the global operator new (every form) since the program
/// started.
std::uint64_t allocationCount() noexcept;

/// Bytes requested from the global operator new (every form) since the
/// program started.
std::uint64_t allocatedByteCount() noexcept;

/// Bytes held through the global operator new right now, counted as the
/// allocator's usable size of each block. Only in a program whose copy of
/// alloc_count.cpp is built with QORV_BENCH_LIVE_BYTES (the large-input
/// benchmark); elsewhere 0, and so is highWaterBytes().
std::uint64_t liveByteCount() noexcept;

/// The highest liveByteCount() since the last resetHighWater().
std::uint64_t highWaterBytes() noexcept;

/// Starts a new high-water mark at the bytes held now.
void resetHighWater() noexcept;

} // namespace qorvbench

#endif
