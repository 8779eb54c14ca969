// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_SRC_PARTIAL_TAGS_HPP
#define QORVMUSTACHE_SRC_PARTIAL_TAGS_HPP

// Finding the partial tags of a loaded text: shared by the front end, which
// registers them, and the qorvmustache program, whose --check must see the
// same names.

#include <cstddef>
#include <string>

#include "qorvmustache/engine.hpp"

#include "limits.hpp"

namespace QORV {
namespace detail {

// Calls visit(pos, name) for each partial tag of `text`, in order of its
// "{{>": pos is where the "{{>" stands and name the trimmed text up to the
// next "}}". Only the default delimiters are known here; each search resumes
// one byte after the previous "{{>", so a "{{>" inside another tag's name is a
// tag of its own. A name longer than max_partial_name_bytes names no file and
// is passed over, so that time and memory stay in proportion to the text.
template <typename Visit> void for_each_partial_tag(const std::string& text, Visit visit) {
    auto pos = text.find("{{>");
    auto end = std::string::npos;
    // One past the last non-blank byte before `end`; the same for every
    // "{{>" that `end` closes, so it is found once per closer.
    std::size_t last = 0;
    while (pos != std::string::npos) {
        // The closer found for an earlier "{{>" is also the first one after
        // this "{{>" when it lies beyond pos + 3: reusing it keeps runs of
        // "{{>" without "}}" from being searched again and again.
        if (end == std::string::npos || end < pos + 3) {
            end = text.find("}}", pos + 3);
            if (end == std::string::npos) {
                // No later "{{>" can have a "}}" after it either.
                break;
            }
            last = end;
            while (last > pos + 3 && Mustache::detail::isSpace(text[last - 1])) {
                --last;
            }
        }
        // The blanks after one "{{>" end before the next "{{>" starts: this
        // scan reads each byte once in all.
        std::size_t first = pos + 3;
        while (first < last && Mustache::detail::isSpace(text[first])) {
            ++first;
        }
        const std::size_t length = first < last ? last - first : 0;
        if (length <= max_partial_name_bytes) {
            visit(pos, text.substr(first, length));
        }
        pos = text.find("{{>", pos + 1);
    }
}

} // namespace detail
} // namespace QORV

#endif
