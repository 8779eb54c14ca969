// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_SRC_LOG_LINES_HPP
#define QORVMUSTACHE_SRC_LOG_LINES_HPP

// Every log line of the library, in one table: each call of log_error names
// an entry here.

namespace QORV {
namespace detail {

// One log line: its id and its syslog format. The format starts with
// "%s:%d ", which takes the source name and the id, so that a line reads
// "qorvmustache:88 Failed to load ...".
struct log_line {
    int id;
    const char* format;
};

// The ids are fixed numbers, not __LINE__: they once were the line numbers of
// the calls, and log filters and users match on them, so they stay as they
// are when code moves. A new line takes a new id; no two entries share one.
namespace log_lines {

// A template or partial file that neither as named nor with ".mustache" can
// be read: the name, and the error's text.
constexpr log_line load_failed{88, "%s:%d Failed to load %s [%s]"};
// A partial's indentation could not be applied (its text stays unindented).
constexpr log_line indent_failed{110, "%s:%d Failed to replace newline. %s"};
// The template file cannot be found.
constexpr log_line stat_failed{164, "%s:%d Failed to stat file %s [%m]"};
// The template is a directory, a FIFO, a device or a socket.
constexpr log_line not_regular{168, "%s:%d %s is not a regular file"};
// A data document nests deeper than max_json_depth.
constexpr log_line data_too_deep{172, "%s:%d Data for %s nested too deeply"};
// The template's own text does not parse.
constexpr log_line template_illegal{180, "%s:%d %s is illegal mustache format, %s"};
// The render stopped on an error: a partial's text that does not parse, or
// nesting too deep.
constexpr log_line render_illegal{184, "%s:%d %s is illegal mustache format, %s"};
// The blank-line clean-up failed (the text is then used as rendered).
constexpr log_line collapse_failed{188, "%s:%d Failed to replace newline. %s"};
// The caller's stream did not take the text.
constexpr log_line stream_failed{192, "%s:%d Failed to write %s to the output stream"};
// The output file cannot be opened, or its new file cannot be created.
constexpr log_line open_failed{199, "%s:%d Failed to open %s [%m]"};
// The output's text cannot be written, synced or renamed into place.
constexpr log_line flush_failed{209, "%s:%d Failed to flush %s [%m]"};

} // namespace log_lines

} // namespace detail
} // namespace QORV

#endif
