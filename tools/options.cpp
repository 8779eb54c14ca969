// SPDX-License-Identifier: MIT
#include "options.hpp"

#include <getopt.h>

#include <iostream>

#include "file_text.hpp"

#ifndef QORV_VERSION
#error "QORV_VERSION must be defined by the build"
#endif

namespace qorvtool {

namespace {

// getopt_long's value for the options that have no short form.
constexpr int optionStrict = 256;

const char* const usageText = "Usage: qorvmustache [options] TEMPLATE [DATA.json ...]\n"
                              "\n"
                              "Renders TEMPLATE with the JSON documents DATA.json merged in the order given\n"
                              "(later documents override earlier ones, objects are merged member by member).\n"
                              "A DATA argument of - reads one document from standard input. Without DATA the\n"
                              "template is rendered against an empty object. Partials ({{>name}}) are loaded\n"
                              "from the file name, or name.mustache, relative to the working directory.\n"
                              "\n"
                              "Options:\n"
                              "  -o, --output FILE    write the result into FILE instead of standard output;\n"
                              "                       FILE is left as it was when the render fails; - is\n"
                              "                       standard output (./- names a file called -)\n"
                              "                         qorvmustache -o site.conf site.mustache site.json\n"
                              "  -c, --check          render nothing; parse TEMPLATE and every partial file\n"
                              "                       the render would load, report the first error of each\n"
                              "                       as FILE:LINE:COLUMN: message, and as\n"
                              "                       FILE:LINE:COLUMN: warning: ... the partial tags that\n"
                              "                       load nothing (hidden by a data member of the same name,\n"
                              "                       written with other delimiters or as {{ >name}}) and the\n"
                              "                       partial files that cannot be read\n"
                              "                         qorvmustache --check site.mustache site.json\n"
                              "      --strict         with --check: warnings fail the check as well\n"
                              "                         qorvmustache --check --strict site.mustache site.json\n"
                              "  -C, --directory DIR  change to DIR before anything else, so that TEMPLATE,\n"
                              "                       DATA, FILE and the partials are found from there\n"
                              "                         qorvmustache -C templates site.mustache site.json\n"
                              "  -q, --quiet          messages go to standard error only, not to the system\n"
                              "                       log as well\n"
                              "                         qorvmustache -q site.mustache site.json\n"
                              "  -h, --help           show this help and exit\n"
                              "  -V, --version        show the library version and exit\n"
                              "\n"
                              "Messages go to standard error. The library's log lines (a partial that cannot\n"
                              "be read, a template that does not parse, ...) also go to the system log\n"
                              "(facility user, tag qorvmustache) unless -q is given. When a render fails on a\n"
                              "template that does not parse, FILE:LINE:COLUMN: message follows, for the file\n"
                              "that holds the error, as --check reports it.\n"
                              "\n"
                              "Exit status: 0 rendered (or checked without errors), 1 the render or the\n"
                              "check failed (with --strict, also a check with warnings), 2 a usage error, a\n"
                              "directory that cannot be entered, or a data file that is not valid JSON.\n";

void usageError(const std::string& message) {
    std::cerr << "qorvmustache: " << QORV::detail::log_safe(message) << "\n"
              << "Try 'qorvmustache --help' for more information.\n";
}

// The long options; getopt_long returns their short form, or for --strict
// optionStrict.
const option longOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"check", no_argument, nullptr, 'c'},
    {"strict", no_argument, nullptr, optionStrict}, // --check only
    {"directory", required_argument, nullptr, 'C'},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Applies the option that getopt_long returned; the exit status when the
// program ends here.
std::optional<int> takeOption(int option, char** argv, Options& options) {
    switch (option) {
    case 'o':
        if (optarg[0] == '\0') {
            usageError("the output file name is empty");
            return exitUsage;
        }
        options.outputPath = optarg;
        break;
    case 'c': options.checkOnly = true; break;
    case optionStrict: options.strict = true; break;
    case 'C':
        if (optarg[0] == '\0') {
            usageError("the directory name is empty");
            return exitUsage;
        }
        options.directories.emplace_back(optarg);
        break;
    case 'q': options.quiet = true; break;
    case 'h': std::cout << usageText; return exitRendered;
    case 'V': std::cout << "qorvmustache " QORV_VERSION "\n"; return exitRendered;
    case ':': usageError(std::string("option '") + argv[optind - 1] + "' requires an argument"); return exitUsage;
    default:
        if (optopt != 0) {
            usageError(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        } else {
            usageError(std::string("unknown option '") + argv[optind - 1] + "'");
        }
        return exitUsage;
    }
    return std::nullopt;
}

// Takes the operands after the options, and refuses what does not go
// together.
std::optional<int> takeOperands(int argc, char** argv, Options& options) {
    if (optind >= argc) {
        usageError("no template given");
        return exitUsage;
    }
    options.templatePath = argv[optind];
    options.dataPaths.assign(argv + optind + 1, argv + argc);
    if (options.checkOnly && !options.outputPath.empty()) {
        usageError("--check renders nothing, so it takes no --output");
        return exitUsage;
    }
    if (options.strict && !options.checkOnly) {
        usageError("--strict applies to --check only");
        return exitUsage;
    }
    int fromStdin = 0;
    for (const std::string& path : options.dataPaths) {
        fromStdin += path == "-" ? 1 : 0;
    }
    if (fromStdin > 1) {
        usageError("standard input (-) can be read only once");
        return exitUsage;
    }
    return std::nullopt;
}

} // namespace

std::optional<int> parseOptions(int argc, char** argv, Options& options) {
    opterr = 0;
    for (int option; (option = getopt_long(argc, argv, ":o:chVC:q", longOptions, nullptr)) != -1;) {
        if (const std::optional<int> status = takeOption(option, argv, options)) {
            return status;
        }
    }
    return takeOperands(argc, argv, options);
}

} // namespace qorvtool
