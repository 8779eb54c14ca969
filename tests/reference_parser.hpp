// SPDX-License-Identifier: MIT
#ifndef QORV_TESTS_REFERENCE_PARSER_HPP
#define QORV_TESTS_REFERENCE_PARSER_HPP

// A direct, unoptimised transcription of the parsing rules, kept to check the
// engine's parser against on many texts: the same tree, message and delimiters.

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "qorvmustache/engine.hpp"

namespace reference {

using Engine = Mustache::Mustache<std::string>;
using Component = Engine::Component;
using Tag = Engine::Tag;

// Works on the half-open range [first, last) of `s`; a range that is empty or all whitespace gives
// an empty string. The casts matter because isspace is undefined for negative char values.
inline std::string trimmed(const std::string& s, std::size_t first, std::size_t last) {
    while (first < last && std::isspace(static_cast<unsigned char>(s[first]))) {
        ++first;
    }
    while (last > first && std::isspace(static_cast<unsigned char>(s[last - 1]))) {
        --last;
    }
    return s.substr(first, last - first);
}

// `set` is written only once both delimiters are found, so a rejected tag leaves it as it was. For
// "=<% %>=", inner is "<% %>", the blank is at 2 and the pair becomes "<%" and "%>".
inline bool setDelimiters(const std::string& contents, Engine::DelimiterSet& set) {
    // Five bytes is the shortest form, as in "=a b=". The size test also stops a lone "=" from
    // serving as both marks.
    if (contents.size() < 5 || contents.back() != '=') {
        return false;
    }
    const std::string inner = trimmed(contents, 1, contents.size() - 1);
    const auto space = inner.find(' ');
    if (space == std::string::npos) {
        return false;
    }
    const auto endStart = inner.find_first_not_of(' ', space);
    if (endStart == std::string::npos) {
        return false;
    }
    set.begin = inner.substr(0, space);
    set.end = inner.substr(endStart);
    return true;
}

// Parses `input` into the children of `root` with the delimiters of `ctx`;
// returns the error message, empty when the text is valid.
inline std::string parse(const std::string& input, Engine::Context& ctx, Component& root,
                         std::size_t maxNesting = Engine::maxNesting) {
    const std::size_t size = input.size();
    std::size_t pos = 0;
    bool braceMode = ctx.delimiterSet.isDefault();
    // The stack of open sections, with root at the bottom; `starts` has one entry fewer, as root
    // has no opening tag. The pointers hold because nodes are appended only to the innermost
    // section, so a list containing an open section does not grow.
    std::vector<Component*> sections{&root};
    std::vector<std::size_t> starts;
    while (pos != size) {
        const auto tagStart = input.find(ctx.delimiterSet.begin, pos);
        if (tagStart == std::string::npos) {
            sections.back()->children.emplace_back(input.substr(pos), pos);
            break;
        }
        if (tagStart > pos) {
            sections.back()->children.emplace_back(input.substr(pos, tagStart - pos), pos);
        }
        auto contentStart = tagStart + ctx.delimiterSet.begin.size();
        // With the default pair, an opener at size - 2 ends the text, so no third brace can
        // follow.
        const bool triple = braceMode && tagStart != size - 2 && input[contentStart] == ctx.delimiterSet.begin[0];
        if (triple) {
            ++contentStart;
        }
        // A copy, not a reference: a set delimiter tag changes ctx.delimiterSet below, yet `pos`
        // must still advance by the length of the closer that ended this tag.
        const std::string closer = triple ? std::string("}}}") : ctx.delimiterSet.end;
        const auto tagEnd = input.find(closer, contentStart);
        if (tagEnd == std::string::npos) {
            return "Unclosed tag at " + std::to_string(tagStart);
        }
        Component node;
        node.position = tagStart;
        std::string contents = trimmed(input, contentStart, tagEnd);
        if (!contents.empty() && contents[0] == '=') {
            // Changes the caller's context in place, so the new pair applies from the next tag on
            // and remains after the parse returns.
            if (!setDelimiters(contents, ctx.delimiterSet)) {
                return "Invalid set delimiter tag at " + std::to_string(tagStart);
            }
            braceMode = ctx.delimiterSet.isDefault();
            node.tag.type = Tag::SetDelimiter;
            node.tag.delimiterSet = std::make_shared<const Engine::DelimiterSet>(ctx.delimiterSet);
        } else if (triple) {
            node.tag.type = Tag::UnescapedVariable;
            node.tag.name = contents;
        } else if (contents.empty()) {
            node.tag.type = Tag::Variable;
        } else {
            // The two lists are parallel: '&' is at index 4 in `kinds`, and types[4] is
            // UnescapedVariable. Change them together.
            const std::string kinds = "#^/>&!";
            const Tag::Type types[] = {Tag::SectionBegin, Tag::InvertedSectionBegin, Tag::SectionEnd,
                                       Tag::Partial,      Tag::UnescapedVariable,    Tag::Comment};
            const auto kind = kinds.find(contents[0]);
            if (kind == std::string::npos) {
                node.tag.type = Tag::Variable;
                node.tag.name = contents;
            } else {
                node.tag.type = types[kind];
                node.tag.name = trimmed(contents, 1, contents.size());
            }
        }
        sections.back()->children.push_back(node);
        // The stack needs the address of the copy in the tree, since `node` dies with this pass.
        Component& appended = sections.back()->children.back();
        pos = tagEnd + closer.size();
        if (appended.tag.isSectionBegin()) {
            // The size counts root, so exactly maxNesting sections may be open at once.
            if (sections.size() > maxNesting) {
                return "Sections nested too deeply at " + std::to_string(tagStart);
            }
            sections.push_back(&appended);
            starts.push_back(pos);
        } else if (appended.tag.type == Tag::SectionEnd) {
            if (sections.size() == 1) {
                return "Unopened section \"" + appended.tag.name + "\" at " + std::to_string(appended.position);
            }
            // The raw text excludes both tags: in "{{#a}}x{{/a}}" it starts at 6 and stops at 7,
            // giving "x". Names are not compared here.
            sections.back()->tag.sectionText =
                std::make_shared<const std::string>(input.substr(starts.back(), tagStart - starts.back()));
            sections.pop_back();
            starts.pop_back();
        }
    }
    std::string error;
    // A closing tag was stored as the last child of the section it ended. The walk checks its name
    // and removes it, so "{{#a}}{{/b}}" reports section "a" as unclosed at 0. Errors returned from
    // the loop take precedence over this one.
    Engine::walkChildren(
        [&error](Component& node, int) {
            if (!node.tag.isSectionBegin()) {
                return Engine::Continue;
            }
            if (!node.children.empty() && node.children.back().tag.type == Tag::SectionEnd &&
                node.children.back().tag.name == node.tag.name) {
                node.children.pop_back();
                return Engine::Continue;
            }
            error = "Unclosed section \"" + node.tag.name + "\" at " + std::to_string(node.position);
            return Engine::Stop;
        },
        root);
    return error;
}

} // namespace reference

#endif
