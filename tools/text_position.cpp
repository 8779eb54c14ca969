// SPDX-License-Identifier: MIT
#include "text_position.hpp"

#include <algorithm>

namespace qorvtool {

std::pair<std::size_t, std::size_t> lineAndColumn(const std::string& text, std::size_t position, bool crEndsLines) {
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

} // namespace qorvtool
