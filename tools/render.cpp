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

#include "diagnostics.hpp"
#include "frontend.hpp"
#include "log_lines.hpp"
#include "output_file.hpp"
#include "partial_tags.hpp"
#include "render_set.hpp"
#include "warnings.hpp"

namespace qorvtool {

namespace {

using QORV::detail::failure_kind;
using QORV::detail::log_error;
using QORV::detail::log_safe;
using QORV::detail::output_file;
using QORV::detail::output_status;
namespace log_lines = QORV::detail::log_lines;

bool quietLog = false;
// The library's last log line on this thread, for a failure that has no
// place of its own.
thread_local std::string lastLogLine;
// The report of the --render job that runs on this thread: its log lines go
// to the system log when the reports are shown, in the order of the options.
thread_local JobReport* jobReport = nullptr;

// "qorvmustache:ID " and the text of a log line.
std::string prefixOf(const QORV::detail::log_line& entry) {
    return std::string(QORV::detail::logName) + ':' + std::to_string(entry.id) + ' ';
}

void takeLogLine(int priority, const char* line) {
    lastLogLine = line;
    if (jobReport != nullptr) {
        jobReport->lines.push_back({priority, line});
    } else if (!quietLog) {
        ::syslog(priority, "%s", line);
    }
    // A failed clean-up or indentation is no failure and has no warning of
    // its own; on standard error it is one.
    for (const QORV::detail::log_line& entry :
         {QORV::detail::log_lines::indent_failed, QORV::detail::log_lines::collapse_failed}) {
        const std::string prefix = prefixOf(entry);
        if (lastLogLine.compare(0, prefix.size(), prefix) == 0) {
            warning(std::string(), lastLogLine.substr(prefix.size()));
        }
    }
}

// The error of a failed render: a syntax error at its place in the file
// that holds it, as it is on disk (without the indentation that the render
// gives a partial); any other as the library's log line says it, without
// its id.
void reportFailure(const QORV::detail::render_failure& failure) {
    if (failure.what == failure_kind::template_syntax || failure.what == failure_kind::partial_syntax) {
        syntaxError(failure.file, failure.text, failure.message, failure.position);
        return;
    }
    const std::size_t space = lastLogLine.find(' ');
    error(std::string(), space == std::string::npos ? failure.message : lastLogLine.substr(space + 1));
}

// The last log line without its id, as a warning: a directory sync that
// failed after the text was put in place.
void warnLogged(const QORV::detail::log_line& entry) {
    const std::string prefix = prefixOf(entry);
    if (lastLogLine.compare(0, prefix.size(), prefix) == 0) {
        warning(std::string(), lastLogLine.substr(prefix.size()));
    }
}

// The messages and log lines of this thread go to `report` while it lives.
class CollectedJob {
public:
    explicit CollectedJob(JobReport& report) : messages_(report) { jobReport = &report; }
    CollectedJob(const CollectedJob&) = delete;
    CollectedJob& operator=(const CollectedJob&) = delete;
    ~CollectedJob() { jobReport = nullptr; }

