// SPDX-License-Identifier: MIT
#include "render.hpp"

#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "diagnostics.hpp"
#include "frontend.hpp"
#include "partial_tags.hpp"
#include "warnings.hpp"

namespace qorvtool {

namespace {

using QORV::detail::failure_kind;

bool quietLog = false;
// The library's last log line, for a failure that has no place of its own.
std::string lastLogLine;

// "qorvmustache:ID " and the text of a log line.
std::string prefixOf(const QORV::detail::log_line& entry) {
    return std::string(QORV::detail::logName) + ':' + std::to_string(entry.id) + ' ';
}

void takeLogLine(int priority, const char* line) {
    lastLogLine = line;
    if (!quietLog) {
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

} // namespace qorvtool
