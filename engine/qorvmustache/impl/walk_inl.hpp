// The pre-order walk of the parsed tree.
// Included at the end of qorvmustache/engine.hpp; including it alone includes that header first.
#include "qorvmustache/engine.hpp"

#ifndef QORVMUSTACHE_IMPL_WALK_INL_HPP
#define QORVMUSTACHE_IMPL_WALK_INL_HPP

namespace Mustache {

template <typename StringType>
typename Mustache<StringType>::WalkControl Mustache<StringType>::walkComponent(const WalkCallback& callback,
                                                                               Component& component, int depth) {
    const WalkControl control = callback(component, depth);
    if (control == Stop) {
        return Stop;
    }
    if (control == Skip) {
        return Continue;
    }
    for (Component& child : component.children) {
        if (walkComponent(callback, child, depth + 1) == Stop) {
            return Stop;
        }
    }
    return Continue;
}

template <typename StringType>
void Mustache<StringType>::walkChildren(const WalkCallback& callback, Component& component) {
    for (Component& child : component.children) {
        if (walkComponent(callback, child, 0) != Continue) {
            return;
        }
    }
}

} // namespace Mustache

#endif
