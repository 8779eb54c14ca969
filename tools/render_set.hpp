// SPDX-License-Identifier: MIT
// --render TEMPLATE=OUTPUT: a set of templates rendered with one data set,
// in parallel, whose outputs are replaced only when every one has rendered.
#ifndef QORVMUSTACHE_TOOLS_RENDER_SET_HPP
#define QORVMUSTACHE_TOOLS_RENDER_SET_HPP

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qorvtool {

// One --render option.
struct RenderTarget {
    std::string templatePath;
    std::string outputPath;
};

// Reads "TEMPLATE=OUTPUT", split at the first '='. False, with `problem` for
// a usage error, without '=', with an empty side, or with the output - (the
// outputs of a set are files).
bool parseRenderTarget(const std::string& argument, RenderTarget& out, std::string& problem);

// The output named by two targets, or empty when each output is named once.
std::string repeatedOutput(const std::vector<RenderTarget>& targets);

// One line for standard error: a log line of the library (`priority` is its
// syslog priority), shown as the program shows those, or with priority -1 a
// message of the program, written as it is (control bytes already escaped).
struct ReportLine {
    int priority;
    std::string text;
};

// What one job of the set left: whether it is ready to be committed, the
// lines it printed, in order, for the program to show once all have run,
// and the error that ended it early (an exception's), shown after them.
struct JobReport {
    bool ready = false;
    std::vector<ReportLine> lines;
    std::string error;
};

// The steps of a set, supplied by the program. `prepare` renders target i and
// stages its output (a new file written and synced beside it, or an output
// opened to be written in place); it runs on several threads at once and
// adds what it prints to its report. `discard` drops every staged output;
// `commit` replaces the outputs in the order of the targets and syncs each
// directory once, adding lines for what fails: false when one failed.
struct RenderSteps {
    std::function<void(std::size_t, JobReport&)> prepare;
    std::function<void()> discard;
    std::function<bool(std::vector<ReportLine>&)> commit;
    std::function<void(const ReportLine&)> print;
    std::function<void(const std::string&)> error; // an error of the program's own
};

// Runs the set: prepares every target on `threads` threads, showing its
// progress on one line of standard error when `showProgress`, prints each
// job's lines in the order of the targets, then commits all or, when one
// failed, discards all and names the templates that failed. 0 when every
// output was replaced, 1 otherwise.
int renderSet(const std::vector<RenderTarget>& targets, unsigned threads, bool showProgress, const RenderSteps& steps);

// The cores that this process may run on.
unsigned usableCores();

} // namespace qorvtool

#endif
