// SPDX-License-Identifier: MIT
#include "render.hpp"

#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "frontend.hpp"
#include "log_lines.hpp"
#include "output_file.hpp"
#include "render_set.hpp"
#include "text_position.hpp"

namespace qorvtool {

namespace {

using QORV::detail::failure_kind;
using QORV::detail::log_error;
using QORV::detail::log_safe;
using QORV::detail::output_file;
using QORV::detail::output_status;
namespace log_lines = QORV::detail::log_lines;

bool quietLog = false;

// The report of the --render job that runs on this thread: its log lines
// are kept there, to be shown in the order of the options.
thread_local JobReport* jobReport = nullptr;

void showLogLine(int priority, const std::string& line) {
    if (quietLog) {
        // One write, as syslog's own copy is, so that lines of processes
        // that share standard error do not interleave.
        std::cerr << "qorvmustache: " + line + "\n";
    } else {
        ::syslog(priority, "%s", line.c_str());
    }
}

void takeLogLine(int priority, const char* line) {
    if (jobReport != nullptr) {
        jobReport->lines.push_back({priority, line});
    } else {
        showLogLine(priority, line);
    }
}

// After the log line of a failed render: the place of a syntax error in the
// file that holds it, as it is on disk (without the indentation that the
// render gives a partial); empty for other failures.
std::string failureLine(const QORV::detail::render_failure& failure) {
    if (failure.what == failure_kind::template_syntax || failure.what == failure_kind::partial_syntax) {
        return lineAt(failure.file, failure.text, failure.position, failure.message);
    }
    return std::string();
}

void reportFailure(const QORV::detail::render_failure& failure) {
    const std::string line = failureLine(failure);
    if (!line.empty()) {
        std::cerr << log_safe(line) << "\n";
    }
}

// Sends the log lines of this thread to `report` while it lives.
class CollectedLog {
public:
    explicit CollectedLog(JobReport& report) { jobReport = &report; }
    CollectedLog(const CollectedLog&) = delete;
    CollectedLog& operator=(const CollectedLog&) = delete;
    ~CollectedLog() { jobReport = nullptr; }
};

// Each output of a set holds two descriptors until the set is committed, so
// a set of a thousand outputs needs more than the usual soft limit of 1024.
void raiseOpenFileLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Logs the failure of an output's step, as RenderMustacheToFile does.
void logOutputFailure(output_status status, const std::string& path) {
    log_error(status == output_status::open_failed ? log_lines::open_failed : log_lines::flush_failed,
              log_safe(path).c_str());
}

} // namespace

void setUpLog(bool quiet) {
    quietLog = quiet;
    if (!quiet) {
        ::openlog("qorvmustache", LOG_PERROR, LOG_USER);
    }
    QORV::SetLogHandler(takeLogLine);
}

int render(const Options& options, std::vector<Json::Value>& documents) {
    QORV::detail::render_failure failure;
    // "-o -" is standard output, as for most programs; "./-" names the file.
    if (!options.outputPath.empty() && options.outputPath != "-") {
        if (!QORV::detail::render_to_file(options.templatePath, documents, options.outputPath, &failure)) {
            reportFailure(failure);
            return exitFailed;
        }
        return exitRendered;
    }
    if (!QORV::detail::render_to_stream(options.templatePath, documents, std::cout, &failure)) {
        reportFailure(failure);
        return exitFailed;
    }
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "qorvmustache: cannot write standard output: " << std::strerror(errno) << "\n";
        return exitFailed;
    }
    return exitRendered;
}

int renderTargets(const Options& options, std::vector<Json::Value>& documents) {
    raiseOpenFileLimit();
    const std::vector<RenderTarget>& targets = options.renders;
    // An output stays here from its probe until it is committed; dropping it
    // before removes its new file.
    std::vector<std::optional<output_file>> outputs(targets.size());
    RenderSteps steps;
    steps.prepare = [&](std::size_t index, JobReport& report) {
        const CollectedLog collected(report);
        const RenderTarget& target = targets[index];
        output_file& output = outputs[index].emplace();
        // As RenderMustacheToFile: an output that cannot take the text is
        // found before the template is read.
        if (!output.probe(target.outputPath)) {
            log_error(log_lines::open_failed, log_safe(target.outputPath).c_str());
            outputs[index].reset();
            return;
        }
        std::string text;
        QORV::detail::render_failure failure;
        if (!QORV::detail::render_text(target.templatePath, documents, text, &failure)) {
            const std::string line = failureLine(failure);
            if (!line.empty()) {
                report.lines.push_back({-1, log_safe(line)});
            }
            outputs[index].reset();
            return;
        }
        const output_status status = output.stage(std::move(text));
        if (status != output_status::done) {
            logOutputFailure(status, target.outputPath);
            outputs[index].reset();
            return;
        }
        report.ready = true;
    };
    steps.discard = [&] { outputs.clear(); };
    steps.commit = [&](std::vector<ReportLine>& lines) {
        JobReport report;
        const CollectedLog collected(report);
        bool committed = true;
        std::size_t replaced = 0;
        for (; replaced < outputs.size(); ++replaced) {
            const output_status status = outputs[replaced]->commit(false);
            if (status != output_status::done) {
                logOutputFailure(status, targets[replaced].outputPath);
                committed = false;
                break;
            }
        }
        if (!committed) {
            std::string rest;
            for (std::size_t i = replaced; i < targets.size(); ++i) {
                rest += (rest.empty() ? "" : ", ") + log_safe(targets[i].outputPath);
            }
            report.lines.push_back({-1, "qorvmustache: " + std::to_string(replaced) + " of " +
                                            std::to_string(targets.size()) +
                                            " outputs replaced; not replaced: " + rest});
        }
        // Each directory once: by the first output renamed into it.
        for (std::size_t i = 0; i < replaced; ++i) {
            bool first = true;
            for (std::size_t j = 0; j < i && first; ++j) {
                first = !outputs[j]->same_directory(*outputs[i]);
            }
            if (first && outputs[i]->sync_directory() != output_status::done) {
                logOutputFailure(output_status::unsynced, targets[i].outputPath);
            }
        }
        outputs.clear();
        lines = std::move(report.lines);
        return committed;
    };
    steps.print = [](const ReportLine& line) {
        if (line.priority >= 0) {
            showLogLine(line.priority, line.text);
        } else {
            std::cerr << line.text + "\n";
        }
    };
    return renderSet(targets, usableCores(), ::isatty(STDERR_FILENO) == 1, steps);
}

} // namespace qorvtool
