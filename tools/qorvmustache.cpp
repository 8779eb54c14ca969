// SPDX-License-Identifier: MIT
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
#include <map>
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
#include "partial_tags.hpp"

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
    std::cerr << "qorvmustache: " << log_safe(message) << "\n"
              << "Try 'qorvmustache --help' for more information.\n";
}

// Standard input and data files that are pipes are read up to this size, so
// that an endless stream ends in an error instead of exhausting memory; a
// regular file is read whole.
constexpr std::size_t maxStreamBytes = std::size_t{64} << 20;

// Reads all of `fd`, which fstat describes as `info`: 0 or the error, EFBIG
// for a stream past maxStreamBytes.
int readStream(int fd, const struct stat& info, std::string& out) {
    return QORV::detail::read_all(fd, out,
                                  S_ISREG(info.st_mode) ? std::numeric_limits<std::size_t>::max() : maxStreamBytes);
}

// The text of an error of readStream or readDataFile.
const char* dataError(int error) {
    return error == EFBIG ? "more than 64 MiB from a stream" : error_text(error);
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
    const QORV::detail::unique_fd file(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!file) {
        return errno;
    }
    error = ::fstat(file.get(), &info) == 0 ? dataKind(info) : errno;
    return error == 0 ? readStream(file.get(), info, out) : error;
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

// "FILE:LINE:COLUMN: message", or "FILE: message" without a position.
std::string lineAt(const std::string& file, const std::string& text, std::size_t position, const std::string& message) {
    std::string line = file;
    if (position != std::string::npos) {
        const auto where = lineAndColumn(text, position);
        line += ':' + std::to_string(where.first) + ':' + std::to_string(where.second);
    }
    return line + ": " + message;
}

// Deepest nesting of arrays and objects that the library accepts in data.
constexpr std::size_t maxJsonDepth = 512;

// A place where a JSON text breaks a rule that jsoncpp's strict reader does
// not enforce; `message` is null when there is none. The reader is given the
// text up to `cut`: the flaw's own offset, or for a NUL byte inside a string
// the offset of the string's opening quote, so that no token is cut short.
struct JsonFlaw {
    std::size_t position;
    std::size_t cut;
    const char* message;
};

// The first NUL byte (the reader takes one outside a string for the end of
// the text and ignores what follows), comment (the reader skips some even in
// strict mode), or array or object nested deeper than maxJsonDepth.
JsonFlaw firstFlaw(const std::string& text) {
    std::size_t depth = 0;
    std::size_t stringStart = std::string::npos; // while inside a string
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') {
            return {i, stringStart == std::string::npos ? i : stringStart, "NUL byte in the JSON text."};
        }
        if (stringStart != std::string::npos) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                stringStart = std::string::npos;
            }
            continue;
        }
        switch (c) {
        case '"': stringStart = i; break;
        case '/': return {i, i, "Comments are not allowed."};
        case '[':
        case '{':
            if (depth == maxJsonDepth) {
                return {i, i, "Arrays and objects nested more than 512 levels deep."};
            }
            ++depth;
            break;
        case ']':
        case '}': depth -= depth > 0 ? 1 : 0; break;
        default: break;
        }
    }
    return {0, text.size(), nullptr};
}

void reportJson(const std::string& name, std::pair<std::size_t, std::size_t> where, const std::string& message) {
    std::cerr << log_safe(name) << ':' << where.first << ':' << where.second << ": " << log_safe(message) << "\n";
}

