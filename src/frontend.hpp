// SPDX-License-Identifier: MIT
// Internals of the rendering front end: logging, file loading and partial
// registration, the JSON documents as template values, and the blank-line
// clean-up. The exported functions in qorvmustache.cpp use them, and so do the
// tests and the benchmark, through the internal target qorvmustache_objects;
// the library exports none of them.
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
#include <utility>
#include <vector>

#include "qorvmustache/engine.hpp"
#include "qorvmustache/qorvmustache.hpp"

#include "file_text.hpp"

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

// `text`, unchanged, and its partial tags in order (see for_each_partial_tag).
std::pair<std::string, std::vector<partial_info>> find_partials(std::string text);

// What the last load of a watched render read: the name of the file tried
// last, and 0 or the error when neither file could be read.
struct load_record {
    std::string opened;
    int error = 0;
};

// Loads one template or partial file. A copy is stored as the function of
// every registered partial; all copies of one render point to its root value.
struct resolve_partial {
    Data* partials;          // the root value of the render, not owned
    std::string indentation; // put in front of every non-empty line but the first
    std::string path;        // the file, tried as is and then with ".mustache"
    // When not null, every load tells it what it read (a watched render);
    // the partials it registers get the same pointer.
    load_record* record = nullptr;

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

// Deepest nesting of arrays and objects that the data may have: merging and
// converting recurse once per level, and this keeps them well inside a 1 MiB
// stack (jsoncpp's own reader stops at 1000 by default; callers can build
// deeper values by hand).
constexpr std::size_t max_json_depth = 512;

// True when arrays and objects nest deeper than max_json_depth in `value`.
bool json_too_deep(const Json::Value& value);

// The root value of a render: the documents merged in order, converted.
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

using Engine = Mustache::Mustache<std::string>;

// One tag event of a watched render of a template file (see
// Engine::WatchEvent), placed in the file that holds the tag: a partial's
// file as read, before the loader indented it.
struct placed_event {
    const Engine::WatchEvent& event;
    const std::string& file; // as opened: the name given, or with ".mustache"
    const std::string& text; // the text as rendered, in which event.tag->position lies
    std::size_t line;        // 1-based; lines end at a line feed
    std::size_t column;      // 1-based, in bytes
    // For a Loaded event: 0, or the error of a partial file that could not
    // be read (its text is then empty, after the "Failed to load" line).
    int load_error;
};

// Receives the placed events of a watched render, in render order.
using render_watcher = std::function<void(const placed_event&)>;

// Why a render failed, as a value; `line` is 0 when it did not.
struct render_failure {
    int line = 0;        // the number of the log line that told it
    std::string message; // that line's text after "qorvmustache:LINE "
    // For a text that does not parse, when the file that holds the error is
    // known (a watched render): that file, the message without the offset
    // that ends it, and where in the file.
    std::string file;
    std::string what;
    std::size_t error_line = 0;
    std::size_t error_column = 0;
    // The closing tag that closed a section of another name after the
    // error's place (Engine::unmatchedClosingTag), as written; empty when
    // there is none.
    std::string closer;
    std::size_t closer_line = 0;
    std::size_t closer_column = 0;
};

// Writes one log line, as log_error does, and keeps it in `failure`.
template <typename... Args>
void log_failure(render_failure& failure, const char* format, int line, const Args&... args) {
    const int error = errno;
    const std::string whole = format_line(error, format, logName, line, args...);
    failure.line = line;
    failure.message = whole.substr(whole.find(' ') + 1);
    errno = error;
    log_error(format, line, args...);
}

// The whole text of one render of `templatePath` into `text`, cleaned up,
// as RenderMustacheToStream renders it, with the same log lines. False, with
// `failure` filled in, when the template cannot be used or a partial's text
// does not parse. A `watcher` is told of the tags as the render meets them;
// the text is the same with and without one.
bool render_file(const std::string& templatePath, const std::vector<Json::Value>& contexts, std::string& text,
                 render_failure& failure, const render_watcher* watcher = nullptr);

// RenderMustacheToFile with a watcher and a last word: after the render,
// `accept` is given the text, and when it answers false nothing is written
// and the output stays as it was. False, with `failure` filled in, when the
// output cannot be opened or written or the render fails; true when the text
// was written or refused.
bool render_to_file(const std::string& templatePath, const std::vector<Json::Value>& contexts,
                    const std::string& outputPath, render_failure& failure, const render_watcher* watcher,
                    const std::function<bool(const std::string&)>& accept);

} // namespace QORV::detail

#endif
