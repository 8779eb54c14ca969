// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_TOOLS_TEXT_POSITION_HPP
#define QORVMUSTACHE_TOOLS_TEXT_POSITION_HPP

// Turning byte offsets into the FILE:LINE:COLUMN of the program's messages.

#include <cstddef>
#include <string>
#include <utility>

namespace qorvtool {

// 1-based line and 1-based byte column of the byte offset `position` (at
// most the end of `text`). Lines end at a line feed; with `crEndsLines` also
// at a carriage return that no line feed follows, as jsoncpp counts them.
std::pair<std::size_t, std::size_t> lineAndColumn(const std::string& text, std::size_t position,
                                                  bool crEndsLines = false);

} // namespace qorvtool

#endif
