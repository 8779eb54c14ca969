// SPDX-License-Identifier: MIT
#include "render_set.hpp"

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <new>
#include <set>
#include <thread>

#include "parallel.hpp"

namespace qorvtool {

// Splits TEMPLATE=OUTPUT arguments into targets and renders a set of them, replacing outputs only
// once every template is ready. renderSet runs the prepare step of the targets in parallel, each
// job filling its own element of a vector sized beforehand, so the reports need no lock. When all
// jobs have ended, the calling thread prints the reports. A single report that is not ready leads
// to discard; otherwise commit runs once and decides the exit status.
bool parseRenderTarget(const std::string& argument, RenderTarget& out, std::string& problem) {
    const std::size_t equals = argument.find('=');
    // The first equals sign splits, so a=b=c means template a and output b=c; an empty side is
    // refused.
    if (equals == std::string::npos || equals == 0 || equals + 1 == argument.size()) {
        problem = "--render takes TEMPLATE=OUTPUT, not '" + argument + "'";
        return false;
    }
    out.templatePath = argument.substr(0, equals);
    out.outputPath = argument.substr(equals + 1);
    if (out.outputPath == "-") {
        problem = "--render writes files, not standard output: write ./- for a file named -";
        return false;
    }
    return true;
}

std::string repeatedOutput(const std::vector<RenderTarget>& targets) {
    std::set<std::string> seen;
    for (const RenderTarget& target : targets) {
        // Compares spellings only: out and ./out count as different here.
        if (!seen.insert(target.outputPath).second) {
            return target.outputPath;
        }
    }
    return std::string();
}

unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask holds the cores this process may run on, which can be fewer than the
    // machine has.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

namespace {

// Sets with more renders than this show their progress on a terminal.
constexpr std::size_t progressFrom = 200;

} // namespace

int renderSet(const std::vector<RenderTarget>& targets, unsigned threads, bool showProgress, const RenderSteps& steps) {
    std::vector<JobReport> reports(targets.size());
    const auto job = [&](std::size_t index) {
        JobReport& report = reports[index];
        // The work given to runParallel must not throw, so an exception becomes a failed report
        // that fails the whole set.
        try {
            steps.prepare(index, report);
        } catch (const std::bad_alloc&) {
            report.ready = false;
            report.error = "out of memory";
        } catch (const std::exception& e) {
            report.ready = false;
            report.error = e.what();
        }
    };
    const bool progress = showProgress && targets.size() > progressFrom;
    std::size_t shown = 0;
    const auto show = [&](std::size_t done) {
        // runParallel can pass the same count twice, as when no job finished within its wait; the
        // line is then left alone.
        if (!progress || done == shown) {
            return;
        }
        shown = done;
        // One line, rewritten in place; cleared when all have rendered.
        if (done == targets.size()) {
            std::fprintf(stderr, "\r%*s\r", 60, "");
        } else {
            std::fprintf(stderr, "\rqorvmustache: rendered %zu of %zu", done, targets.size());
        }
        std::fflush(stderr);
    };
    runParallel(targets.size(), threads, job, show);

    std::vector<std::string> failed;
    // Messages come out in the order of the targets, whichever job finished first.
    for (std::size_t i = 0; i < targets.size(); ++i) {
        for (const ReportLine& line : reports[i].lines) {
            steps.print(line);
        }
        if (!reports[i].error.empty()) {
            steps.error(reports[i].error);
        }
        if (!reports[i].ready) {
            failed.push_back(targets[i].templatePath);
        }
    }
    if (!failed.empty()) {
        steps.discard();
        std::string names;
        for (const std::string& name : failed) {
            names += (names.empty() ? "" : ", ") + name;
        }
        steps.error("nothing replaced: " + std::to_string(failed.size()) + " of " + std::to_string(targets.size()) +
                    (targets.size() == 1 ? " template" : " templates") + " failed: " + names);
        return 1;
    }
    std::vector<ReportLine> lines;
    const bool committed = steps.commit(lines);
    // Printed even when the commit failed, as these lines then say why.
    for (const ReportLine& line : lines) {
        steps.print(line);
    }
    return committed ? 0 : 1;
}

} // namespace qorvtool
