// SPDX-License-Identifier: MIT
// Runs a set of independent jobs on the machine's cores.
#ifndef QORVMUSTACHE_TOOLS_PARALLEL_HPP
#define QORVMUSTACHE_TOOLS_PARALLEL_HPP

#include <cstddef>
#include <functional>

namespace qorvtool {

// Calls `work(i)` once for every i below `count`, on up to `threads` threads
// whose stacks are as large as the main thread's limit allows (8 MiB when it
// has none), and meanwhile `progress(done)` on the calling thread about ten
// times a second and once at the end. `work` must not throw. With no thread
// to be had, the calling thread does the work.
void runParallel(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work,
                 const std::function<void(std::size_t)>& progress);

} // namespace qorvtool

#endif
