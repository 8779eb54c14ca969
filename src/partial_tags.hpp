// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_SRC_PARTIAL_TAGS_HPP
#define QORVMUSTACHE_SRC_PARTIAL_TAGS_HPP

// Finding the partial tags of a loaded text: shared by the front end, which
// registers them, and the qorvmustache program, whose --check must see the
// same names.

#include <cstddef>
#include <string>

#include "qorvmustache/engine.hpp"

namespace QORV {
namespace detail {

// Calls visit(pos, name) for each partial tag of `text`, in order of its
// "{{>": pos is where the "{{>" stands and name the trimmed text up to the
// next "}}". Only the default delimiters are known here; each search resumes
// one byte after the previous "{{>", so a "{{>" inside another tag's name is a
// tag of its own.
template <typename Visit> void for_each_partial_tag(const std::string& text, Visit visit) {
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
        visit(pos, Mustache::trim(text.substr(pos + 3, end - pos - 3)));
        pos = text.find("{{>", pos + 1);
    }
}

} // namespace detail
} // namespace QORV

#endif
