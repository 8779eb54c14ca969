// SPDX-License-Identifier: MIT
// The closing tag that did not match its section, read from the tree that a
// failed parse leaves.
// Included at the end of qorvmustache/engine.hpp; including it alone includes that header first.
#include "qorvmustache/engine.hpp"

#ifndef QORVMUSTACHE_IMPL_CLOSING_INL_HPP
#define QORVMUSTACHE_IMPL_CLOSING_INL_HPP

namespace Mustache {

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
