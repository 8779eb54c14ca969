// SPDX-License-Identifier: MIT
// qorvmustache: renders a Mustache template file with JSON data through the
// library's front end, or checks a template and its partials without
// rendering. Each job has a file: options.cpp the command line, data_input.cpp
// the data arguments, check.cpp --check, render.cpp the render and its log,
// warnings.cpp what a render warns about, diagnostics.cpp how messages are
// written, text_position.cpp the FILE:LINE:COLUMN of messages.
//
// Exit status: 0 rendered (or checked clean), 1 the render or the check
// failed, 2 a usage error or a data file that cannot be read or parsed.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include <json/json.h>

#include "check.hpp"
#include "data_input.hpp"
#include "diagnostics.hpp"
#include "file_text.hpp"
#include "options.hpp"
#include "render.hpp"

namespace {

using namespace qorvtool;

// Changes to each of `directories` in turn (a relative one from the one
// before), as make -C and git -C do.
bool changeDirectories(const std::vector<std::string>& directories) {
    for (const std::string& directory : directories) {
        if (::chdir(directory.c_str()) != 0) {
            error(std::string(), "cannot change to directory " + directory + ": " + std::strerror(errno));
            return false;
        }
    }
    return true;
}

} // namespace

// Every exception ends up here, with one message and exit status 1: the
// library lets allocation failures pass, and a failed render has written
// nothing (an output file keeps what it held).
int main(int argc, char** argv) try {
    Options options;
    if (const std::optional<int> status = parseOptions(argc, argv, options)) {
        return *status;
    }
    setUpColour();
    if (!changeDirectories(options.directories)) {
        return exitUsage;
    }
    // Data comes first: a data error renders and writes nothing.
    std::vector<Json::Value> documents;
    if (!readDocuments(options.dataPaths, documents)) {
        return exitUsage;
    }
    if (options.checkOnly) {
        // A check renders nothing, so it writes nothing to the system log.
        setUpLog(true);
        return check(options.templatePath, documents, !options.dataPaths.empty(), options.strict);
    }
    setUpLog(options.quiet);
    return render(options, documents);
} catch (const std::bad_alloc&) {
    error(std::string(), "out of memory");
    return exitFailed;
} catch (const std::exception& e) {
    error(std::string(), e.what());
    return exitFailed;
} catch (...) {
    error(std::string(), "unexpected error");
    return exitFailed;
}
