// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_TOOLS_RENDER_HPP
#define QORVMUSTACHE_TOOLS_RENDER_HPP

// Rendering the template into standard output or the output file, through
// the front end's render (src/frontend.hpp), with the library's log lines on
// standard error and in the system log.

#include <json/json.h>

#include <vector>

#include "options.hpp"

namespace qorvtool {

// The library's log lines go to the system log, with copies on standard
// error (LOG_PERROR), or with `quiet` to standard error only.
void setUpLog(bool quiet);

// Renders options.templatePath with `documents` into options.outputPath, or
// standard output when that is empty or "-". When the render fails on a text
// that does not parse, prints the file that holds the error, as --check
// reads it, as FILE:LINE:COLUMN: message. Returns the exit status.
int render(const Options& options, std::vector<Json::Value>& documents);

} // namespace qorvtool

#endif
