// SPDX-License-Identifier: MIT
// A parsed tree as text, so that tests compare whole trees at once.
#ifndef QORV_TESTS_SUPPORT_TREE_DUMP_HPP
#define QORV_TESTS_SUPPORT_TREE_DUMP_HPP

#include <string>

#include "qorvmustache/engine.hpp"

namespace qorvtest {

// `text` in quotes, with its line feeds written as \n.
inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out + "'";
}

inline const char* kindName(Mustache::Mustache<std::string>::Tag::Type type) {
    static const char* const names[] = {"Text",     "Variable", "Unescaped", "Section",   "End",
                                        "Inverted", "Comment",  "Partial",   "Delimiters"};
    return type < sizeof names / sizeof names[0] ? names[type] : "Unknown";
}

// One line per node below `root`, in walk order: depth (0 for the children of
// the root), kind, the text of a text node or the name of a tag, position, and
// the section body or the delimiters where the node has them. A text on a tag
// or a name on a text node, which the parser never leaves, is shown as well.
inline std::string dumpTree(const Mustache::Mustache<std::string>::Component& root, int depth = 0) {
    using Tag = Mustache::Mustache<std::string>::Tag;
    std::string out;
    for (const auto& node : root.children) {
        const bool isText = node.tag.type == Tag::None;
        out += std::to_string(depth) + " " + kindName(node.tag.type) + " ";
        out += quoted(isText ? node.text : node.tag.name);
        out += " @" + std::to_string(node.position);
        if (!isText && !node.text.empty()) {
            out += " text=" + quoted(node.text);
        }
        if (isText && !node.tag.name.empty()) {
            out += " name=" + quoted(node.tag.name);
        }
        if (node.tag.sectionText) {
            out += " body=" + quoted(*node.tag.sectionText);
        }
        if (node.tag.delimiterSet) {
            out += " set=" + node.tag.delimiterSet->begin + "," + node.tag.delimiterSet->end;
        }
        out += "\n" + dumpTree(node, depth + 1);
    }
    return out;
}

// The tree of `engine`'s last parse.
inline std::string dumpTree(const Mustache::Mustache<std::string>& engine) {
    return dumpTree(engine.rootComponent());
}

} // namespace qorvtest

#endif
