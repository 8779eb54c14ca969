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
    Context ctx;
    ctx.items.reserve(8);
    ctx.push(&data);
    StringType out;
    if (watcher) {
        renderIntoWatched(out, ctx, watcher, nullptr);
    } else {
        renderInto(out, ctx);
    }
    return out;
}

// As render(handler, ctx), with the watcher in the render's state.
template <typename StringType>
void Mustache<StringType>::renderWatched(const RenderHandler& handler, Context& ctx, const Watcher& watcher) {
    if (parseFailed_) {
        return;
    }
    const RenderScope scope(ctx);
    StringType scratch;
    PartialCache partials;
    const RenderState state{&handler, nullptr, &ctx, &scratch, &partials, watcher ? &watcher : nullptr, nullptr};
    renderChildren(state, rootComponent_);
}

// As renderInto(out, ctx), with the watcher in the render's state, without
// the room that renderInto reserves: a watched render is for diagnostics.
template <typename StringType>
void Mustache<StringType>::renderIntoWatched(StringType& out, Context& ctx, const Watcher& watcher,
                                             const Source* source) {
    if (parseFailed_) {
        return;
    }
    const RenderScope scope(ctx);
    StringType scratch;
    PartialCache partials;
    const RenderState state{nullptr, &out, &ctx, &scratch, &partials, &watcher, source};
    renderChildren(state, rootComponent_);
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
