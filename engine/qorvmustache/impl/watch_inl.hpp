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
#include <optional>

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

// The PartialCache of a watched render: the watcher, the text being
// rendered (null for the top text), and the lambda tag being rendered, for
// the text its lambda returns.
template <typename StringType> struct Mustache<StringType>::WatchCache : PartialCache {
    const Watcher* watcher = nullptr;
    const Source* source = nullptr;
    const Component* lambdaTag = nullptr;
};

template <typename StringType>
inline typename Mustache<StringType>::WatchCache& Mustache<StringType>::watching(const RenderState& state) {
    return static_cast<WatchCache&>(*state.partials);
}

template <typename StringType>
StringType Mustache<StringType>::renderWatched(const Data& data, const Watcher& watcher) {
    Context ctx;
    ctx.items.reserve(8);
    ctx.push(&data);
    StringType out;
    if (watcher) {
        renderRootWatched(nullptr, &out, ctx, watcher, nullptr);
    } else {
        renderInto(out, ctx);
    }
    return out;
}

// As render(handler, ctx), watched.
template <typename StringType>
void Mustache<StringType>::renderWatched(const RenderHandler& handler, Context& ctx, const Watcher& watcher) {
    if (watcher) {
        renderRootWatched(&handler, nullptr, ctx, watcher, nullptr);
    } else {
        render(handler, ctx);
    }
}

// As render(handler, ctx) and renderInto(out, ctx), watched; without the room
// that renderInto reserves, since a watched render is for diagnostics.
template <typename StringType>
void Mustache<StringType>::renderRootWatched(const RenderHandler* handler, StringType* out, Context& ctx,
                                             const Watcher& watcher, const Source* source) {
    if (parseFailed_) {
        return;
    }
    const RenderScope scope(ctx);
    StringType scratch;
    WatchCache partials;
    partials.watcher = &watcher;
    partials.source = source;
    std::optional<Output> output;
    if (out != nullptr) {
        output.emplace(*out);
    }
    const RenderState state{handler, output ? &*output : nullptr, &ctx, &scratch, &partials};
    renderChildren<true>(state, rootComponent_);
    if (output) {
        output->finish();
    }
}

template <typename StringType>
void Mustache<StringType>::renderSourceWatched(const RenderState& state, Component& root, const Component& tag,
                                               const Data& value, const StringType& text) {
    // The text being rendered is the partial's until its render ends, also
    // by an exception.
    struct Restore {
        WatchCache& cache;
        const Source* outer;
        ~Restore() { cache.source = outer; }
    };
    WatchCache& cache = watching(state);
    const Source inner{&tag, &value, &text, cache.source};
    const Restore restore{cache, cache.source};
    cache.source = &inner;
    renderChildren<true>(state, root);
}

template <typename StringType>
StringType Mustache<StringType>::renderLambdaTextWatched(Context& ctx, const RenderState& outer, const Data* lambda,
                                                         const StringType& returned) {
    const WatchCache& watch = watching(outer);
    const Source inner{watch.lambdaTag, lambda, &returned, watch.source};
    StringType out;
    renderRootWatched(nullptr, &out, ctx, *watch.watcher, &inner);
    return out;
}

template <typename StringType>
void Mustache<StringType>::tell(const RenderState& state, typename WatchEvent::Kind kind, const Component& tag,
                                const Data* value, const StringType* text) {
    const WatchCache& watch = watching(state);
    const WatchEvent event{kind, &tag, watch.source, value, text, state.ctx};
    (*watch.watcher)(event);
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
