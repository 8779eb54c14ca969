// SPDX-License-Identifier: MIT
#include "harness.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "alloc_count.hpp"

#if defined(QORV_BENCH_HAVE_CALLGRIND)
#include <valgrind/callgrind.h>
#endif

namespace qorvbench {

// Measures rows of benchmark operations and reports the results. parseOptions reads the command
// line and sets up Google Benchmark, so it has to run before runRows, which drops the rows the
// filter excludes and then counts instructions, hands the operations to Google Benchmark or times
// them itself. When it times them, measure stores the median time and the allocations in each Op,
// and the table, breakdown and CSV writers only read them back. Two further helpers read files and
// generate repeatable text for workloads.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same arguments give the same text, since the only source of variation is `state`. The text
// ends with the first word that reaches `bytes`; the longest word and its separator take 12
// characters, so the overshoot fits in the 16 reserved.
std::string prose(std::size_t bytes, std::uint32_t state, std::size_t lineWidth, std::size_t ampEvery) {
    static const char* const words[] = {"lorem", "ipsum", "dolor", "sit",    "amet",   "consectetur", "adipiscing",
                                        "elit",  "sed",   "do",    "tempor", "labore", "magna",       "aliqua"};
    std::string out;
    out.reserve(bytes + 16);
    std::size_t column = 0;
    std::size_t count = 0;
    while (out.size() < bytes) {
        // A linear congruential step that relies on unsigned wrap-around. It also runs for words
        // replaced by "&", so changing ampEvery leaves the other words as they were.
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the word is chosen from
        // the upper 16. With ampEvery 3, words 3, 6, 9 and so on become "&".
        const char* word =
            (ampEvery != 0 && ++count % ampEvery == 0) ? "&" : words[(state >> 16) % (sizeof words / sizeof words[0])];
        out += word;
        column += std::char_traits<char>::length(word) + 1;
        // The separator counts as a column. With lineWidth 10, "lorem " makes 6 and "ipsum " 12,
        // so the line breaks after "ipsum".
        if (column > lineWidth) {
            out += '\n';
            column = 0;
        } else {
            out += ' ';
        }
    }
    return out;
}

namespace {

using Clock = std::chrono::steady_clock;

// Returns the seconds of the whole batch, not of one run. The clock is read only before and after
// the loop, which spreads its cost over `count` runs.
double timeBatch(const Op& op, std::size_t count) {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        op.run();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times the row's operations in `rounds` interleaved rounds (the order turns
// each round, so no engine always runs first); each round runs a batch of
// about `batchSeconds` of each. Allocations come from one further call.
void measure(Row& row, int rounds, double batchSeconds) {
    std::vector<std::size_t> counts;
    for (Op& op : row.ops) {
        op.run(); // warm up: first-use statics, caches
        std::size_t count = 1;
        // Doubles the count until a batch lasts a quarter of batchSeconds; four times that count
        // is used later. For 4 ms and an operation of 10 us, 64 runs take 0.64 ms and 128 take
        // 1.28 ms, so the batch becomes 512 runs. The cap of 2^30 ends the search for an operation
        // that takes next to no time.
        while (timeBatch(op, count) < batchSeconds / 4 && count < (std::size_t{1} << 30)) {
            count *= 2;
        }
        counts.push_back(count * 4);
        // The counters are running totals of the process, so one run is the difference of two
        // readings. They are read after the warm-up and after counts has grown, so neither adds to
        // the result.
        const std::uint64_t allocs = qorvbench::allocationCount();
        const std::uint64_t bytes = qorvbench::allocatedByteCount();
        op.run();
        op.allocs = static_cast<double>(qorvbench::allocationCount() - allocs);
        op.bytes = static_cast<double>(qorvbench::allocatedByteCount() - bytes);
    }
    std::vector<std::vector<double>> samples(row.ops.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < row.ops.size(); ++k) {
            // With three operations, round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs
            // 2, 0, 1.
            const std::size_t i = (k + static_cast<std::size_t>(round)) % row.ops.size();
            samples[i].push_back(timeBatch(row.ops[i], counts[i]) / static_cast<double>(counts[i]));
        }
    }
    for (std::size_t i = 0; i < row.ops.size(); ++i) {
        std::vector<double>& s = samples[i];
        std::sort(s.begin(), s.end());
        // Of 15 sorted samples this takes index 7; of 4, the mean of indexes 1 and 2. A few
        // disturbed batches hardly move a median.
        row.ops[i].seconds = s.size() % 2 == 1 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    }
}

#if defined(QORV_BENCH_HAVE_CALLGRIND)
// Runs each operation `count` times with callgrind collecting, and dumps the
// counts under the name "workload|operation|engine|count".
void countInstructions(const Row& row, int count) {
    for (const Op& op : row.ops) {
        // Warm up outside the collected part, so that first-use work is not counted.
        op.run();
        CALLGRIND_ZERO_STATS;
        // The toggle flips collection rather than switching it on, so callgrind has to be started
        // with collection off.
        CALLGRIND_TOGGLE_COLLECT;
        for (int i = 0; i < count; ++i) {
            op.run();
        }
        CALLGRIND_TOGGLE_COLLECT;
        const std::string name = row.workload + "|" + row.operation + "|" + op.engine + "|" + std::to_string(count);
        // The dump holds the total of all `count` runs; the count in its name lets a reader divide
        // it.
        CALLGRIND_DUMP_STATS_AT(name.c_str());
    }
}
#endif

// Milliseconds are the largest unit: 0.0005 s gives "500.00 us" and 2 s gives "2000.00 ms".
std::string timeText(double s) {
    char buffer[32];
    if (s >= 1e-3) {
        std::snprintf(buffer, sizeof buffer, "%.2f ms", s * 1e3);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.2f us", s * 1e6);
    }
    return buffer;
}

// Gives "-" when either engine is absent from the row or the other has no time to divide by. With
// ours at 2 us and the other at 4 us the text is "0.50".
std::string ratioText(const Row& row, const std::string& engine) {
    const Op* ours = row.find("ours");
    const Op* other = row.find(engine);
    if (ours == nullptr || other == nullptr || other->seconds == 0) {
        return "-";
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", ours->seconds / other->seconds);
    return buffer;
}

std::string opText(const Row& row, const std::string& engine) {
    const Op* op = row.find(engine);
    return op == nullptr ? "-" : timeText(op->seconds);
}

// Units are decimal, and sizes below 10000 bytes stay exact: 3 allocations of 1500 bytes in total
// give "3/1500B", of 25000 bytes "3/25.0kB".
std::string allocText(const Row& row, const std::string& engine) {
    const Op* op = row.find(engine);
    if (op == nullptr) {
        return "-";
    }
    char buffer[48];
    if (op->bytes >= 1e6) {
        std::snprintf(buffer, sizeof buffer, "%.0f/%.2fMB", op->allocs, op->bytes / 1e6);
    } else if (op->bytes >= 1e4) {
        std::snprintf(buffer, sizeof buffer, "%.0f/%.1fkB", op->allocs, op->bytes / 1e3);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.0f/%.0fB", op->allocs, op->bytes);
    }
    return buffer;
}

// The third engine of a row besides ours and the two peers, if any (the
// append limit, the bare reads plus engine).
std::string otherEngine(const Row& row) {
    // The first match wins; the table leaves out any further engine, while the CSV lists them all.
    for (const Op& op : row.ops) {
        if (op.engine != "ours" && op.engine != "bustache") {
            return op.engine;
        }
    }
    return "";
}

void printTable(const std::vector<Row>& rows) {
    std::printf("\n%-16s %-14s %10s %10s %8s  %-26s %s\n", "workload", "operation", "ours", "bustache", "/bustache",
                "allocs/bytes ours | bustache", "other");
    for (const Row& row : rows) {
        const std::string other = otherEngine(row);
        std::string otherText;
        if (!other.empty()) {
            otherText = other + " " + opText(row, other) + ", ours/it " + ratioText(row, other);
        }
        const std::string allocs = allocText(row, "ours") + " | " + allocText(row, "bustache");
        // The strings returned by the helpers are temporaries that live until printf returns, so
        // their c_str() may be passed directly.
        std::printf("%-16s %-14s %10s %10s %8s  %-26s %s%s%s\n", row.workload.c_str(), row.operation.c_str(),
                    opText(row, "ours").c_str(), opText(row, "bustache").c_str(), ratioText(row, "bustache").c_str(),
                    allocs.c_str(), otherText.c_str(), row.target.empty() ? "" : "  target ", row.target.c_str());
    }
    // Notes follow the whole table so that they do not break up its columns.
    for (const Row& row : rows) {
        if (!row.note.empty()) {
            std::printf("  %s %s: %s\n", row.workload.c_str(), row.operation.c_str(), row.note.c_str());
        }
    }
}

// One line per engine and row: workload,operation,engine,seconds,allocs,bytes.
void writeCsv(const std::vector<Row>& rows, const std::string& path) {
    std::ofstream out(path, std::ios::trunc);
    out << "workload,operation,engine,seconds,allocs,bytes\n";
    for (const Row& row : rows) {
        for (const Op& op : row.ops) {
            // Fields are written without quoting, so the names in a row must not contain commas.
            out << row.workload << ',' << row.operation << ',' << op.engine << ',' << op.seconds << ',' << op.allocs
                << ',' << op.bytes << '\n';
        }
    }
    // Flushing here brings out write errors that the destructor would drop. A failed open is
    // reported here too, as the stream is then already in a failed state.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

// A breakdown: "call" is the whole, the other operations its steps on their
// own; a step in parentheses is part of another and is not added up.
void printSteps(const Row& steps) {
    double sum = 0;
    for (const Op& op : steps.ops) {
        // Reading front() requires every step to have a non-empty name.
        if (op.engine != "call" && op.engine.front() != '(') {
            sum += op.seconds;
        }
    }
    // The row must have an operation named "call", since the result is used without a check.
    const Op* call = steps.find("call");
    std::printf("\nRenderMustacheToStream, %s: call %s, its steps on their own add up to %s\n", steps.workload.c_str(),
                timeText(call->seconds).c_str(), timeText(sum).c_str());
    for (const Op& op : steps.ops) {
        if (op.engine != "call") {
            // Shares are of the sum of the steps, not of the call. A step in parentheses gets a
            // percentage too, though the others alone make up 100.
            std::printf("  %-30s %10s %6.1f%%  %s\n", op.engine.c_str(), timeText(op.seconds).c_str(),
                        sum > 0 ? 100 * op.seconds / sum : 0.0, allocText(steps, op.engine).c_str());
        }
    }
}

bool hasArgument(int argc, char** argv, const std::string& prefix) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            return true;
        }
    }
    return false;
}

std::string argumentValue(int argc, char** argv, const std::string& prefix, const std::string& fallback) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            // The first matching argument wins, and the pointer moves past the prefix:
            // "--rounds=9" gives "9".
            return argv[i] + prefix.size();
        }
    }
    return fallback;
}

} // namespace

