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

// Loads one template or partial file. A copy is stored as the function of
// every registered partial; all copies of one render point to its root value.
struct resolve_partial {
    Data* partials;          // the root value of the render, not owned
    std::string indentation; // put in front of every non-empty line but the first
    std::string path;        // the file, tried as is and then with ".mustache"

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
// same text as replacing each match of blank_lines_expression() by "\n\n",
// found from the bytes and the expression's class of white space without
// running the expression. Throws what building the expression throws.
std::string collapse_blank_lines(const std::string& text);

// The same for a text that is no longer needed: when it holds no blank lines
// to collapse, it is itself the result, without a copy.
std::string collapse_blank_lines(std::string&& text);

} // namespace QORV::detail

#endif
