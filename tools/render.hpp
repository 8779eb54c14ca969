// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_TOOLS_RENDER_HPP
#define QORVMUSTACHE_TOOLS_RENDER_HPP

// Rendering the template into standard output or the output file, through
// the front end's watched render (src/frontend.hpp): its warnings and errors
// on standard error, the library's log lines in the system log.

#include <json/json.h>

#include <string>
#include <vector>

#include "options.hpp"

namespace qorvtool {

// The library's log lines go to the system log (facility user), or with
// `quiet` nowhere; standard error gets the program's own messages, which
// stand in their place. A line that no message of the program stands for
// (a clean-up that failed) is written there as a warning.
void setUpLog(bool quiet);

// Renders `templatePath` with `documents` once, writing nothing, and returns
// true when the render succeeded; its warnings and its error are written.
// What --check with data runs.
bool renderChecked(const std::string& templatePath, std::vector<Json::Value>& documents);

// Renders options.templatePath with `documents` into options.outputPath, or
// standard output when that is empty or "-", with the render's warnings and
// its error on standard error. With options.strict, a render with a warning
// (also one about the data) writes nothing and fails. Returns the exit
// status.
int render(const Options& options, std::vector<Json::Value>& documents);

} // namespace qorvtool

#endif
