// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_TOOLS_DIAGNOSTICS_HPP
#define QORVMUSTACHE_TOOLS_DIAGNOSTICS_HPP

// The program's messages on standard error, as compilers write them:
// "PLACE: error: MESSAGE", "PLACE: warning: MESSAGE", "PLACE: note: MESSAGE",
// PLACE being FILE:LINE:COLUMN, FILE, or the program's name. The words error,
// warning and note are coloured as GCC colours them when standard error is a
// terminal, unless NO_COLOR is set to a non-empty value.

#include <cstddef>
#include <string>

namespace qorvtool {

// Decides once whether messages are coloured; before it, they are not.
void setUpColour();

// "FILE:LINE:COLUMN".
std::string placeOf(const std::string& file, std::size_t line, std::size_t column);

// The place "FILE:LINE:COLUMN" of the byte offset `position` of `text`, the
// text of `file`; "FILE" when `position` is npos.
std::string placeIn(const std::string& file, const std::string& text, std::size_t position);

// One error line; an empty place is the program's name. Control bytes of
// the place and the message are written as #ooo.
void error(const std::string& place, const std::string& message);
void note(const std::string& place, const std::string& message);

// One warning line, unless the same place has had the same warning: a tag
// inside a list section warns once, not once per element.
void warning(const std::string& place, const std::string& message);

// The warnings written so far.
std::size_t warningCount();

// The error of a text that does not parse: `message` is the engine's, at the
// offset `position` of `text`, the text of `file` as read. Written at its
// place without the offset that ends the message, followed by a note at a
// later closing tag that closed a section of another name.
void syntaxError(const std::string& file, const std::string& text, const std::string& message, std::size_t position);

} // namespace qorvtool

#endif
