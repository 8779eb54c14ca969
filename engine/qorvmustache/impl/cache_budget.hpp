// SPDX-License-Identifier: MIT
// One bound for the partial caches of a caller and of the renders it starts:
// the front end keeps the partial files of a render, the renderer the trees
// parsed from them, and both count against the same bytes.
#ifndef QORVMUSTACHE_IMPL_CACHE_BUDGET_HPP
#define QORVMUSTACHE_IMPL_CACHE_BUDGET_HPP

#include <cstddef>

namespace Mustache {
namespace detail {

// Bytes that caches may still take. While a CacheBudgetScope installs one
// on a thread, the renders on that thread take their partial caches from it
// (and give the bytes back when they end) instead of their own bound.
struct CacheBudget {
    std::size_t left;

    // The budget installed on the calling thread; null when there is none.
    static CacheBudget*& current() {
        static thread_local CacheBudget* installed = nullptr;
        return installed;
    }
};

// Installs a budget on the calling thread while it lives.
class CacheBudgetScope {
public:
    explicit CacheBudgetScope(CacheBudget& budget) : previous_(CacheBudget::current()) {
        CacheBudget::current() = &budget;
    }
    ~CacheBudgetScope() { CacheBudget::current() = previous_; }
    CacheBudgetScope(const CacheBudgetScope&) = delete;
    CacheBudgetScope& operator=(const CacheBudgetScope&) = delete;

private:
    CacheBudget* previous_;
};

} // namespace detail
} // namespace Mustache

#endif
