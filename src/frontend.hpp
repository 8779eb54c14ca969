// SPDX-License-Identifier: MIT
// Internals of the rendering front end: logging, file loading and partial
// registration, the JSON documents as template values, the blank-line
// clean-up, and the render of a template file that reports a failure as a
// value. The exported functions in qorvmustache.cpp use them, and so do the
// qorvmustache program, the tests and the benchmark, which link the internal
// target qorvmustache_objects; the library exports none of them.
#ifndef QORVMUSTACHE_SRC_FRONTEND_HPP
#define QORVMUSTACHE_SRC_FRONTEND_HPP

#include <json/json.h>
#include <syslog.h>

#include <boost/optional.hpp>
#include <boost/xpressive/xpressive_fwd.hpp>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qorvmustache/engine.hpp"
#include "qorvmustache/qorvmustache.hpp"

#include "file_text.hpp"
#include "limits.hpp"
#include "log_lines.hpp"

namespace QORV::detail {

using Data = Mustache::Data<std::string>;

// The source name that starts every log line.
const char* const logName = "qorvmustache";

// The handler that takes the log lines instead of syslog; none by default.
extern std::atomic<QORV::LogHandler> log_handler;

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

// Writes the log line `line` of the table (log_lines.hpp) with priority
// LOG_ERR: its format's "%s:%d " takes the source name and the id; `args`
// are C strings, which callers pass through log_safe when they come from
// outside. Goes to the installed handler, or else to syslog with the format
// as it is.
template <typename... Args> void log_error(const log_line& line, const Args&... args) {
    const int error = errno;
    const QORV::LogHandler handler = log_handler.load();
    if (handler == nullptr) {
        errno = error;
        syslog(LOG_ERR, line.format, logName, line.id, args...);
    } else {
        handler(LOG_ERR, format_line(error, line.format, logName, line.id, args...).c_str());
    }
    errno = error;
}

// The partial files read during one render, by name: each is read at its
// first use only, with what that read gave (its text, or its error), so
// that one render sees one version of each file. Texts are kept while they
// fit what is left of `budget`, which the render's parsed partials share; a
// text beyond it is read at each use.
class partial_files {
public:
    explicit partial_files(Mustache::detail::CacheBudget& budget) : budget_(budget) {}

    // What read_with_suffix gives for `path` into `text` (0 or the error)
    // and, unless null, `opened`, read now or at the first call with `path`;
    // `kept`, unless null, tells whether it comes from an earlier call.
    int read(const std::string& path, std::string& text, std::string* opened = nullptr, bool* kept = nullptr);

private:
    struct file {
        int error;
        std::string opened;
        std::string text;
    };
    std::unordered_map<std::string, file> files_;
    Mustache::detail::CacheBudget& budget_;
};

// What the last load of a render read, so that a failed render can name the
// partial file whose text did not parse: the name of the file read (as
// named, or with ".mustache"), empty when neither could be read, and the
// indentation that the loader applied to it.
struct load_record {
    std::string opened;
    std::string indentation;
    int error = 0; // 0, or why neither file could be read
};

// Loads one template or partial file. A copy is stored as the function of
// every registered partial; all copies of one render point to its root value
// and to its partial files.
struct resolve_partial {
    Data* partials;          // the root value of the render, not owned
    std::string indentation; // put in front of every non-empty line but the first
    std::string path;        // the file, tried as is and then with ".mustache"
    // When not null, every load tells it what it read; the partials that it
    // registers get the same pointer.
    load_record* record = nullptr;
    // The render's files, not owned; without them every use reads its file.
    partial_files* files = nullptr;

    // The text of the file with the indentation applied, after registering the
    // partials that it names; nothing (after a log line) when neither file
    // can be read.
    boost::optional<std::string> load() const;