Options parseOptions(int argc, char** argv) {
    Options options;
    // Matching by prefix accepts both "--callgrind" and "--callgrind=10".
    options.callgrind = hasArgument(argc, argv, "--callgrind");
    const int count = std::atoi(argumentValue(argc, argv, "--callgrind=", "5").c_str());
    // atoi gives 0 for text that is not a number, so such a value, like zero or a negative one,
    // falls back to 5.
    options.callgrindCount = count > 0 ? count : 5;
    options.rounds = std::atoi(argumentValue(argc, argv, "--rounds=", "15").c_str());
    options.batchSeconds = std::atof(argumentValue(argc, argv, "--batch-ms=", "4").c_str()) / 1e3;
    options.csvPath = argumentValue(argc, argv, "--csv=", "");
    if (!options.csvPath.empty() && options.csvPath[0] != '/') {
        // The end-to-end rows change the working directory before the table
        // is written.
        char cwd[4096];
        // If the directory cannot be determined, the path stays relative.
        if (getcwd(cwd, sizeof cwd) != nullptr) {
            options.csvPath = std::string(cwd) + "/" + options.csvPath;
        }
    }
    options.only = argumentValue(argc, argv, "--only=", "");
    options.googleBenchmark = hasArgument(argc, argv, "--benchmark_");
    // Initialize expects the program name first, as in argv, followed here only by its own
    // arguments.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_", 12) == 0) {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    return options;
}

