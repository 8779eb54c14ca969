// The rendering front end: template files and their partials, JSON documents
// as template values, and the two exported functions.
#include "qorvmustache/qorvmustache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>

#include <boost/optional.hpp>
#include <boost/xpressive/xpressive_static.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qorvmustache/engine.hpp"

#include "file_text.hpp"

namespace {

namespace xp = boost::xpressive;

using Data = Mustache::Data<std::string>;
using Engine = Mustache::Mustache<std::string>;
using QORV::detail::log_safe;

// The source name that starts every log line.
const char* const logName = "qorvmustache";

// The handler that takes the log lines instead of syslog; none by default.
std::atomic<QORV::LogHandler> log_handler{nullptr};

// `format` (a syslog format) filled with `args`, %m standing for the text of
// `error`, as syslog formats it.
template <typename... Args> std::string format_line(int error, const char* format, const Args&... args) {
    std::string expanded;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 'm') {
            for (const char* e = std::strerror(error); *e != '\0'; ++e) {
                expanded += *e;
                if (*e == '%') {
                    expanded += '%';
                }
            }
            ++p;
        } else {
            expanded += *p;
            if (p[0] == '%' && p[1] == '%') {
                expanded += *++p;
            }
        }
    }
    const int size = std::snprintf(nullptr, 0, expanded.c_str(), args...);
    if (size <= 0) {
        return std::string();
    }
    std::string line(static_cast<std::size_t>(size), '\0');
    std::snprintf(&line[0], line.size() + 1, expanded.c_str(), args...);
    return line;
}

// Writes one log line with priority LOG_ERR: `format` starts with "%s:%d ",
// filled with the source name and `line`; the further arguments are C
// strings, which callers pass through log_safe when they come from outside.
// Goes to the installed handler, or else to syslog with the format as it is.
template <typename... Args> void log_error(const char* format, int line, const Args&... args) {
    const int error = errno;
    const QORV::LogHandler handler = log_handler.load();
    if (handler == nullptr) {
        errno = error;
        syslog(LOG_ERR, format, logName, line, args...);
    } else {
        handler(LOG_ERR, format_line(error, format, logName, line, args...).c_str());
    }
    errno = error;
}

// One partial tag of a text: the blanks that alone precede it on its line,
// and its trimmed name.
struct partial_info {
    std::string indentation;
    std::string name;
};

// The partial tags of `text`, in order of their "{{>". Only the default
// delimiters are known here; each search resumes one byte after the previous
// "{{>", so a "{{>" inside another tag's name is a tag of its own.
std::pair<std::string, std::vector<partial_info>> find_partials(std::string text) {
    std::vector<partial_info> found;
    auto pos = text.find("{{>");
    auto end = std::string::npos;
    while (pos != std::string::npos) {
        // The closer found for an earlier "{{>" is also the first one after
        // this "{{>" when it lies beyond pos + 3: reusing it keeps runs of
        // "{{>" without "}}" from being searched again and again.
        if (end == std::string::npos || end < pos + 3) {
            end = text.find("}}", pos + 3);
        }
        if (end == std::string::npos) {
            // No later "{{>" can have a "}}" after it either.
            break;
        }
        std::string indentation;
        if (pos > 0) {
            const auto k = text.find_last_not_of(" \t", pos - 1);
            if (k == std::string::npos) {
                indentation = text.substr(0, pos);
            } else if (text[k] == '\n') {
                indentation = text.substr(k + 1, pos - k - 1);
            }
        }
        found.push_back(partial_info{std::move(indentation), Mustache::trim(text.substr(pos + 3, end - pos - 3))});
        pos = text.find("{{>", pos + 1);
    }
    return {std::move(text), std::move(found)};
}

// Loads one template or partial file. A copy is stored as the function of
// every registered partial; all copies of one render point to its root value.
struct resolve_partial {
    Data* partials;          // the root value of the render, not owned
    std::string indentation; // put in front of every non-empty line but the first
    std::string path;        // the file, tried as is and then with ".mustache"