    // The loaded text; empty when the file cannot be read.
    std::string operator()() const;
};

// Merges `source` into `target`, later values over earlier ones.
void merge_json(Json::Value& target, const Json::Value& source);

// The template value for a JSON value.
Data json_to_data(const Json::Value& value);

// True when arrays and objects nest deeper than `limit` in `value`.
bool json_too_deep(const Json::Value& value, std::size_t limit = max_json_depth);

// The root value of a render: the documents merged in order, converted;
// none when arrays and objects nest deeper than `limit` in one of them (as
// json_too_deep measures), which is then not merged.
boost::optional<Data> context_data(const std::vector<Json::Value>& contexts, std::size_t limit);

// The same without a bound.
Data context_data(const std::vector<Json::Value>& contexts);

// The blank-line expression, [[:space:]]*\n([[:space:]]*\n)+, compiled on
// first use.
const boost::xpressive::sregex& blank_lines_expression();

// `text` with every run of blank lines collapsed into one empty line: the
// same text as replacing each match of blank_lines_expression() by "\n\n".
// Throws what Boost.Xpressive throws.
std::string collapse_blank_lines(const std::string& text);

// The same for a text that is no longer needed: when it holds no blank lines
// to collapse, it is itself the result, without a copy.
std::string collapse_blank_lines(std::string&& text);

// `text` with `indentation` put in front of every line but the first that is
// not empty, as the loader indents a partial. Throws what Boost.Xpressive
// throws.
std::string indented(const std::string& text, const std::string& indentation);

// The first error of the engine's parse of a text: its message, and the byte
// offset in the text that the message ends with.
struct parse_error {
    std::string message;
    std::size_t position = std::string::npos;
};

// The error of the engine object `engine` after its parse or render, with
// the offset read from the end of its message: the engine appends the
// position of every error there ("... at 17"), and keeps it nowhere else
// (its public layout is fixed). This is the one place that reads it; npos
// when the message ends with no number.
parse_error engine_error(const Mustache::Mustache<std::string>& engine);

// What a failed render failed on, as a value beside its log line.
enum class failure_kind {
    none,
    template_missing, // the template file cannot be found (log line 164)
    template_kind,    // it is not a regular file (168)
    data_too_deep,    // a document nests too deeply (172)
    template_unread,  // it cannot be read (88)
    template_syntax,  // its text does not parse (180)
    partial_syntax,   // a partial's text does not parse (184)
    render_error,     // the render stopped on another error (184)
    stream_write,     // the output stream did not take the text (192)
    output_open,      // the output file cannot be opened or created (199)
    output_flush,     // the text cannot be written, synced or renamed (209)
};

struct render_failure {
    failure_kind what = failure_kind::none;
    // The file that the failure concerns: the template or the output as
    // named, or for a syntax error the file that holds it, as read (the
    // name, or with ".mustache").
    std::string file;
    // The engine's message or the error's text, as the log line has it
    // before log_safe.
    std::string message;
    // For a syntax error, the file's text as it is on disk (a partial
    // without the indentation of its tag), the byte offset of the error in
    // it, and `message` is the engine's message for that text; npos for any
    // other failure.
    std::string text;
    std::size_t position = std::string::npos;
};

// One tag event of a watched render of a template file (see
// Mustache::Mustache<std::string>::WatchEvent), placed in the file that holds
// the tag: a partial's file as read, before the loader indented it.
struct placed_event {
    const Mustache::Mustache<std::string>::WatchEvent& event;
    const std::string& file; // as read: the name, or with ".mustache"
    const std::string& text; // the text as rendered, in which event.tag->position lies
    std::size_t line;        // 1-based; lines end at a line feed
    std::size_t column;      // 1-based, in bytes
    // For a Loaded event: 0, or the error of a partial file that could not
    // be read (its text is then empty, after the "Failed to load" line).
    int load_error;
};

// Receives the placed events of a watched render, in render order.
using render_watcher = std::function<void(const placed_event&)>;

// The engine's watcher for a render of the template file `file`, whose text
// is `text`, that hands each event to `watcher` placed: `last` is the record
// that the render's loaders fill in, read at each partial that is loaded.
Mustache::Mustache<std::string>::Watcher placing_watcher(const render_watcher& watcher, const std::string& file,
                                                         const std::string& text, const load_record& last);

// The whole text of one render of `templatePath` into `text`, cleaned up,
// as RenderMustacheToStream renders it, with the same log line. False when
// the template cannot be used, after that line, with `failure`, when given,
// telling why. A `watcher` is told of the render's tags as it meets them;
// the text is the same with and without one.
bool render_text(const std::string& templatePath, std::vector<Json::Value>& contexts, std::string& text,
                 render_failure* failure = nullptr, const render_watcher* watcher = nullptr);

// Decides, after a render and before anything is written, whether its text
// is written: false leaves the output as it was.
using render_verdict = std::function<bool()>;

// RenderMustacheToStream and RenderMustacheToFile, telling why they fail in
// `failure` when it is given, watched by `watcher` when it is given, and
// writing only when `verdict`, when given, allows it (they then return true
// without writing).
bool render_to_stream(const std::string& templatePath, std::vector<Json::Value>& contexts, std::ostream& out,
                      render_failure* failure = nullptr, const render_watcher* watcher = nullptr,
                      const render_verdict& verdict = nullptr);
bool render_to_file(const std::string& templatePath, std::vector<Json::Value>& contexts, const std::string& outputPath,
                    render_failure* failure = nullptr, const render_watcher* watcher = nullptr,
                    const render_verdict& verdict = nullptr);

} // namespace QORV::detail

#endif
