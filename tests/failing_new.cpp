// A replaced global operator new that fails on request (see failing_new.hpp).
// Its own file: GCC's mismatched-new-delete check misreads malloc/free pairs
// when the replacement is inlined into its callers.
#include <cstdlib>
#include <new>

#include "failing_new.hpp"

long failAt = 0;
long allocations = 0;

void* operator new(std::size_t size) {
    if (failAt != 0 && ++allocations == failAt) {
        throw std::bad_alloc();
    }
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
