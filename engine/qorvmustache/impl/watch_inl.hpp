// SPDX-License-Identifier: MIT
// What diagnostics use, off the paths of parsing and rendering: the watched
// render's entry points and its calls of the watcher, the names of an
// object's members, and the closing tag that a failed parse did not match.
// engine.hpp does not include this file: src/engine_watch.cpp instantiates
// these functions for std::string apart from the rest of the engine, so that
// they take nothing from the compiler's inlining budget for it.
#include "qorvmustache/engine.hpp"

#ifndef QORVMUSTACHE_IMPL_WATCH_INL_HPP
#define QORVMUSTACHE_IMPL_WATCH_INL_HPP

#include <algorithm>

namespace Mustache {

template <typename StringType> std::vector<StringType> Data<StringType>::memberNames() const {
    std::vector<StringType> names;
    if (object_) {
        names.reserve(object_->size());
        for (const auto& member : *object_) {
            names.push_back(member.first);
        }
        std::sort(names.begin(), names.end());
    }
    return names;
}

template <typename StringType>
StringType Mustache<StringType>::renderWatched(const Data& data, const Watcher& watcher) {
    StringType out;
    Context ctx;
    ctx.items.reserve(8);
    ctx.push(&data);
    renderInto(out, ctx, watcher ? &watcher : nullptr);
    return out;
}

template <typename StringType>
void Mustache<StringType>::renderWatched(const RenderHandler& handler, Context& ctx, const Watcher& watcher) {
    renderWith(handler, ctx, watcher ? &watcher : nullptr);
}

template <typename StringType>
void Mustache<StringType>::tell(const RenderState& state, typename WatchEvent::Kind kind, const Component& tag,
                                const Data* value, const StringType* text) {
    const WatchEvent event{kind, &tag, state.source, value, text, state.ctx};
    (*state.watcher)(event);
}

// A closing tag closes the innermost open section whatever its name and is
// kept as that section's last child; the check that follows the scan removes
// it from each section it matches, in document order, and stops at the first
// that it does not. So in the tree of a failed parse, the sections before the
// failing one end with no closing tag, and the first section that ends with
// one of another name is where a closing tag did not match.
template <typename StringType>
const typename Mustache<StringType>::Component* Mustache<StringType>::unmatchedClosingTag() const {
    if (!parseFailed_) {
        return nullptr;
    }
    // Pre-order with a stack of its own: a failed tree may nest as deep as
    // the bound allows, and more than a small stack takes.
    std::vector<const Component*> pending;
    for (auto it = rootComponent_.children.rbegin(); it != rootComponent_.children.rend(); ++it) {
        pending.push_back(&*it);
    }
    while (!pending.empty()) {
        const Component* node = pending.back();
        pending.pop_back();
        if (node->tag.isSectionBegin() && !node->children.empty()) {
            const Component& last = node->children.back();
            if (last.tag.type == Tag::SectionEnd && last.tag.name != node->tag.name) {
                return &last;
            }
        }
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            pending.push_back(&*it);
        }
    }
    return nullptr;
}

} // namespace Mustache

#endif
