// SPDX-License-Identifier: MIT
// The front end end to end: RenderMustacheToStream on the page's files beside
// the same reads done bare plus the engine, and beside the engine alone; and
// a breakdown of the call into its steps, each done on its own with the front
// end's internals.
#ifndef QORVMUSTACHE_BENCH_END_TO_END_HPP
#define QORVMUSTACHE_BENCH_END_TO_END_HPP

#include <memory>
#include <vector>

#include "harness.hpp"
#include "workloads.hpp"

namespace qorvbench {

struct FileWorkload;

// What the rows of addEndToEndRows use; they hold references to it.
class EndToEnd {
public:
    EndToEnd();
    ~EndToEnd();
    EndToEnd(const EndToEnd&) = delete;
    EndToEnd& operator=(const EndToEnd&) = delete;

    // Writes the page's template and partial into the working directory (a
    // scratch directory), and for each of `pages` (the page at its scales)
    // adds the rows "stream vs bare" and "stream vs eng" to `rows` and its
    // breakdown to `stepRows`.
    void addRows(std::vector<Row>& rows, std::vector<Row>& stepRows, const std::vector<Workload*>& pages);

private:
    std::vector<std::unique_ptr<FileWorkload>> workloads_;
};

} // namespace qorvbench

#endif
