// qorvmustache: renders a Mustache template file with JSON data through
// libqorvmustache, or checks a template and its partials without rendering.
//
// Exit status: 0 rendered (or checked clean), 1 the render or the check
// failed, 2 a usage error or a data file that cannot be read or parsed.

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "qorvmustache/engine.hpp"
#include "qorvmustache/qorvmustache.hpp"

#ifndef QORV_VERSION
#error "QORV_VERSION must be defined by the build"
#endif

namespace {

using Engine = Mustache::Mustache<std::string>;

constexpr int exitRendered = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

const char* const usageText = "Usage: qorvmustache [options] TEMPLATE [DATA.json ...]\n"
                              "\n"
                              "Renders TEMPLATE with the JSON documents DATA.json merged in the order given\n"
                              "(later documents override earlier ones, objects are merged member by member).\n"
                              "A DATA argument of - reads one document from standard input. Without DATA the\n"
                              "template is rendered against an empty object. Partials ({{>name}}) are loaded\n"
                              "from the file name, or name.mustache, relative to the working directory.\n"
                              "\n"
                              "Options:\n"
                              "  -o, --output FILE  write the result into FILE instead of standard output;\n"
                              "                     FILE is left as it was when the render fails\n"
                              "  -c, --check        parse TEMPLATE and every partial file it names, report\n"
                              "                     the first error of each as FILE:LINE:COLUMN: message,\n"
                              "                     and render nothing\n"
                              "  -h, --help         show this help and exit\n"
                              "  -V, --version      show the library version and exit\n"
                              "\n"
                              "Exit status: 0 rendered (or checked without errors), 1 the render or the\n"
                              "check failed, 2 a usage error or a data file that is not valid JSON.\n"
                              "The library's log lines go to the system log and to standard error.\n";

void usageError(const std::string& message) {
    std::cerr << "qorvmustache: " << message << "\n"
              << "Try 'qorvmustache --help' for more information.\n";
}

// Reads the whole of `fd`. False with errno set when a read fails (a
// directory, for example, opens but does not read).
bool readAll(int fd, std::string& out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// Reads the file `path` byte for byte. On failure `error` holds the reason.
bool readFile(const std::string& path, std::string& out, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const bool ok = readAll(fd, out);
    if (!ok) {
        error = std::strerror(errno);
    }
    ::close(fd);
    return ok;
}

// 1-based line and 1-based byte column of the byte offset `position`.
std::pair<std::size_t, std::size_t> lineAndColumn(const std::string& text, std::size_t position) {
    position = std::min(position, text.size());
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < position; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    return {line, position - lineStart + 1};
}

// The byte offset that ends every engine message ("... at 17"); npos when the
// message does not end with one.
std::size_t trailingPosition(const std::string& message) {
    std::size_t digits = message.size();
    while (digits > 0 && message[digits - 1] >= '0' && message[digits - 1] <= '9') {
        --digits;
    }
    if (digits == message.size()) {
        return std::string::npos;
    }
    try {
        return static_cast<std::size_t>(std::stoull(message.substr(digits)));
    } catch (const std::exception&) {
        return std::string::npos;
    }
}

void reportAt(const std::string& file, const std::string& text, std::size_t position, const std::string& message) {
    std::cerr << file;
    if (position != std::string::npos) {
        const auto where = lineAndColumn(text, position);
        std::cerr << ':' << where.first << ':' << where.second;
    }
    std::cerr << ": " << message << "\n";
}

// Parses one JSON document. jsoncpp reports its first error as
// "* Line N, Column M\n  message\n"; that becomes "name:N:M: message".
bool parseJson(const std::string& name, const std::string& text, Json::Value& value) {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // Any JSON value may be a document (the library merges a non-object by
    // replacing what came before), so only the root restriction is relaxed.
    builder["strictRoot"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    bool ok = false;
    try {
        ok = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    } catch (const std::exception& e) {
        // jsoncpp throws when the nesting exceeds its stack limit.
        std::cerr << name << ": " << e.what() << "\n";
        return false;
    }
    if (ok) {
        return true;
    }
    unsigned long line = 0;
    unsigned long column = 0;
    int consumed = 0;
    if (std::sscanf(errors.c_str(), "* Line %lu, Column %lu%n", &line, &column, &consumed) == 2) {
        std::string message = errors.substr(static_cast<std::size_t>(consumed));
        const std::size_t first = message.find_first_not_of(" \n");
        const std::size_t end = message.find('\n', first == std::string::npos ? 0 : first);
        message = first == std::string::npos ? std::string("invalid JSON") : message.substr(first, end - first);
        std::cerr << name << ':' << line << ':' << column << ": " << message << "\n";
    } else {
        std::cerr << name << ": " << (errors.empty() ? std::string("invalid JSON") : errors) << "\n";
    }
    return false;
}

// Reads and parses every data argument; "-" is standard input.
bool readDocuments(const std::vector<std::string>& paths, std::vector<Json::Value>& documents) {
    for (const std::string& path : paths) {
        std::string text;
        std::string error;
        const bool fromStdin = path == "-";
        const std::string name = fromStdin ? "<stdin>" : path;
        if (fromStdin) {
            if (!readAll(STDIN_FILENO, text)) {
                std::cerr << "qorvmustache: cannot read standard input: " << std::strerror(errno) << "\n";
                return false;
            }
        } else if (!readFile(path, text, error)) {
            std::cerr << "qorvmustache: cannot read " << path << ": " << error << "\n";
            return false;
        }
        Json::Value document;
        if (!parseJson(name, text, document)) {
            return false;
        }
        documents.push_back(std::move(document));
    }
    return true;
}

// Loads the template as the library does: the path as given or, when nothing
// exists there, the path followed by ".mustache"; the file found must be a
// regular file. `opened` receives the name of the file that was read.
bool loadTemplate(const std::string& path, std::string& text, std::string& opened, std::string& error) {
    opened = path;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (::stat((path + ".mustache").c_str(), &st) != 0) {
            error = std::strerror(errno);
            return false;
        }
        opened = path + ".mustache";
    }
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return false;
    }
    return readFile(opened, text, error);
}

// Loads a partial as the library does: the name as written, relative to the
// working directory, and when that cannot be read the name followed by
// ".mustache".
bool loadPartial(const std::string& name, std::string& text, std::string& opened, std::string& error) {
    for (const std::string& candidate : {name, name + ".mustache"}) {
        text.clear();
        if (readFile(candidate, text, error)) {
            opened = candidate;
            return true;
        }
    }
    return false;
}

// A partial tag found in a parsed template, with its offset in that text.
struct PartialTag {
    std::string name;
    std::size_t position;
};

std::vector<PartialTag> partialTags(Engine& engine, const std::string& text) {
    std::vector<PartialTag> tags;
    Engine::walkChildren(
        [&tags, &text](Engine::Component& component, int) {
            // The library loads only the partials written "{{>name}}" (it finds
            // them in the text before parsing); a partial tag written with other
            // delimiters refers to no file.
            if (component.tag.type == Engine::Tag::Partial && text.compare(component.position, 3, "{{>") == 0) {
                tags.push_back({component.tag.name, component.position});
            }
            return Engine::Continue;
        },
        engine.rootComponent());
    return tags;
}

// Parses the template and, depth first, every partial it names. Each file is
// checked once, so partials that include each other end the search.
int check(const std::string& templatePath) {
    struct Pending {
        std::string name;     // as written in the tag (or the template path)
        std::string includer; // file and text of the tag, for reporting
        std::string includerText;
        std::size_t position;
    };
    std::vector<Pending> pending{{templatePath, std::string(), std::string(), std::string::npos}};
    std::set<std::string> seen{templatePath};
    bool clean = true;
    while (!pending.empty()) {
        const Pending item = std::move(pending.back());
        pending.pop_back();
        std::string text;
        std::string opened;
        std::string error;
        const bool loaded = item.includer.empty() ? loadTemplate(item.name, text, opened, error)
                                                  : loadPartial(item.name, text, opened, error);
        if (!loaded) {
            clean = false;
            if (item.includer.empty()) {
                std::cerr << "qorvmustache: cannot read template " << opened << ": " << error << "\n";
            } else {
                reportAt(item.includer, item.includerText, item.position,
                         "cannot read partial \"" + item.name + "\": " + error);
            }
            continue;
        }
        Engine engine(text);
        if (!engine.errorMessage().empty()) {
            clean = false;
            reportAt(opened, text, trailingPosition(engine.errorMessage()), engine.errorMessage());
            continue;
        }
        std::vector<Pending> found;
        for (const PartialTag& tag : partialTags(engine, text)) {
            if (seen.insert(tag.name).second) {
                found.push_back({tag.name, opened, text, tag.position});
            }
        }
        // Pushed in reverse so that partials are checked in document order.
        pending.insert(pending.end(), std::make_move_iterator(found.rbegin()), std::make_move_iterator(found.rend()));
    }
    return clean ? exitRendered : exitFailed;
}

int render(const std::string& templatePath, std::vector<Json::Value>& documents, const std::string& outputPath) {
    // The library reports its failures through syslog; LOG_PERROR copies them
    // to standard error so that the user sees why a render failed.
    ::openlog("qorvmustache", LOG_PERROR, LOG_USER);
    if (!outputPath.empty()) {
        return QORV::RenderMustacheToFile(templatePath, documents, outputPath) ? exitRendered : exitFailed;
    }
    if (!QORV::RenderMustacheToStream(templatePath, documents, std::cout)) {
        return exitFailed;
    }
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "qorvmustache: cannot write standard output: " << std::strerror(errno) << "\n";
        return exitFailed;
    }
    return exitRendered;
}

} // namespace