    std::size_t warnings() const { return messages_.warnings(); }

private:
    CollectedMessages messages_;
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

// Logs and reports the failure of an output's step, as a render with -o
// does.
void outputFailed(output_status status, const std::string& path) {
    const bool open = status == output_status::open_failed;
    log_error(open ? log_lines::open_failed : log_lines::flush_failed, log_safe(path).c_str());
    QORV::detail::render_failure failure;
    failure.what = open ? failure_kind::output_open : failure_kind::output_flush;
    reportFailure(failure);
}

} // namespace

void setUpLog(bool quiet) {
    quietLog = quiet;
    if (!quiet) {
        ::openlog("qorvmustache", 0, LOG_USER);
    }
    QORV::SetLogHandler(takeLogLine);
}

bool renderChecked(const std::string& templatePath, std::vector<Json::Value>& documents) {
    const QORV::detail::render_watcher watcher = renderWarnings(QORV::detail::data_names_of(documents));
    QORV::detail::render_failure failure;
    std::string text;
    if (!QORV::detail::render_text(templatePath, documents, text, &failure, &watcher)) {
        reportFailure(failure);
        return false;
    }
    return true;
}

int render(const Options& options, std::vector<Json::Value>& documents) {
    const QORV::detail::render_watcher watcher = renderWarnings(QORV::detail::data_names_of(documents));
    // Decided after the render, before anything is written.
    const auto verdict = [&options] { return !options.strict || warningCount() == 0; };
    QORV::detail::render_failure failure;
    // "-o -" is standard output, as for most programs; "./-" names the file.
    if (!options.outputPath.empty() && options.outputPath != "-") {
        lastLogLine.clear();
        if (!QORV::detail::render_to_file(options.templatePath, documents, options.outputPath, &failure, &watcher,
                                          verdict)) {
            reportFailure(failure);
            return exitFailed;
        }
        // Written, but the sync after it failed: the file holds the text,
        // and the log line is a warning here.
        const std::string unsynced = prefixOf(QORV::detail::log_lines::flush_failed);
        if (lastLogLine.compare(0, unsynced.size(), unsynced) == 0) {
            warning(std::string(), lastLogLine.substr(unsynced.size()));
        }
        return verdict() ? exitRendered : exitFailed;
    }
    if (!QORV::detail::render_to_stream(options.templatePath, documents, std::cout, &failure, &watcher, verdict)) {
        reportFailure(failure);
        return exitFailed;
    }
    if (!verdict()) {
        return exitFailed;
    }
    std::cout.flush();
    if (!std::cout) {
        error(std::string(), std::string("cannot write standard output: ") + std::strerror(errno));
        return exitFailed;
    }
    return exitRendered;
}

int renderTargets(const Options& options, std::vector<Json::Value>& documents) {
    raiseOpenFileLimit();
    const std::vector<RenderTarget>& targets = options.renders;
    const QORV::detail::render_watcher watcher = renderWarnings(QORV::detail::data_names_of(documents));
    // Warnings about the data count for every template.
    const std::size_t dataWarnings = warningCount();
    // An output stays here from its probe until it is committed; dropping it
    // before removes its new file.
    std::vector<std::optional<output_file>> outputs(targets.size());
    RenderSteps steps;
    steps.prepare = [&](std::size_t index, JobReport& report) {
        const CollectedJob collected(report);
        const RenderTarget& target = targets[index];
        output_file& output = outputs[index].emplace();
        // As with -o: an output that cannot take the text is found before
        // the template is read.
        if (!output.probe(target.outputPath)) {
            outputFailed(output_status::open_failed, target.outputPath);
            outputs[index].reset();
            return;
        }
        std::string text;
        QORV::detail::render_failure failure;
        if (!QORV::detail::render_text(target.templatePath, documents, text, &failure, &watcher)) {
            reportFailure(failure);
            outputs[index].reset();
            return;
        }
        if (options.strict && dataWarnings + collected.warnings() != 0) {
            outputs[index].reset();
            return;
        }
        const output_status status = output.stage(std::move(text));
        if (status != output_status::done) {
            outputFailed(status, target.outputPath);
            outputs[index].reset();
            return;
        }
        report.ready = true;
    };
    steps.discard = [&] { outputs.clear(); };
    steps.commit = [&](std::vector<ReportLine>& lines) {
        JobReport report;
        {
            const CollectedJob collected(report);
            // Two spellings or links of one file would leave only the last text.
            for (std::size_t i = 0; i < outputs.size(); ++i) {
                for (std::size_t j = i + 1; j < outputs.size(); ++j) {
                    if (outputs[i]->same_output(*outputs[j])) {
                        error(std::string(), "nothing replaced: " + targets[i].outputPath + " and " +
                                                 targets[j].outputPath + " are one output");
                        outputs.clear();
                        lines = std::move(report.lines);
                        return false;
                    }
                }
            }
            std::size_t replaced = 0;
            while (replaced < outputs.size() && outputs[replaced]->commit(false) == output_status::done) {
                ++replaced;
            }
            if (replaced < outputs.size()) {
                outputFailed(output_status::write_failed, targets[replaced].outputPath);
                std::string rest;
                for (std::size_t i = replaced; i < targets.size(); ++i) {
                    rest += (rest.empty() ? "" : ", ") + targets[i].outputPath;
                }
                error(std::string(), std::to_string(replaced) + " of " + std::to_string(targets.size()) +
                                         " outputs replaced; not replaced: " + rest);
            }
            // Each directory once, by the first output renamed into it.
            for (std::size_t i = 0; i < replaced; ++i) {
                bool first = true;
                for (std::size_t j = 0; j < i && first; ++j) {
                    first = !outputs[j]->same_directory(*outputs[i]);
                }
                if (first && outputs[i]->sync_directory() != output_status::done) {
                    log_error(log_lines::flush_failed, log_safe(targets[i].outputPath).c_str());
                    warnLogged(log_lines::flush_failed);
                }
            }
            report.ready = replaced == outputs.size();
        }
        outputs.clear();
        lines = std::move(report.lines);
        return report.ready;
    };
    steps.print = [](const ReportLine& line) {
        if (line.priority < 0) {
            std::cerr << line.text + "\n";
        } else if (!quietLog) {
            ::syslog(line.priority, "%s", line.text.c_str());
        }
    };
    steps.error = [](const std::string& message) { error(std::string(), message); };
    return renderSet(targets, usableCores(), ::isatty(STDERR_FILENO) == 1, steps);
}

} // namespace qorvtool
