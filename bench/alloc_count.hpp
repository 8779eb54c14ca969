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

} // namespace qorvbench

#endif
