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
#include <limits>
#include <iostream>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "qorvmustache/engine.hpp"
#include "qorvmustache/qorvmustache.hpp"

#include "file_text.hpp"

#ifndef QORV_VERSION
#error "QORV_VERSION must be defined by the build"
#endif

namespace {

using Engine = Mustache::Mustache<std::string>;
using QORV::detail::error_text;
using QORV::detail::log_safe;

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
    std::cerr << "qorvmustache: " << log_safe(message) << "\n"
              << "Try 'qorvmustache --help' for more information.\n";
}

// Standard input and data files that are pipes are read up to this size, so
// that an endless stream ends in an error instead of exhausting memory; a
// regular file is read whole.
constexpr std::size_t maxStreamBytes = std::size_t{64} << 20;

// Reads all of `fd`, which fstat describes as `info`: 0 or the error.
int readStream(int fd, const struct stat& info, std::string& out) {
    return QORV::detail::read_all(fd, out,
                                  S_ISREG(info.st_mode) ? std::numeric_limits<std::size_t>::max() : maxStreamBytes);
}

// Reads the data file `path`: a regular file or a pipe (a FIFO, or a shell's
// process substitution such as <(command)), which the user named and may make
// us wait for. A directory is EISDIR; a device, /dev/zero for instance, or a
// socket is refused before it is opened. 0 or the error.
int readDataFile(const std::string& path, std::string& out) {
    const auto dataKind = [](const struct stat& info) {
        return S_ISFIFO(info.st_mode) ? 0 : QORV::detail::regular_file_error(info.st_mode);
    };
    struct stat info {};
    int error = QORV::detail::stat_path(path, info);
    if (error == 0) {
        error = dataKind(info);
    }
    if (error != 0) {
        return error;
    }
    const QORV::detail::open_file file(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (file.fd() < 0) {
        return errno;
    }
    error = ::fstat(file.fd(), &info) == 0 ? dataKind(info) : errno;
    return error == 0 ? readStream(file.fd(), info, out) : error;
}

// 1-based line and 1-based byte column of the byte offset `position`. Lines
// end at a line feed; with `crEndsLines` also at a carriage return that no
// line feed follows, as jsoncpp counts them.
std::pair<std::size_t, std::size_t> lineAndColumn(const std::string& text, std::size_t position,
                                                  bool crEndsLines = false) {
    position = std::min(position, text.size());
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < position; ++i) {
        if (text[i] == '\n' || (crEndsLines && text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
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
    std::cerr << log_safe(file);
    if (position != std::string::npos) {
        const auto where = lineAndColumn(text, position);
        std::cerr << ':' << where.first << ':' << where.second;
    }
    std::cerr << ": " << log_safe(message) << "\n";
}

// Deepest nesting of arrays and objects that the library accepts in data.
constexpr std::size_t maxJsonDepth = 512;

// A place where a JSON text breaks a rule that jsoncpp's strict reader does
// not enforce; `message` is null when there is none.
struct JsonFlaw {
    std::size_t position;
    const char* message;
};

// The first NUL byte (the reader takes one for the end of the text and
// ignores what follows), comment (the reader skips them inside arrays and
// objects even in strict mode) or array or object nested deeper than
// maxJsonDepth, outside and inside strings alike for the NUL byte.
JsonFlaw firstFlaw(const std::string& text) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') {
            return {i, "NUL byte in the JSON text."};
        }
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '/': return {i, "Comments are not allowed."};
        case '[':
        case '{':
            if (depth == maxJsonDepth) {
                return {i, "Arrays and objects nested more than 512 levels deep."};
            }
            ++depth;
            break;
        case ']':
        case '}': depth -= depth > 0 ? 1 : 0; break;
        default: break;
        }
    }
    return {0, nullptr};
}

void reportJson(const std::string& name, std::pair<std::size_t, std::size_t> where, const std::string& message) {
    std::cerr << log_safe(name) << ':' << where.first << ':' << where.second << ": " << log_safe(message) << "\n";
}

