// The parser: template text into the tree.
// Included at the end of qorvmustache/engine.hpp; including it alone includes that header first.
#include "qorvmustache/engine.hpp"

#ifndef QORVMUSTACHE_IMPL_PARSER_INL_HPP
#define QORVMUSTACHE_IMPL_PARSER_INL_HPP

namespace Mustache {

template <typename StringType> Mustache<StringType>::Mustache(const StringType& input) {
    Context ctx;
    parse(input, ctx);
}

template <typename StringType> void Mustache<StringType>::setError(const char* what, SizeType position) {
    errorMessage_.assign(what);
    errorMessage_.append(detail::decimal<StringType>(position));
}

template <typename StringType>
void Mustache<StringType>::setError(const char* what, const StringType& name, SizeType position) {
    errorMessage_.assign(what);
    errorMessage_.append(name);
    errorMessage_.append("\" at ");
    errorMessage_.append(detail::decimal<StringType>(position));
}

template <typename StringType>
void Mustache<StringType>::attachOpen(std::vector<OpenSection>& open, std::size_t depth) {
    // Innermost first: each section's node lives among the gathered children
    // of the section around it.
    while (depth > 0) {
        OpenSection& level = open[--depth];
        std::vector<Component>& children = level.node->children;
        children.reserve(children.size() + level.children.size());
        for (Component& child : level.children) {
            children.push_back(std::move(child));
        }
        level.children.clear();
    }
}

template <typename StringType> void Mustache<StringType>::parse(const StringType& input, Context& ctx) {
    const DelimiterSet initial = ctx.delimiterSet;
    const std::size_t initialNodes = rootComponent_.children.size();
    if (scan(input, ctx, false)) {
        return;
    }
    // A text with an error, or whose closing tags do not all match their
    // sections: scan it again the exact way, keeping the closing nodes and
    // checking the sections afterwards, which decides the message and the
    // tree that is left.
    rootComponent_.children.erase(rootComponent_.children.begin() + static_cast<std::ptrdiff_t>(initialNodes),
                                  rootComponent_.children.end());
    ctx.delimiterSet = initial;
    scan(input, ctx, true);
}

template <typename StringType> bool Mustache<StringType>::scan(const StringType& input, Context& ctx, bool exact) {
    const SizeType size = input.size();
    const StringType tripleCloser(3, '}');
    const StringType noText;
    SizeType pos = 0;
    bool braceMode = ctx.delimiterSet.isDefault();
    // open[0, depth) are the sections open at pos, outermost first; nodes go
    // to the root's children while none is open.
    std::vector<OpenSection> open;
    std::size_t depth = 0;

    // Room for the top-level nodes: at most two per opening delimiter, plus
    // one (until a set-delimiter tag changes the delimiter). Growing instead
    // would move every node again at each step, which for a long text of
    // tags is most of the work. Pages of the room that no node uses are
    // never touched.
    if (!exact && size != 0 && ctx.delimiterSet.begin.size() <= 8) {
        const StringType& begin = ctx.delimiterSet.begin;
        SizeType tags = 0;
        for (SizeType at = detail::find(input, begin, 0); at != StringType::npos;
             at = detail::find(input, begin, at + begin.size())) {
            ++tags;
        }
        rootComponent_.children.reserve(rootComponent_.children.size() + 2 * tags + 1);
    }

    while (pos != size) {
        std::vector<Component>& nodes = depth == 0 ? rootComponent_.children : open[depth - 1].children;
        const SizeType tagStart = detail::find(input, ctx.delimiterSet.begin, pos);
        // Nodes are made from an empty text rather than value-initialised,
        // which would clear all of a node's bytes first.
        if (tagStart == StringType::npos) {
            nodes.emplace_back(noText, pos);
            nodes.back().text = StringType(input, pos, StringType::npos);
            break;
        }
        if (tagStart > pos) {
            nodes.emplace_back(noText, pos);
            nodes.back().text = StringType(input, pos, tagStart - pos);
        }
        SizeType contentStart = tagStart + ctx.delimiterSet.begin.size();
        const bool triple =
            braceMode && size >= 2 && tagStart != size - 2 && input[contentStart] == ctx.delimiterSet.begin[0];
        if (triple) {
            ++contentStart;
        }
        const StringType& closer = triple ? tripleCloser : ctx.delimiterSet.end;
        const SizeType closerSize = closer.size();
        const SizeType tagEnd = detail::find(input, closer, contentStart);
        if (tagEnd == StringType::npos) {
            if (exact) {
                setError("Unclosed tag at ", tagStart);
                parseFailed_ = true;
                attachOpen(open, depth);
            }
            return false;
        }

        // The trimmed contents are [first, last) of the input.
        SizeType first = contentStart;
        SizeType last = tagEnd;
        while (first < last && detail::isSpace(input[first])) {
            ++first;
        }
        while (last > first && detail::isSpace(input[last - 1])) {
            --last;
        }
        typename Tag::Type type = Tag::Variable;
        SizeType nameFirst = first;
        SizeType nameLast = last;
        std::shared_ptr<const DelimiterSet> delimiterSet;
        if (first < last && input[first] == '=') {
            if (!parseSetDelimiterTag(StringType(input, first, last - first), ctx.delimiterSet)) {
                if (exact) {
                    setError("Invalid set delimiter tag at ", tagStart);
                    parseFailed_ = true;
                    attachOpen(open, depth);
                }
                return false;
            }
            braceMode = ctx.delimiterSet.isDefault();
            type = Tag::SetDelimiter;
            delimiterSet = std::make_shared<const DelimiterSet>(ctx.delimiterSet);
            nameLast = nameFirst;
        } else if (triple) {
            type = Tag::UnescapedVariable;
        } else if (first < last) {
            switch (input[first]) {
            case '#': type = Tag::SectionBegin; break;
            case '^': type = Tag::InvertedSectionBegin; break;
            case '/': type = Tag::SectionEnd; break;
            case '>': type = Tag::Partial; break;
            case '&': type = Tag::UnescapedVariable; break;
            case '!': type = Tag::Comment; break;
            default: type = Tag::Variable; break;
            }
            if (type != Tag::Variable) {
                ++nameFirst;
                while (nameFirst < nameLast && detail::isSpace(input[nameFirst])) {
                    ++nameFirst;
                }
            }
        }
        pos = tagEnd + closerSize;

        if (type == Tag::SectionEnd && !exact) {
            // Without an error the section check would find this closing node
            // last among the section's children and remove it: leave it out.
            if (depth == 0) {
                return false;
            }
            const StringType& opened = open[depth - 1].node->tag.name;
            const SizeType length = nameLast - nameFirst;
            if (opened.size() != length ||
                StringType::traits_type::compare(opened.data(), input.data() + nameFirst, length) != 0) {
                return false;
            }
            closeSection(input, open[depth - 1], tagStart);
            --depth;
            continue;
        }

        nodes.emplace_back(noText, tagStart);
        Component* appended = &nodes.back();
        appended->tag.type = type;
        if (nameLast > nameFirst) {
            appended->tag.name = StringType(input, nameFirst, nameLast - nameFirst);
        }
        appended->tag.delimiterSet = std::move(delimiterSet);

        if (appended->tag.isSectionBegin()) {
            if (depth + 1 > maxNesting) {
                if (exact) {
                    setError("Sections nested too deeply at ", tagStart);
                    parseFailed_ = true;
                    attachOpen(open, depth);
                }
                return false;
            }
            if (open.size() == depth) {
                if (depth == 0) {
                    open.reserve(4);
                }
                open.emplace_back();
                open.back().children.reserve(16);
            }
            open[depth].node = appended;
            open[depth].bodyStart = pos;
            ++depth;
        } else if (type == Tag::SectionEnd) {
            if (depth == 0) {
                setError("Unopened section \"", appended->tag.name, appended->position);
                parseFailed_ = true;
                return false;
            }
            closeSection(input, open[depth - 1], tagStart);
            --depth;
        }
    }

    if (!exact) {
        return depth == 0;
    }
    attachOpen(open, depth);
    for (Component& child : rootComponent_.children) {
        if (!checkSections(child)) {
            return false;
        }
    }
    return true;
}

template <typename StringType>
void Mustache<StringType>::closeSection(const StringType& input, OpenSection& level, SizeType bodyEnd) {
    level.node->tag.sectionText = std::make_shared<const StringType>(input, level.bodyStart, bodyEnd - level.bodyStart);
    level.node->children.assign(std::make_move_iterator(level.children.begin()),
                                std::make_move_iterator(level.children.end()));
    level.children.clear();
}

template <typename StringType> bool Mustache<StringType>::checkSections(Component& component) {
    if (component.tag.isSectionBegin()) {
        std::vector<Component>& children = component.children;
        if (children.empty() || children.back().tag.type != Tag::SectionEnd ||
            children.back().tag.name != component.tag.name) {
            setError("Unclosed section \"", component.tag.name, component.position);
            parseFailed_ = true;
            return false;
        }
        children.pop_back();
    }
    for (Component& child : component.children) {
        if (!checkSections(child)) {
            return false;
        }
    }
    return true;
}

template <typename StringType>
bool Mustache<StringType>::parseSetDelimiterTag(const StringType& contents, DelimiterSet& delimiterSet) {
    if (contents.size() < 5 || contents.back() != '=') {
        return false;
    }
    const StringType inner = detail::trimmed(contents, 1, contents.size() - 1);
    const SizeType space = inner.find(' ');
    if (space == StringType::npos) {
        return false;
    }
    const SizeType endStart = inner.find_first_not_of(' ', space);
    if (endStart == StringType::npos) {
        return false;
    }
    delimiterSet.begin.assign(inner, 0, space);
    delimiterSet.end.assign(inner, endStart, StringType::npos);
    return true;
}

} // namespace Mustache

#endif
