// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_TOOLS_OPTIONS_HPP
#define QORVMUSTACHE_TOOLS_OPTIONS_HPP

// The command line of the qorvmustache program, and its exit statuses.

#include <optional>
#include <string>
#include <vector>

namespace qorvtool {

// 0 rendered (or checked clean), 1 the render or the check failed, 2 a usage
// error or a data file that cannot be read or parsed.
constexpr int exitRendered = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

// What the command line asks for.
struct Options {
    std::string templatePath;
    std::vector<std::string> dataPaths; // in order; "-" is standard input
    std::string outputPath;             // empty or "-": standard output
    std::vector<std::string> directories;
    bool checkOnly = false;
    bool strict = false;
    bool quiet = false;
};

// Reads the command line into `options`. Returns the exit status when the
// program ends here: after --help or --version (0), or after a usage error,
// which it reports on standard error (2).
std::optional<int> parseOptions(int argc, char** argv, Options& options);

} // namespace qorvtool

#endif