    // The text of the file with the indentation applied, after registering the
    // partials that it names; nothing (after a log line) when neither file
    // can be read.
    boost::optional<std::string> load() const {
        static const xp::sregex re = '\n' >> (xp::s1 = +~xp::as_xpr('\n'));

        std::string text;
        const int error = QORV::detail::read_with_suffix(path, text);
        if (error != 0) {
            log_error("%s:%d Failed to load %s [%s]", 88, log_safe(path).c_str(), QORV::detail::error_text(error));
            return boost::none;
        }
        auto scan = find_partials(std::move(text));
        for (const auto& tag : scan.second) {
            const resolve_partial child{partials, indentation + tag.indentation, tag.name};
            // set() keeps an existing member: data and earlier registrations win.
            partials->set(tag.name, Data(Data::PartialType(child)));
        }
        if (indentation.empty()) {
            return std::move(scan.first);
        }
        try {
            return xp::regex_replace(scan.first, re, "\n" + indentation + "$1");
        } catch (const xp::regex_error& error) {
            log_error("%s:%d Failed to replace newline. %s", 110, log_safe(error.what()).c_str());
            return std::move(scan.first);
        }
    }

    // The loaded text; empty when the file cannot be read.
    std::string operator()() const {
        boost::optional<std::string> text = load();
        return text ? std::move(*text) : std::string();
    }
};

// Merges `source` into `target`: objects member by member at every depth,
// anything else replaces what `target` held.
void merge_json(Json::Value& target, const Json::Value& source) {
    if (!target.isObject() || !source.isObject()) {
        target = source;
        return;
    }
    for (auto it = source.begin(); it != source.end(); ++it) {
        merge_json(target[it.key().asString()], *it);
    }
}

// The template value for a JSON value; numbers become their text, null false.
Data json_to_data(const Json::Value& value) {
    switch (value.type()) {
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::stringValue: return Data(value.asString());
    case Json::booleanValue: return Data(value.asBool() ? Data::True : Data::False);
    case Json::arrayValue: {
        Data list(Data::List);
        for (auto it = value.begin(); it != value.end(); ++it) {
            list.pushBack(json_to_data(*it));
        }
        return list;
    }
    case Json::objectValue: {
        Data object(Data::Object);
        for (auto it = value.begin(); it != value.end(); ++it) {
            object.set(it.key().asString(), json_to_data(*it));
        }
        return object;
    }
    case Json::nullValue:
    default: return Data(Data::False);
    }
}

// Deepest nesting of arrays and objects that the data may have: merging and
// converting recurse once per level, and this keeps them well inside a 1 MiB
// stack (jsoncpp's own reader stops at 1000 by default; callers can build
// deeper values by hand).
constexpr std::size_t max_json_depth = 512;

// True when arrays and objects nest deeper than max_json_depth in `value`.
// Walks with a stack of its own, so that any depth is safe to measure.
bool json_too_deep(const Json::Value& value) {
    std::vector<std::pair<const Json::Value*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const Json::Value* current = pending.back().first;
        const std::size_t depth = pending.back().second;
        pending.pop_back();
        if (!current->isArray() && !current->isObject()) {
            continue;
        }
        if (depth == max_json_depth) {
            return true;
        }
        for (auto it = current->begin(); it != current->end(); ++it) {
            pending.emplace_back(&*it, depth + 1);
        }
    }
    return false;
}

// The caller's documents merged in order and converted.
Data context_data(const std::vector<Json::Value>& contexts) {
    Json::Value merged(Json::objectValue);
    for (const auto& document : contexts) {
        merge_json(merged, document);
    }
    return json_to_data(merged);
}

