// SPDX-License-Identifier: MIT
// What the benchmark programs share: reading files, the generated prose, the
// scratch directory (scratch_directory.hpp), and the table of rows of qorvmustache_bench, in
// which each row times the engines of one operation in interleaved rounds and
// reports the median per operation, the ratios of our time to each peer's,
// and the allocations and bytes that one operation requests.
#ifndef QORVMUSTACHE_BENCH_HARNESS_HPP
#define QORVMUSTACHE_BENCH_HARNESS_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scratch_directory.hpp"

namespace qorvbench {

// The whole content of the file at `path`; throws when it cannot be opened.
std::string readFile(const std::string& path);

// Lorem-like prose of at least `bytes` bytes, the words drawn from `state`
// on, in lines that break after a word past `lineWidth` columns. With
// `ampEvery`, every ampEvery-th word is "&" instead, so that escaping has
// something to do; else no byte is one that escaping changes.
std::string prose(std::size_t bytes, std::uint32_t state, std::size_t lineWidth, std::size_t ampEvery = 0);

// One engine's operation in a row; `run` does it once.
struct Op {
    std::string engine;
    std::function<void()> run;
    double seconds = 0; // median per operation
    double allocs = 0;  // per operation
    double bytes = 0;   // requested per operation
};

// One line of the table: the same operation done by each engine. Ratios are
// our time over the others'.
struct Row {
    std::string workload;
    std::string operation; // "render", "parse+render", "parse", ...
    std::vector<Op> ops;
    std::string target; // e.g. "bustache <= 0.8"
    std::string note;

    const Op* find(const std::string& engine) const {
        for (const Op& op : ops) {
            if (op.engine == engine) {
                return &op;
            }
        }
        return nullptr;
    }
};

// The program's own options; whatever starts with --benchmark_ goes to
// Google Benchmark.
struct Options {
    bool callgrind = false;       // --callgrind[=N]: instruction counts instead of times
    int callgrindCount = 5;       // N, the runs counted of each operation
    int rounds = 15;              // --rounds=N
    double batchSeconds = 0;      // --batch-ms=M, as seconds (default 4 ms)
    std::string csvPath;          // --csv=FILE, made absolute
    std::string only;             // --only=WORKLOAD: the rows whose workload holds it
    bool googleBenchmark = false; // some --benchmark_ argument was given
};

// Reads the options and initialises Google Benchmark with its own.
Options parseOptions(int argc, char** argv);

// Runs the rows as the options ask: drops the rows that --only excludes, then
// counts instructions under callgrind, runs each operation as a Google
// Benchmark function, or times them and prints the table (and the CSV),
// followed by each breakdown of `stepRows`. Returns 1 when instruction counts
// are asked for but cannot be made, else 0.
int runRows(std::vector<Row>& rows, std::vector<Row>& stepRows, const Options& options);

} // namespace qorvbench

#endif