int main(int argc, char** argv) {
    static const option longOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"check", no_argument, nullptr, 'c'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    std::string outputPath;
    bool checkOnly = false;
    opterr = 0;
    for (;;) {
        const int option = getopt_long(argc, argv, ":o:chV", longOptions, nullptr);
        if (option == -1) {
            break;
        }
        switch (option) {
        case 'o':
            if (optarg[0] == '\0') {
                usageError("the output file name is empty");
                return exitUsage;
            }
            outputPath = optarg;
            break;
        case 'c': checkOnly = true; break;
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
    }
    if (optind >= argc) {
        usageError("no template given");
        return exitUsage;
    }
    const std::string templatePath = argv[optind];
    const std::vector<std::string> dataPaths(argv + optind + 1, argv + argc);
    if (checkOnly && !outputPath.empty()) {
        usageError("--check renders nothing, so it takes no --output");
        return exitUsage;
    }
    int fromStdin = 0;
    for (const std::string& path : dataPaths) {
        fromStdin += path == "-" ? 1 : 0;
    }
    if (fromStdin > 1) {
        usageError("standard input (-) can be read only once");
        return exitUsage;
    }

    // Data comes first: a data error renders and writes nothing.
    std::vector<Json::Value> documents;
    if (!readDocuments(dataPaths, documents)) {
        return exitUsage;
    }
    if (checkOnly) {
        return check(templatePath);
    }
    return render(templatePath, documents, outputPath);
}
