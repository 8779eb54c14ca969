// SPDX-License-Identifier: MIT
// The global operator new of a test program built with counting_new.cpp
// (qorv_add_test's COUNTING_NEW): it counts every allocation and the bytes
// asked for, and throws std::bad_alloc at a chosen one. Single-threaded use.
#ifndef QORV_TESTS_SUPPORT_COUNTING_NEW_HPP
#define QORV_TESTS_SUPPORT_COUNTING_NEW_HPP

#include <cstdint>

namespace qorvtest::heap {

// Allocations made so far (operator new[] goes through operator new).
extern std::uint64_t allocations;
// Bytes those allocations asked for.
extern std::uint64_t bytes;
// The value of `allocations` whose allocation throws std::bad_alloc instead
// of allocating; 0 for none.
extern std::uint64_t failAt;

} // namespace qorvtest::heap

#endif
