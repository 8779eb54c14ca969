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

// Printed on standard output by --help. The same options are also spelled in longOptions, in the
// short option string of parseOptions and in the switch of takeOption, so adding or renaming one
// means changing all of these together.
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
                              "directory that cannot be entered, or a data file that is not valid JSON.\n";

// Only writes the message; the caller returns exitUsage itself. Messages may quote words of the
// command line, hence log_safe.
void usageError(const std::string& message) {
    std::cerr << "qorvmustache: " << QORV::detail::log_safe(message) << "\n"
              << "Try 'qorvmustache --help' for more information.\n";
}

// The long options; getopt_long returns their short form, or for --strict
// optionStrict.
const option longOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"check", no_argument, nullptr, 'c'},
    {"strict", no_argument, nullptr, optionStrict}, // renders and checks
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
        // An empty outputPath stands for "no --output given" when takeOperands checks it against
        // --check, so an empty name has to be refused here or it would pass as an absent option.
        if (optarg[0] == '\0') {
            usageError("the output file name is empty");
            return exitUsage;
        }
        // A repeated --output replaces the earlier name, whereas each --directory below is added
        // to a list in the order given.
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
    // Ends the parse on the spot: "-h --bogus" shows the help and returns exitRendered, while
    // "--bogus -h" is a usage error because the unknown word is met first.
    case 'h': std::cout << usageText; return exitRendered;
    // The version is joined to its neighbours as adjacent string literals, so the build has to
    // define QORV_VERSION with its quotes.
    case 'V': std::cout << "qorvmustache " QORV_VERSION "\n"; return exitRendered;
    // Returned when the last word is an option that still needs its argument. optind has then
    // moved past that word, so argv[optind - 1] is the option as the user wrote it: for
    // "qorvmustache -o", optind is 2 and argv[1] is "-o".
    case ':': usageError(std::string("option '") + argv[optind - 1] + "' requires an argument"); return exitUsage;
    default:
        // For an unknown short option optopt holds the letter, which is needed because the letter
        // may stand in a cluster: in "-xq" getopt_long is still inside the word when it rejects x,
        // and optind has not moved past it. For an unknown long option optopt is 0 and the whole
        // word is quoted from argv.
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
    // getopt_long has moved the operands behind the options by now, so they run from optind to
    // argc even if the user mixed them. "qorvmustache site.mustache -q site.json" is reordered to
    // have -q first, optind is 2, the template is site.mustache and the only data path is
    // site.json.
    if (optind >= argc) {
        usageError("no template given");
        return exitUsage;
    }
    options.templatePath = argv[optind];
    // Since optind is below argc here, the range starts at argv + argc at the latest; with a
    // template alone it is empty and so is dataPaths.
    options.dataPaths.assign(argv + optind + 1, argv + argc);
    // Checked after all options are read, so that the order of --check and --output does not
    // matter. "-o -" is refused too, although it names standard output.
    if (options.checkOnly && !options.outputPath.empty()) {
        usageError("--check renders nothing, so it takes no --output");
        return exitUsage;
    }
    // Only a data path that is exactly "-" counts; "./-" is an ordinary file. The first read takes
    // standard input to its end, so a second "-" would have no document left to read.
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
    // Keeps getopt_long from printing messages of its own; takeOption words them through
    // usageError instead.
    opterr = 0;
    // The leading colon makes a missing argument come back as ':' and not as '?', which lets
    // takeOption tell it from an unknown option. The colons after o and C mark the options that
    // take an argument. --strict has no letter here and comes back as 256, a value no single-byte
    // option letter can have. The loop ends at -1, also after "--", so a template whose name
    // starts with a dash can follow that.
    for (int option; (option = getopt_long(argc, argv, ":o:chVC:q", longOptions, nullptr)) != -1;) {
        // The test is whether there is a status, not whether it is nonzero: --help and --version
        // return a success status that must end the parse as well.
        if (const std::optional<int> status = takeOption(option, argv, options)) {
            return status;
        }
    }
    // Reached only when every option was accepted, as optind marks the first operand only once
    // getopt_long has returned -1.
    return takeOperands(argc, argv, options);
}

} // namespace qorvtool
