// SPDX-License-Identifier: MIT
#include "warnings.hpp"

#include <algorithm>
#include <cstddef>
#include <set>
#include <utility>
#include <vector>

#include "diagnostics.hpp"
#include "text_position.hpp"

namespace qorvtool {

namespace {

using Engine = Mustache::Mustache<std::string>;
using Data = Mustache::Data<std::string>;
using QORV::detail::partial_load;

// The number of single-byte insertions, deletions, substitutions and swaps
// of two neighbours that turn `a` into `b`, or `limit` + 1 when more.
std::size_t editDistance(const std::string& a, const std::string& b, std::size_t limit) {
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) {
        return limit + 1;
    }
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return std::min(d[a.size()][b.size()], limit + 1);
}

// The names that a variable could mean instead of `name`: for a dotted name
// whose leading parts lead to an object, that object's members after those
// parts; otherwise the members of every object on the stack. Partials, which
// are members of the root too, are no values to show.
std::vector<std::string> namesInScope(const Engine::Context& context, const std::string& name) {
    std::vector<std::string> names;
    const auto add = [&names](const Data& object, const std::string& prefix) {
        for (const std::string& member : object.memberNames()) {
            const Data* value = object.get(member);
            if (value != nullptr && value->getType() != Data::Partial) {
                names.push_back(prefix + member);
            }
        }
    };
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        const std::string prefix = name.substr(0, dot);
        const Data* parent = context.get(prefix);
        if (parent != nullptr && parent->getType() == Data::Object) {
            add(*parent, prefix + '.');
            return names;
        }
    }
    for (const Data* item : context.items) {
        if (item->getType() == Data::Object) {
            add(*item, std::string());
        }
    }
    return names;
}

// The name in scope nearest to `name`, within two edits and fewer edits than
// `name` has bytes; empty when there is none. Ties go to the innermost value,
// then to the first in byte order.
std::string suggestion(const Engine::Context& context, const std::string& name) {
    std::string best;
    std::size_t bestDistance = 3;
    for (const std::string& candidate : namesInScope(context, name)) {
        const std::size_t distance = editDistance(name, candidate, 2);
        if (distance < bestDistance && distance < name.size()) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

// Whether the tag at `position` of `text` is written with the default
// delimiters: the only ones that start a tag with "{{" and that the loader's
// scan knows.
bool defaultDelimiters(const std::string& text, std::size_t position) {
    return text.compare(position, 2, "{{") == 0;
}

void warnAt(const QORV::detail::placed_event& placed, const std::string& message) {
    warning(placeOf(placed.file, placed.line, placed.column), message);
}

// Every real number of `value`, depth first.
void eachReal(const Json::Value& value, std::vector<const Json::Value*>& reals) {
    if (value.type() == Json::realValue) {
        reals.push_back(&value);
    } else if (value.isArray() || value.isObject()) {
        for (const Json::Value& element : value) {
            eachReal(element, reals);
        }
    }
}

} // namespace

std::string partialWarning(partial_load load, const std::string& name) {
    const std::string quoted = "partial \"" + name + "\"";
    switch (load) {
    case partial_load::loads: break;
    case partial_load::hidden_by_data:
        return quoted + " renders nothing: the data member \"" + name +
               "\" hides it; rename the member, or the partial's file and its tags";
    case partial_load::data_not_object:
        return quoted + " loads nothing: the data are not an object, so no partial is registered; make the last " +
               "document an object";
    case partial_load::other_delimiters:
        return quoted + " loads nothing: only {{>" + name + "}} written with the default delimiters loads a file";
    case partial_load::blank_after_opener:
        return quoted + " loads nothing: a blank after \"{{\" keeps it from loading a file; write {{>" + name + "}}";
    case partial_load::name_too_long:
        return "partial \"" + QORV::detail::log_name(name) + "\" loads nothing: a name longer than " +
               std::to_string(QORV::detail::max_partial_name_bytes) + " bytes names no file";
    }
    return std::string();
}

QORV::detail::render_watcher renderWarnings(const QORV::detail::data_names& data) {
    return [data](const QORV::detail::placed_event& placed) {
        const Engine::WatchEvent& event = placed.event;
        const Engine::Tag& tag = event.tag->tag;
        switch (event.kind) {
        case Engine::WatchEvent::Missing:
            if (tag.type == Engine::Tag::Variable || tag.type == Engine::Tag::UnescapedVariable) {
                std::string message = "\"" + tag.name + "\" is not in the data; it renders empty";
                const std::string near = suggestion(*event.context, tag.name);
                if (!near.empty()) {
                    message += "; did you mean \"" + near + "\"?";
                }
                warnAt(placed, message);
            } else if (tag.type == Engine::Tag::Partial) {
                // No partial of the name was registered: the loader
                // registers every name written "{{>name}}" in the texts it
                // loads, as a member of the root value.
                const QORV::detail::partial_tag written{tag.name, event.tag->position,
                                                        defaultDelimiters(placed.text, event.tag->position)};
                warnAt(placed, partialWarning(QORV::detail::partial_load_of(written, data, {}), tag.name));
            }
            break;
        case Engine::WatchEvent::Hidden: warnAt(placed, partialWarning(partial_load::hidden_by_data, tag.name)); break;
        case Engine::WatchEvent::Loaded:
            if (placed.load_error != 0) {
                warnAt(placed,
                       "cannot read partial \"" + tag.name + "\": " + QORV::detail::error_text(placed.load_error));
            }
            break;
        }
    };
}

void numberWarnings(const std::string& name, const std::string& text, const Json::Value& document) {
    std::vector<const Json::Value*> reals;
    eachReal(document, reals);
    // In the order of the text: members come in the order of their names.
    std::sort(reals.begin(), reals.end(),
              [](const Json::Value* a, const Json::Value* b) { return a->getOffsetStart() < b->getOffsetStart(); });
    for (const Json::Value* real : reals) {
        const auto start = static_cast<std::size_t>(real->getOffsetStart());
        const auto limit = static_cast<std::size_t>(real->getOffsetLimit());
        if (limit <= start || limit > text.size()) {
            continue;
        }
        const std::string written = text.substr(start, limit - start);
        const std::string rendered = real->asString();
        if (written != rendered) {
            const auto where = lineAndColumn(text, start, true);
            warning(placeOf(name, where.first, where.second),
                    written + " renders as " + rendered + "; write \"" + written + "\" as a string to keep its text");
        }
    }
}

} // namespace qorvtool
