// SPDX-License-Identifier: MIT
// The pre-order walk of the parsed tree.
// Included at the end of qorvmustache/engine.hpp; including it alone includes that header first.
#include "qorvmustache/engine.hpp"

#ifndef QORVMUSTACHE_IMPL_WALK_INL_HPP
#define QORVMUSTACHE_IMPL_WALK_INL_HPP

namespace Mustache {

// Each node is visited before its children, and what the visitor returns steers the recursion:
// Stop unwinds through every level, while the other entry points only choose the starting node and
// depth.
template <typename StringType>
template <typename Visit>
typename Mustache<StringType>::WalkControl Mustache<StringType>::walkNode(Visit& visit, Component& component,
                                                                          int depth) {
    const WalkControl control = visit(component, depth);
    // Any value but Stop or Continue leaves out just this node's children; the caller sees
    // Continue and goes on to the next sibling.
    if (control != Continue) {
        return control == Stop ? Stop : Continue;
    }
    // Read after the visit, so changes the visitor made to this node's children count.
    for (Component& child : component.children) {
        if (walkNode(visit, child, depth + 1) == Stop) {
            return Stop;
        }
    }
    return Continue;
}

// The parent itself is not visited; its children get depth 0, grandchildren 1. False means a visit
// returned Stop.
template <typename StringType>
template <typename Visit>
bool Mustache<StringType>::walkNodes(Visit& visit, Component& parent) {
    for (Component& child : parent.children) {
        if (walkNode(visit, child, 0) == Stop) {
            return false;
        }
    }
    return true;
}

template <typename StringType>
typename Mustache<StringType>::WalkControl Mustache<StringType>::walkComponent(const WalkCallback& callback,
                                                                               Component& component, int depth) {
    return walkNode(callback, component, depth);
}

// An early stop is not reported to the caller.
template <typename StringType>
void Mustache<StringType>::walkChildren(const WalkCallback& callback, Component& component) {
    walkNodes(callback, component);
}

} // namespace Mustache

#endif
