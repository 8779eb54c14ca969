#ifndef QORV_TESTS_FAILING_NEW_HPP
#define QORV_TESTS_FAILING_NEW_HPP

// The test program's operator new counts allocations into `allocations` and
// throws std::bad_alloc at allocation number `failAt` (0: never).
extern long failAt;
extern long allocations;

#endif