int runRows(std::vector<Row>& rows, std::vector<Row>& stepRows, const Options& options) {
    if (!options.only.empty()) {
        // Erases from the caller's vectors, before the mode is chosen, so the filter applies to
        // all three modes.
        for (std::vector<Row>* list : {&rows, &stepRows}) {
            list->erase(std::remove_if(list->begin(), list->end(),
                                       [&options](const Row& row) {
                                           return row.workload.find(options.only) == std::string::npos;
                                       }),
                        list->end());
        }
    }
    // Callgrind takes precedence when --benchmark_ arguments are given as well.
    if (options.callgrind) {
#if defined(QORV_BENCH_HAVE_CALLGRIND)
        for (const std::vector<Row>* list : {&rows, &stepRows}) {
            for (const Row& row : *list) {
                countInstructions(row, options.callgrindCount);
            }
        }
#else
        std::fprintf(stderr, "built without valgrind/callgrind.h: no instruction counts\n");
        return 1;
#endif
    } else if (options.googleBenchmark) {
        for (const Row& row : rows) {
            for (const Op& op : row.ops) {
                // The registered function runs only later, in RunSpecifiedBenchmarks, so it keeps
                // its own copy of the operation. Breakdown rows are not registered.
                const std::function<void()> run = op.run;
                benchmark::RegisterBenchmark((row.workload + "/" + row.operation + "/" + op.engine).c_str(),
                                             [run](benchmark::State& state) {
                                                 for (auto _ : state) {
                                                     run();
                                                 }
                                             });
            }
        }
        benchmark::RunSpecifiedBenchmarks();
    } else {
        for (Row& row : rows) {
            measure(row, options.rounds, options.batchSeconds);
        }
        std::printf("\nmedian time per operation over %d interleaved rounds; ratios are ours / theirs (below 1: we are "
                    "faster); allocations and bytes requested per operation\n",
                    options.rounds);
        printTable(rows);
        // Each breakdown is printed as soon as it is measured; its figures do not go into the CSV.
        for (Row& steps : stepRows) {
            measure(steps, options.rounds, options.batchSeconds);
            printSteps(steps);
        }
        if (!options.csvPath.empty()) {
            writeCsv(rows, options.csvPath);
        }
    }
    return 0;
}

} // namespace qorvbench
