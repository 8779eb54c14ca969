// SPDX-License-Identifier: MIT
#include "render.hpp"

#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

#include "frontend.hpp"
#include "text_position.hpp"

namespace qorvtool {

namespace {

using QORV::detail::failure_kind;
using QORV::detail::log_safe;

bool quietLog = false;

void takeLogLine(int priority, const char* line) {
    if (quietLog) {
        // One write, as syslog's own copy is, so that lines of processes
        // that share standard error do not interleave.
        std::cerr << "qorvmustache: " + std::string(line) + "\n";
    } else {
        ::syslog(priority, "%s", line);
    }
}

// After the log line of a failed render: the place of a syntax error in the
// file that holds it, as it is on disk (without the indentation that the
// render gives a partial).
void reportFailure(const QORV::detail::render_failure& failure) {
    if (failure.what == failure_kind::template_syntax || failure.what == failure_kind::partial_syntax) {
        std::cerr << log_safe(lineAt(failure.file, failure.text, failure.position, failure.message)) << "\n";
    }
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

} // namespace qorvtool
