// SPDX-License-Identifier: MIT
// Benchmarks of libqorvmustache beside its peer, bustache, on the
// same workloads in one process: each row of the table times the engines of
// one operation in interleaved rounds and reports the median per operation,
// the ratios of our time to each peer's, and the allocations and bytes that
// one operation requests. Before anything is timed, every engine's output is
// compared with ours. With --callgrind the same operations run a fixed number
// of times under callgrind's client requests instead (scripts/bench.sh
// --callgrind reads the counts); with --benchmark_* arguments each operation
// also runs as a Google Benchmark function.
//
// The workloads and the engine rows are in workloads.cpp, the front end's
// rows in end_to_end.cpp, the timing, the table and the options in
// harness.cpp.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "end_to_end.hpp"
#include "harness.hpp"
#include "workloads.hpp"

using namespace qorvbench;

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);

    // Workloads live for the whole run: the operations hold references to them.
    std::vector<std::unique_ptr<Workload>> workloads;
    auto add = [&workloads](Workload w) -> Workload& {
        workloads.push_back(std::make_unique<Workload>(std::move(w)));
        return *workloads.back();
    };
    Workload& page = add(makePage("page", 1));
    Workload& partials = add(makePartials(200));
    Workload& dense = add(makeVariableDense(2000));
    Workload& deep = add(makeDeepLookup(1000));
    Workload& text = add(makeTextHeavy(100000));
    Workload& large = add(makePage("large page", 100));

    bool allSame = true;
    for (auto& w : workloads) {
        allSame = checkOutputs(*w) && allSame;
    }

    std::vector<Row> rows;
    addEngineRows(rows, page, "bustache <= 0.8", "bustache <= 0.85");
    addEngineRows(rows, partials, "bustache <= 0.6", "bustache <= 0.6");
    rows.push_back(partialInPlaceRow(partials, rows[rows.size() - 2]));
    // Parse only: the page followed by a tag that restores the default
    // delimiters, so that every copy parses like the first; and a text dense
    // with tags, the rows of the variable-dense workload.
    rows.push_back(parseRow("1 MiB template", page.text + "\n[={{ }}=]\n", "bustache <= 1.1, bytes <= 1.8x"));
    rows.push_back(parseRow("1 MiB tag-dense template", dense.text, "bustache <= 0.8"));
    addEngineRows(rows, dense, "bustache <= 0.6", "");
    addEngineRows(rows, deep, "bustache <= 0.6", "");
    addEngineRows(rows, text, "bustache <= 0.6", "");
    rows.push_back(appendLimitRow(text, rows[rows.size() - 2]));
    addEngineRows(rows, large, "", "");

    // The front end reads partials relative to the working directory: its
    // rows run in a directory of our own that holds the files.
    const ScratchDirectory dir("/tmp/qorvmustache-bench-XXXXXX");
    std::vector<Row> stepRows; // breakdowns, printed after the table
    EndToEnd endToEnd;
    endToEnd.addRows(rows, stepRows, {&page, &large});

    const int status = runRows(rows, stepRows, options);
    if (!allSame) {
        std::printf("\nThe outputs of the engines differ on some workload (see the checks above).\n");
    }
    benchmark::Shutdown();
    return status != 0 ? status : allSame ? 0 : 1;
}