// The output file of RenderMustacheToFile, opened without truncation so that
// a failed render leaves it as it was.
class output_file {
public:
    explicit output_file(const std::string& path) : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666)) {}
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    bool isOpen() const { return fd_ >= 0; }

    // Overwrites the content with `text` from the start and cuts off what
    // the old content had beyond it; the inode stays the same. Devices and
    // pipes cannot be truncated and are only written. errno tells a failure.
    bool replace(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t written = ::write(fd_, text.data() + done, text.size() - done);
            if (written < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            done += static_cast<std::size_t>(written);
        }
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            return false;
        }
        return !S_ISREG(info.st_mode) || ::ftruncate(fd_, static_cast<off_t>(text.size())) == 0;
    }

    // Closes the file; false (errno set) when the close reports that data
    // did not reach it.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

} // namespace

namespace QORV {

LogHandler SetLogHandler(LogHandler handler) noexcept {
    return log_handler.exchange(handler);
}

bool RenderMustacheToStream(const std::string& templatePath, std::vector<Json::Value>& contexts, std::ostream& out) {
    struct stat info {};
    const int error = QORV::detail::with_mustache_suffix(
        templatePath, [&info](const std::string& name) { return QORV::detail::stat_path(name, info); });
    if (error != 0) {
        errno = error;
        log_error("%s:%d Failed to stat file %s [%m]", 164, log_safe(templatePath).c_str());
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        log_error("%s:%d %s is not a regular file", 168, log_safe(templatePath).c_str());
        return false;
    }

    for (const auto& document : contexts) {
        if (json_too_deep(document)) {
            log_error("%s:%d Data for %s nested too deeply", 172, log_safe(templatePath).c_str());
            return false;
        }
    }
    Data root = context_data(contexts);
    // The loader registers the template's partials into root; they hold
    // copies of it and so outlive this one.
    const boost::optional<std::string> text = resolve_partial{&root, std::string(), templatePath}.load();
    if (!text) {
        return false;
    }
    Engine engine(*text);
    if (!engine.errorMessage().empty()) {
        log_error("%s:%d %s is illegal mustache format, %s", 180, log_safe(templatePath).c_str(),
                  log_safe(engine.errorMessage()).c_str());
        return false;
    }

    static const xp::sregex blank_lines = (*xp::space >> '\n') >> +(*xp::space >> '\n');
    try {
        const std::string rendered = engine.render(root);
        // A partial whose text does not parse stops the render early.
        if (!engine.errorMessage().empty()) {
            log_error("%s:%d %s is illegal mustache format, %s", 184, log_safe(templatePath).c_str(),
                      log_safe(engine.errorMessage()).c_str());
            return false;
        }
        out << xp::regex_replace(rendered, blank_lines, "\n\n");
    } catch (const xp::regex_error& error) {
        log_error("%s:%d Failed to replace newline. %s", 188, log_safe(error.what()).c_str());
        const std::string rendered = engine.render(root);
        if (!engine.errorMessage().empty()) {
            log_error("%s:%d %s is illegal mustache format, %s", 184, log_safe(templatePath).c_str(),
                      log_safe(engine.errorMessage()).c_str());
            return false;
        }
        out << rendered;
    }
    return true;
}

bool RenderMustacheToFile(const std::string& templatePath, std::vector<Json::Value>& contexts,
                          const std::string& outputPath) {
    output_file file(outputPath);
    if (!file.isOpen()) {
        log_error("%s:%d Failed to open %s [%m]", 199, log_safe(outputPath).c_str());
        return false;
    }
    std::ostringstream rendered;
    if (!RenderMustacheToStream(templatePath, contexts, rendered)) {
        return false;
    }
    // A string stream that could not grow swallows the failure into badbit:
    // its text is then incomplete and must not replace the file.
    if (!rendered.good() || !file.replace(rendered.str()) || !file.close()) {
        log_error("%s:%d Failed to flush %s [%m]", 209, log_safe(outputPath).c_str());
        return false;
    }
    return true;
}

} // namespace QORV
