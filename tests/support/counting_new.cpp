// SPDX-License-Identifier: MIT
// The counting and failing operator new (see counting_new.hpp). Its own file:
// GCC's mismatched-new-delete check misreads malloc/free pairs when the
// replacement is inlined into its callers.
#include <cstdlib>
#include <new>

#include "counting_new.hpp"

namespace qorvtest::heap {

std::uint64_t allocations = 0;
std::uint64_t bytes = 0;
std::uint64_t failAt = 0;

} // namespace qorvtest::heap

void* operator new(std::size_t size) {
    using namespace qorvtest::heap;
    if (++allocations == failAt) {
        throw std::bad_alloc();
    }
    bytes += size;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