// Parses one JSON document. jsoncpp reports its first error as
// "* Line N, Column M\n  message\n"; that becomes "name:N:M: message". The
// reader gets only the text before the first flaw that it misses: its errors
// there come first, and it never sees more nesting than the library accepts.
// It reports the end of a text cut short at the cut, so an error there is
// the flaw.
bool parseJson(const std::string& name, const std::string& text, Json::Value& value) {
    const JsonFlaw flaw = firstFlaw(text);
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // Any JSON value may be a document (the library merges a non-object by
    // replacing what came before), so only the root restriction is relaxed.
    builder["strictRoot"] = false;
    // The reader counts the value inside the deepest accepted array as a
    // level of its own.
    builder["stackLimit"] = static_cast<Json::UInt>(maxJsonDepth + 1);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    bool ok = false;
    try {
        ok = reader->parse(text.data(), text.data() + flaw.cut, &value, &errors);
    } catch (const std::exception& e) {
        std::cerr << log_safe(name) << ": " << log_safe(e.what()) << "\n";
        return false;
    }
    if (ok && flaw.message == nullptr) {
        return true;
    }
    unsigned long line = 0;
    unsigned long column = 0;
    int consumed = 0;
    const bool located = !ok && std::sscanf(errors.c_str(), "* Line %lu, Column %lu%n", &line, &column, &consumed) == 2;
    if (located && (flaw.message == nullptr ||
                    std::pair<std::size_t, std::size_t>(line, column) < lineAndColumn(text, flaw.cut, true))) {
        std::string message = errors.substr(static_cast<std::size_t>(consumed));
        const std::size_t first = message.find_first_not_of(" \n");
        const std::size_t last = message.find('\n', first == std::string::npos ? 0 : first);
        message = first == std::string::npos ? std::string("invalid JSON") : message.substr(first, last - first);
        reportJson(name, {line, column}, message);
    } else if (flaw.message != nullptr) {
        reportJson(name, lineAndColumn(text, flaw.position, true), flaw.message);
    } else {
        std::cerr << log_safe(name) << ": " << log_safe(errors.empty() ? std::string("invalid JSON") : errors) << "\n";
    }
    return false;
}

