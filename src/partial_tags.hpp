// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_SRC_PARTIAL_TAGS_HPP
#define QORVMUSTACHE_SRC_PARTIAL_TAGS_HPP

// Which partial tags load a file: the loader registers the names that
// for_each_partial_tag finds, and the qorvmustache program's --check judges
// each partial tag of a parsed text with the same model (partial_load_of),
// so that the two never disagree.

#include <json/json.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qorvmustache/engine.hpp"

#include "limits.hpp"

namespace QORV {
namespace detail {

// The first "{{>" in `text` at or after `from`, or npos: what
// text.find("{{>", from) gives, with a memchr for each '{' and no compare
// call, since most of them open other tags.
inline std::size_t find_partial_opener(const std::string& text, std::size_t from) {
    const char* const data = text.data();
    const std::size_t size = text.size();
    while (size >= 3 && from <= size - 3) {
        const void* brace = std::memchr(data + from, '{', size - 2 - from);
        if (brace == nullptr) {
            break;
        }
        const auto at = static_cast<std::size_t>(static_cast<const char*>(brace) - data);
        if (data[at + 1] != '{') {
            from = at + 2;
        } else if (data[at + 2] == '>') {
            return at;
        } else {
            from = at + 1;
        }
    }
    return std::string::npos;
}

// Calls visit(pos, name) for each partial tag of `text`, in order of its
// "{{>": pos is where the "{{>" stands and name the trimmed text up to the
// next "}}". Only the default delimiters are known here; each search resumes
// one byte after the previous "{{>", so a "{{>" inside another tag's name is a
// tag of its own. A name longer than max_partial_name_bytes names no file and
// is passed over, so that time and memory stay in proportion to the text.
template <typename Visit> void for_each_partial_tag(const std::string& text, Visit visit) {
    auto pos = find_partial_opener(text, 0);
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
        pos = find_partial_opener(text, pos + 1);
    }
}

// The names that rendering registers as partials for `text`. The loader
// finds them in the text before parsing it: every "{{>" up to the next "}}",
// trimmed, whatever delimiters are in force there. So only a tag written
// "{{>name}}" loads a file, unless the same name is written so elsewhere.
inline std::vector<std::string> registered_names(const std::string& text) {
    std::vector<std::string> names;
    for_each_partial_tag(text, [&names](std::size_t, std::string name) { names.push_back(std::move(name)); });
    return names;
}

// A partial tag of a parsed text: its name, its offset in that text, and
// whether the default delimiters were in force there.
struct partial_tag {
    std::string name;
    std::size_t position;
    bool default_delimiters;
};

// The partial tags of the parsed `engine`, in document order.
inline std::vector<partial_tag> partial_tags(Mustache::Mustache<std::string>& engine) {
    using Engine = Mustache::Mustache<std::string>;
    std::vector<partial_tag> tags;
    bool default_delimiters = true;
    // The walk is in document order, and a delimiter change lasts to the end
    // of the text, sections included.
    Engine::walkChildren(
        [&tags, &default_delimiters](Engine::Component& component, int) {
            if (component.tag.type == Engine::Tag::SetDelimiter && component.tag.delimiterSet) {
                default_delimiters = component.tag.delimiterSet->isDefault();
            } else if (component.tag.type == Engine::Tag::Partial) {
                tags.push_back({component.tag.name, component.position, default_delimiters});
            }
            return Engine::Continue;
        },
        engine.rootComponent());
    return tags;
}

// What of the merged data decides which partials exist: partials are
// registered as members of the top-level object, and a member of the data
// with the same name stays (the loader's set() keeps it) and hides the
// partial; data that are not an object register none.
struct data_names {
    bool object = true;
    std::set<std::string> members;
};

// The data_names of `documents` merged in order, as the render merges them.
inline data_names data_names_of(const std::vector<Json::Value>& documents) {
    data_names names;
    for (const Json::Value& document : documents) {
        // Objects merge member by member; anything else replaces what came
        // before, and an object after it replaces that in turn.
        if (!document.isObject()) {
            names = data_names{false, {}};
            continue;
        }
        if (!names.object) {
            names = data_names{};
        }
        for (const std::string& member : document.getMemberNames()) {
            names.members.insert(member);
        }
    }
    return names;
}

// Whether a partial tag loads a file, and if not, why.
enum class partial_load {
    loads,
    hidden_by_data,     // a data member of the same name renders instead
    data_not_object,    // the data register no partial at all
    other_delimiters,   // written with delimiters other than "{{" "}}"
    blank_after_opener, // written "{{ >name}}" or so: the scan skips it
    name_too_long,      // longer than max_partial_name_bytes: names no file
};

// How `tag` fares with the data `data` and the names `registered` that the
// loader registers (registered_names of every text that the render loads).
inline partial_load partial_load_of(const partial_tag& tag, const data_names& data,
                                    const std::set<std::string>& registered) {
    if (data.members.count(tag.name) != 0) {
        return partial_load::hidden_by_data;
    }
    if (!data.object) {
        return partial_load::data_not_object;
    }
    if (tag.name.size() > max_partial_name_bytes) {
        return partial_load::name_too_long;
    }
    if (registered.count(tag.name) != 0) {
        return partial_load::loads;
    }
    return tag.default_delimiters ? partial_load::blank_after_opener : partial_load::other_delimiters;
}

} // namespace detail
} // namespace QORV

#endif