// Parses one JSON document. jsoncpp reports its first error as
// "* Line N, Column M\n  message\n"; that becomes "name:N:M: message". A
// flaw that jsoncpp misses is reported instead when it comes first.
bool parseJson(const std::string& name, const std::string& text, Json::Value& value) {
    const JsonFlaw flaw = firstFlaw(text);
    const auto flawAt = lineAndColumn(text, flaw.position, true);
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // Any JSON value may be a document (the library merges a non-object by
    // replacing what came before), so only the root restriction is relaxed.
    builder["strictRoot"] = false;
    // The reader counts the values inside the deepest accepted array too, and
    // throws past its limit, so that no depth exhausts the stack.
    builder["stackLimit"] = static_cast<Json::UInt>(maxJsonDepth + 1);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    bool ok = false;
    try {
        ok = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    } catch (const std::exception& e) {
        // Only deeper nesting than the flaw scan allows gets here.
        if (flaw.message == nullptr) {
            std::cerr << log_safe(name) << ": " << log_safe(e.what()) << "\n";
            return false;
        }
        errors.clear();
    }
    if (ok && flaw.message == nullptr) {
        return true;
    }
    unsigned long line = 0;
    unsigned long column = 0;
    int consumed = 0;
    const bool located = !ok && std::sscanf(errors.c_str(), "* Line %lu, Column %lu%n", &line, &column, &consumed) == 2;
    if (flaw.message != nullptr && (!located || flawAt <= std::pair<std::size_t, std::size_t>(line, column))) {
        reportJson(name, flawAt, flaw.message);
    } else if (located) {
        std::string message = errors.substr(static_cast<std::size_t>(consumed));
        const std::size_t first = message.find_first_not_of(" \n");
        const std::size_t end = message.find('\n', first == std::string::npos ? 0 : first);
        message = first == std::string::npos ? std::string("invalid JSON") : message.substr(first, end - first);
        reportJson(name, {line, column}, message);
    } else {
        std::cerr << log_safe(name) << ": " << log_safe(errors.empty() ? std::string("invalid JSON") : errors) << "\n";
    }
    return false;
}

// Reads and parses every data argument; "-" is standard input.
bool readDocuments(const std::vector<std::string>& paths, std::vector<Json::Value>& documents) {
    for (const std::string& path : paths) {
        std::string text;
        const bool fromStdin = path == "-";
        const std::string name = fromStdin ? "<stdin>" : path;
        if (fromStdin) {
            struct stat info {};
            const int error = ::fstat(STDIN_FILENO, &info) == 0 ? readStream(STDIN_FILENO, info, text) : errno;
            if (error != 0) {
                std::cerr << "qorvmustache: cannot read standard input: " << error_text(error) << "\n";
                return false;
            }
        } else if (const int error = readDataFile(path, text)) {
            std::cerr << "qorvmustache: cannot read " << log_safe(path) << ": " << error_text(error) << "\n";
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
    struct stat st {};
    const int code = QORV::detail::with_mustache_suffix(path, [&st, &opened](const std::string& name) {
        const int result = QORV::detail::stat_path(name, st);
        opened = result == 0 ? name : opened;
        return result;
    });
    if (code != 0) {
        error = error_text(code);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return false;
    }
    const int readError = QORV::detail::read_regular_file(opened, text);
    if (readError != 0) {
        error = error_text(readError);
    }
    return readError == 0;
}

// Loads a partial as the library does: the name as written, relative to the
// working directory, and when that cannot be read the name followed by
// ".mustache"; only a regular file is read.
bool loadPartial(const std::string& name, std::string& text, std::string& opened, std::string& error) {
    const int code = QORV::detail::read_with_suffix(name, text, &opened);
    if (code != 0) {
        error = error_text(code);
    }
    return code == 0;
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
                std::cerr << "qorvmustache: cannot read template " << log_safe(opened) << ": " << error << "\n";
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

// Every exception ends up here, with one message and exit status 1: the
// library lets allocation failures pass, and a failed render has written
// nothing (an output file keeps what it held).
int main(int argc, char** argv) try {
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
} catch (const std::bad_alloc&) {
    std::cerr << "qorvmustache: out of memory\n";
    return exitFailed;
} catch (const std::exception& e) {
    std::cerr << "qorvmustache: " << log_safe(e.what()) << "\n";
    return exitFailed;
} catch (...) {
    std::cerr << "qorvmustache: unexpected error\n";
    return exitFailed;
}
