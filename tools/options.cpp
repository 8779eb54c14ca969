// SPDX-License-Identifier: MIT
#include "options.hpp"

#include <getopt.h>

#include <iostream>

#include "data_input.hpp"
#include "file_text.hpp"

#ifndef QORV_VERSION
#error "QORV_VERSION must be defined by the build"
#endif

namespace qorvtool {

namespace {

// getopt_long's values for the options that have no short form.
constexpr int optionStrict = 256;
constexpr int optionSet = 257;
constexpr int optionRender = 258;

const char* const usageText = "Usage: qorvmustache [options] TEMPLATE [DATA.json ...]\n"
                              "   or: qorvmustache [options] --render TEMPLATE=OUTPUT ... [DATA.json ...]\n"
                              "\n"
                              "Renders TEMPLATE with the JSON documents DATA.json merged in the order given\n"
                              "(later documents override earlier ones, objects are merged member by member).\n"
                              "A DATA file whose name ends in .yaml or .yml is read as YAML 1.2 (core schema),\n"
                              "each of its documents in turn. A DATA argument of - reads one JSON document from\n"
                              "standard input. Without DATA the template is rendered against an empty object.\n"
                              "Partials ({{>name}}) are loaded from the file name, or name.mustache, relative\n"
                              "to the working directory.\n"
                              "\n"
                              "Options:\n"
                              "  -o, --output FILE    write the result into FILE instead of standard output;\n"
                              "                       FILE is left as it was when the render fails; - is\n"
                              "                       standard output (./- names a file called -)\n"
                              "                         qorvmustache -o site.conf site.mustache site.json\n"
                              "      --set PATH=VALUE after all DATA, set the member PATH (names joined by\n"
                              "                       dots, objects created on the way) to VALUE: JSON when\n"
                              "                       it is a JSON value, else the string VALUE; an object\n"
                              "                       merges into the one there\n"
                              "                         qorvmustache --set wan.mtu=1500 site.mustache site.yaml\n"
                              "      --render TEMPLATE=OUTPUT\n"
                              "                       render every TEMPLATE of these options into its OUTPUT,\n"
                              "                       in parallel, with the data read once; all arguments are\n"
                              "                       then DATA. Only when every one has rendered are the\n"
                              "                       outputs replaced, each as -o replaces a file; a failure\n"
                              "                       replaces none and names the templates that failed\n"
                              "                         qorvmustache --render net.mustache=net.conf site.yaml\n"
                              "  -c, --check          render nothing; parse TEMPLATE and every partial file\n"
                              "                       the render would load and report the first error of\n"
                              "                       each, and warn about the partial tags that load nothing\n"
                              "                       and the partial files that cannot be read; with DATA,\n"
                              "                       also what a render warns about (see Warnings)\n"
                              "                         qorvmustache --check site.mustache site.json\n"
                              "      --strict         warnings fail the render or the check as well: a render\n"
                              "                       with a warning writes nothing (FILE stays as it was)\n"
                              "                         qorvmustache --strict -o site.conf site.mustache site.json\n"
                              "  -C, --directory DIR  change to DIR before anything else, so that TEMPLATE,\n"
                              "                       DATA, FILE and the partials are found from there\n"
                              "                         qorvmustache -C templates site.mustache site.json\n"
                              "  -q, --quiet          write nothing to the system log; standard error still\n"
                              "                       gets every warning and error\n"
                              "                         qorvmustache -q site.mustache site.json\n"
                              "  -h, --help           show this help and exit\n"
                              "  -V, --version        show the library version and exit\n"
                              "\n"
                              "Warnings: a render, and --check with DATA, write FILE:LINE:COLUMN: warning: ...\n"
                              "on standard error, once per place, for\n"
                              "  - a {{name}}, {{{name}}} or {{&name}} whose name is not in the data (it\n"
                              "    renders empty), with a name in scope within two edits as a suggestion;\n"
                              "  - a partial tag that loads nothing: hidden by a data member of the same name,\n"
                              "    written with other delimiters or as {{ >name}};\n"
                              "  - a partial tag whose file cannot be read;\n"
                              "  - a real number in DATA whose rendered text differs from its text (4.2\n"
                              "    renders as 4.2000000000000002; write \"4.2\" to keep it).\n"
                              "A missing section or inverted-section name is an optional block: no warning.\n"
                              "Warnings change neither the output nor the exit status unless --strict is\n"
                              "given.\n"
                              "\n"
                              "Errors: one line each on standard error, FILE:LINE:COLUMN: error: message for\n"
                              "a template or partial that does not parse (with a note at a closing tag that\n"
                              "closes no open section), qorvmustache: error: message for the others. The\n"
                              "library's log lines go to the system log (facility user, tag qorvmustache)\n"
                              "unless -q is given. The words error, warning and note are coloured when\n"
                              "standard error is a terminal, unless NO_COLOR is set.\n"
                              "\n"
                              "Exit status: 0 rendered (or checked without errors), 1 the render or the\n"
                              "check failed (with --strict, also one with warnings), 2 a usage error, a\n"
                              "directory that cannot be entered, a data file that is not valid JSON or YAML,\n"
                              "or a --set PATH that runs through a value that is not an object.\n";

void usageError(const std::string& message) {
    std::cerr << "qorvmustache: " << QORV::detail::log_safe(message) << "\n"
              << "Try 'qorvmustache --help' for more information.\n";
}

// The long options; getopt_long returns their short form, or the values
// above.
const option longOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"check", no_argument, nullptr, 'c'},
    {"strict", no_argument, nullptr, optionStrict}, // renders and checks
    {"set", required_argument, nullptr, optionSet},
    {"render", required_argument, nullptr, optionRender},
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
    case optionSet:
    case optionRender: {
        std::string problem;
        const bool taken = option == optionSet
                               ? parseSetting(optarg, dataDepthLimit(), options.settings.emplace_back(), problem)
                               : parseRenderTarget(optarg, options.renders.emplace_back(), problem);
        if (!taken) {
            usageError(problem);
            return exitUsage;
        }
        break;
    }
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
    // With --render every operand is a data file.
    const bool set = !options.renders.empty();
    if (optind >= argc && !set) {
        usageError("no template given");
        return exitUsage;
    }
    if (!set) {
        options.templatePath = argv[optind++];
    }
    options.dataPaths.assign(argv + optind, argv + argc);
    const std::string repeated = repeatedOutput(options.renders);
    if (set && options.checkOnly) {
        usageError("--check renders nothing, so it takes no --render");
        return exitUsage;
    }
    if (set && !options.outputPath.empty()) {
        usageError("--render writes its own outputs, so it takes no --output");
        return exitUsage;
    }
    if (!repeated.empty()) {
        usageError("--render names the output " + repeated + " twice");
        return exitUsage;
    }
    if (options.checkOnly && !options.outputPath.empty()) {
        usageError("--check renders nothing, so it takes no --output");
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