// Changes to each of `directories` in turn (a relative one from the one
// before), as make -C and git -C do.
bool changeDirectories(const std::vector<std::string>& directories) {
    for (const std::string& directory : directories) {
        if (::chdir(directory.c_str()) != 0) {
            std::cerr << "qorvmustache: cannot change to directory " << log_safe(directory) << ": "
                      << std::strerror(errno) << "\n";
            return false;
        }
    }
    return true;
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
                std::cerr << "qorvmustache: cannot read standard input: " << dataError(error) << "\n";
                return false;
            }
        } else if (const int error = readDataFile(path, text)) {
            std::cerr << "qorvmustache: cannot read " << log_safe(path) << ": " << dataError(error) << "\n";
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

// A partial tag found in a parsed template: its name, its offset in that
// text, and whether the default delimiters were in force there.
struct PartialTag {
    std::string name;
    std::size_t position;
    bool defaultDelimiters;
};

std::vector<PartialTag> partialTags(Engine& engine) {
    std::vector<PartialTag> tags;
    bool defaultDelimiters = true;
    // The walk is in document order, and a delimiter change lasts to the end
    // of the text, sections included.
    Engine::walkChildren(
        [&tags, &defaultDelimiters](Engine::Component& component, int) {
            if (component.tag.type == Engine::Tag::SetDelimiter && component.tag.delimiterSet) {
                defaultDelimiters = component.tag.delimiterSet->isDefault();
            } else if (component.tag.type == Engine::Tag::Partial) {
                tags.push_back({component.tag.name, component.position, defaultDelimiters});
            }
            return Engine::Continue;
        },
        engine.rootComponent());
    return tags;
}

// The names that rendering registers as partials for `text`. The library
// finds them in the text before parsing it: every "{{>" up to the next "}}",
// trimmed, whatever delimiters are in force there. So only a tag written
// "{{>name}}" loads a file, unless the same name is written so elsewhere.
std::vector<std::string> registeredNames(const std::string& text) {
    std::vector<std::string> names;
    QORV::detail::for_each_partial_tag(text, [&](std::size_t, std::string name) { names.push_back(std::move(name)); });
    return names;
}

// What of the merged data decides which partials exist: partials are
// registered as members of the top-level object, and a member of the data
// with the same name stays and hides the partial; data that are not an
// object register none.
struct DataNames {
    bool object = true;
    std::set<std::string> members;
};

DataNames dataNames(const std::vector<Json::Value>& documents) {
    DataNames names;
    for (const Json::Value& document : documents) {
        // Objects merge member by member; anything else replaces what came
        // before, and an object after it replaces that in turn.
        if (!document.isObject()) {
            names = DataNames{false, {}};
            continue;
        }
        if (!names.object) {
            names = DataNames{};
        }
        for (const std::string& member : document.getMemberNames()) {
            names.members.insert(member);
        }
    }
    return names;
}

// One line of a check's report. `parseError` is the engine's message for the
// errors that a failed render can be matched with.
struct Finding {
    bool warning;
    std::string line;
    std::string parseError;
};

// Reads the template and, depth first, every partial file that rendering
// with the given data would load, and reports what it finds: the first
// parse error of each file, and as warnings the partial tags that load
// nothing and the partial files that cannot be read. Each file is read
// once, so partials that include each other end the search.
class Checker {
public:
    Checker(std::string templatePath, DataNames data) : templatePath_(std::move(templatePath)), data_(std::move(data)) {
        // A name written "{{>name}}" only in a partial counts for the whole
        // template: which one the render reaches first is not known here.
        // The last walk registered no new name, so it judged every tag with
        // all the names and its findings stand.
        std::size_t known;
        do {
            known = registered_.size();
            walk();
        } while (registered_.size() != known);
    }

    const std::vector<Finding>& findings() const { return findings_; }

private:
    struct File {
        bool loaded = false;
        std::string opened;
        std::string error;
        std::string text;
        std::string parseError;
        std::vector<PartialTag> tags;
    };

    struct Pending {
        std::string name;     // as written in the tag (or the template path)
        const File* includer; // the file of the tag, for reporting
        std::size_t position;
    };

    const File& load(const std::string& name, bool isTemplate) {
        auto found = files_.find(name);
        if (found != files_.end()) {
            return found->second;
        }
        File& file = files_[name];
        file.loaded = isTemplate ? loadTemplate(name, file.text, file.opened, file.error)
                                 : loadPartial(name, file.text, file.opened, file.error);
        if (file.loaded) {
            const std::vector<std::string> names = registeredNames(file.text);
            registered_.insert(names.begin(), names.end());
            Engine engine(file.text);
            file.parseError = engine.errorMessage();
            if (file.parseError.empty()) {
                file.tags = partialTags(engine);
            }
        }
        return file;
    }

    // Why the tag loads no file; empty when it loads one.
    std::string loadsNothing(const PartialTag& tag) const {
        const std::string quoted = "partial \"" + tag.name + "\"";
        if (data_.members.count(tag.name) != 0) {
            return quoted + " renders nothing: the data member \"" + tag.name + "\" hides it";
        }
        if (!data_.object) {
            return quoted + " loads nothing: the data are not an object, so no partial is registered";
        }
        if (registered_.count(tag.name) != 0) {
            return std::string();
        }
        if (!tag.defaultDelimiters) {
            return quoted + " loads nothing: only {{>" + tag.name +
                   "}} written with the default delimiters loads a file";
        }
        return quoted + " loads nothing: a blank after \"{{\" keeps it from loading a file; write {{>" + tag.name +
               "}}";
    }

    void walk() {
        findings_.clear();
        std::vector<Pending> pending{{templatePath_, nullptr, std::string::npos}};
        std::set<std::string> seen{templatePath_};
        while (!pending.empty()) {
            const Pending item = std::move(pending.back());
            pending.pop_back();
            const File& file = load(item.name, item.includer == nullptr);
            if (!file.loaded) {
                if (item.includer == nullptr) {
                    findings_.push_back({false, "qorvmustache: cannot read template " + file.opened + ": " + file.error,
                                         std::string()});
                } else {
                    warn(*item.includer, item.position, "cannot read partial \"" + item.name + "\": " + file.error);
                }
                continue;
            }
            if (!file.parseError.empty()) {
                findings_.push_back({false,
                                     lineAt(file.opened, file.text, trailingPosition(file.parseError), file.parseError),
                                     file.parseError});
                continue;
            }
            std::vector<Pending> found;
            for (const PartialTag& tag : file.tags) {
                const std::string reason = loadsNothing(tag);
                if (!reason.empty()) {
                    warn(file, tag.position, reason);
                } else if (seen.insert(tag.name).second) {
                    found.push_back({tag.name, &file, tag.position});
                }
            }
            // Pushed in reverse so that partials are checked in document order.
            pending.insert(pending.end(), std::make_move_iterator(found.rbegin()),
                           std::make_move_iterator(found.rend()));
        }
    }

    void warn(const File& file, std::size_t position, const std::string& message) {
        findings_.push_back({true, lineAt(file.opened, file.text, position, "warning: " + message), std::string()});
    }

    std::string templatePath_;
    DataNames data_;
    // Keyed by the name as written; std::map keeps the references that
    // Pending holds valid while files are added.
    std::map<std::string, File> files_;
    std::set<std::string> registered_;
    std::vector<Finding> findings_;
};

int check(const std::string& templatePath, const std::vector<Json::Value>& documents, bool strict) {
    const Checker checker(templatePath, dataNames(documents));
    bool errors = false;
    bool warnings = false;
    for (const Finding& finding : checker.findings()) {
        std::cerr << log_safe(finding.line) << "\n";
        (finding.warning ? warnings : errors) = true;
    }
    return errors || (warnings && strict) ? exitFailed : exitRendered;
}

// An engine message without the offset that ends it ("... at 17"). The
// offsets of a render count the indentation that it adds to partials, the
// check's do not.
std::string withoutOffset(const std::string& message) {
    const std::size_t at = message.rfind(" at ");
    return at == std::string::npos ? message : message.substr(0, at);
}

// The last log line of the library, kept so that a failed render can be
// located (see locateFailure).
std::string lastLogLine;
bool quietLog = false;

void takeLogLine(int priority, const char* line) {
    lastLogLine = line;
    if (quietLog) {
        // One write, as syslog's own copy is, so that lines of processes
        // that share standard error do not interleave.
        std::cerr << "qorvmustache: " + std::string(line) + "\n";
    } else {
        ::syslog(priority, "%s", line);
    }
}

// The library's log lines go to the system log, with copies on standard
// error (LOG_PERROR), or with `quiet` to standard error only.
void setUpLog(bool quiet) {
    quietLog = quiet;
    if (!quiet) {
        ::openlog("qorvmustache", LOG_PERROR, LOG_USER);
    }
    QORV::SetLogHandler(takeLogLine);
}

// After a failed render: when the library said that a template did not
// parse, prints the file that holds the error, as --check reads it (on disk,
// without the indentation of partials), as FILE:LINE:COLUMN: message.
void locateFailure(const std::string& templatePath, const std::vector<Json::Value>& documents) {
    static const char* const illegal = " is illegal mustache format, ";
    const std::size_t at = lastLogLine.find(illegal);
    if (at == std::string::npos || (lastLogLine.compare(0, 17, "qorvmustache:180 ") != 0 &&
                                    lastLogLine.compare(0, 17, "qorvmustache:184 ") != 0)) {
        return;
    }
    const std::string message = withoutOffset(lastLogLine.substr(at + std::strlen(illegal)));
    const Checker checker(templatePath, dataNames(documents));
    for (const Finding& finding : checker.findings()) {
        // The log line holds the message escaped.
        if (!finding.parseError.empty() && log_safe(withoutOffset(finding.parseError)) == message) {
            std::cerr << log_safe(finding.line) << "\n";
            return;
        }
    }
}

int render(const std::string& templatePath, std::vector<Json::Value>& documents, const std::string& outputPath) {
    // "-o -" is standard output, as for most programs; "./-" names the file.
    if (!outputPath.empty() && outputPath != "-") {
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
        {"strict", no_argument, nullptr, optionStrict}, // --check only
        {"directory", required_argument, nullptr, 'C'},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    std::string outputPath;
    bool checkOnly = false;
    bool strict = false;
    bool quiet = false;
    std::vector<std::string> directories;
    opterr = 0;
    for (;;) {
        const int option = getopt_long(argc, argv, ":o:chVC:q", longOptions, nullptr);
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
        case optionStrict: strict = true; break;
        case 'C':
            if (optarg[0] == '\0') {
                usageError("the directory name is empty");
                return exitUsage;
            }
            directories.emplace_back(optarg);
            break;
        case 'q': quiet = true; break;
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
    if (strict && !checkOnly) {
        usageError("--strict applies to --check only");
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

    if (!changeDirectories(directories)) {
        return exitUsage;
    }

    // Data comes first: a data error renders and writes nothing.
    std::vector<Json::Value> documents;
    if (!readDocuments(dataPaths, documents)) {
        return exitUsage;
    }
    if (checkOnly) {
        return check(templatePath, documents, strict);
    }
    setUpLog(quiet);
    const int status = render(templatePath, documents, outputPath);
    if (status != exitRendered) {
        locateFailure(templatePath, documents);
    }
    return status;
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
