// SPDX-License-Identifier: MIT
// The parser: template text into the tree.
// Included at the end of qorvmustache/engine.hpp; including it alone includes that header first.
#include "qorvmustache/engine.hpp"

#ifndef QORVMUSTACHE_IMPL_PARSER_INL_HPP
#define QORVMUSTACHE_IMPL_PARSER_INL_HPP

namespace Mustache {

// What the tag reader found at the next opening delimiter.
template <typename StringType> struct Mustache<StringType>::TagToken {
    SizeType start = StringType::npos; // the opening delimiter; npos when no tag follows
    SizeType end = 0;                  // just past the closing delimiter
    SizeType nameFirst = 0;            // the name is [nameFirst, nameLast) of the text
    SizeType nameLast = 0;
    typename Tag::Type type = Tag::None;
    const char* error = nullptr; // the message of a tag that cannot be read, without its position
};

// Reads the tags of one text in order, with the delimiters of a Context: a
// valid set-delimiter tag changes them there before the next tag is read.
template <typename StringType> class Mustache<StringType>::TagReader {
public:
    TagReader(const StringType& input, DelimiterSet& delimiters)
        : input_(input), delimiters_(delimiters), begin_(delimiters.begin), end_(delimiters.end),
          tripleEnd_(tripleCloser, 3), braceMode_(delimiters.isDefault()) {}

    const DelimiterSet& delimiters() const { return delimiters_; }

    // The first tag at or after `from`.
    TagToken next(SizeType from) {
        TagToken token;
        const SizeType size = input_.size();
        token.start = begin_.find(input_, from);
        if (token.start == StringType::npos) {
            return token;
        }
        SizeType contentStart = token.start + begin_.size();
        // The triple-brace form exists only with the default delimiters.
        const bool triple =
            braceMode_ && size >= 2 && token.start != size - 2 && input_[contentStart] == delimiters_.begin[0];
        if (triple) {
            ++contentStart;
        }
        const detail::Searcher<StringType>& closer = triple ? tripleEnd_ : end_;
        const SizeType contentEnd = closer.find(input_, contentStart);
        if (contentEnd == StringType::npos) {
            token.error = "Unclosed tag at ";
            return token;
        }
        token.end = contentEnd + closer.size();

        SizeType first = contentStart;
        SizeType last = contentEnd;
        while (first < last && detail::isSpace(input_[first])) {
            ++first;
        }
        while (last > first && detail::isSpace(input_[last - 1])) {
            --last;
        }
        token.type = Tag::Variable;
        token.nameFirst = first;
        token.nameLast = last;
        if (first < last && input_[first] == '=') {
            if (!parseSetDelimiterTag(StringType(input_, first, last - first), delimiters_)) {
                token.error = "Invalid set delimiter tag at ";
                return token;
            }
            begin_.assign(delimiters_.begin.data(), delimiters_.begin.size());
            end_.assign(delimiters_.end.data(), delimiters_.end.size());
            braceMode_ = delimiters_.isDefault();
            token.type = Tag::SetDelimiter;
            token.nameLast = first;
            return token;
        }
        if (triple) {
            token.type = Tag::UnescapedVariable;
            return token;
        }
        if (first == last) {
            return token;
        }
        switch (input_[first]) {
        case '#': token.type = Tag::SectionBegin; break;
        case '^': token.type = Tag::InvertedSectionBegin; break;
        case '/': token.type = Tag::SectionEnd; break;
        case '>': token.type = Tag::Partial; break;
        case '&': token.type = Tag::UnescapedVariable; break;
        case '!': token.type = Tag::Comment; break;
        default: return token;
        }
        ++first;
        while (first < last && detail::isSpace(input_[first])) {
            ++first;
        }
        token.nameFirst = first;
        return token;
    }

    // What closes a {{{name}}} tag.
    static constexpr typename StringType::value_type tripleCloser[3] = {'}', '}', '}'};

private:
    const StringType& input_;
    DelimiterSet& delimiters_;
    detail::Searcher<StringType> begin_;
    detail::Searcher<StringType> end_;
    detail::Searcher<StringType> tripleEnd_;
    bool braceMode_;
};

// Builds the tree from the pieces the tag reader finds. Sections open at the
// current point are kept in open[0, depth), outermost first; each gathers its
// children in a buffer that is moved into a vector of the exact size when the
// section closes, and a level keeps its buffer for the next section at the
// same depth. Nodes go to the root while no section is open.
template <typename StringType> class Mustache<StringType>::TreeBuilder {
public:
    TreeBuilder(Mustache& engine, const StringType& input) : engine_(engine), input_(input) {}

    // Makes room for the top-level nodes of a text read with `delimiters`: at
    // most two per tag, plus one. Growing instead would move every node again
    // at each step, which for a short text parsed at every use, or a long
    // text of tags, is most of the work. Pages of the room that no node uses
    // are never touched. The room stays in proportion to the nodes that can
    // be built: for a text with many openers only the tags outside sections
    // count, read as the tag reader reads them, so that a text of openers
    // alone gets none.
    void reserveTopLevel(const DelimiterSet& delimiters) {
        const StringType& begin = delimiters.begin;
        if (input_.empty() || begin.size() > 8 || delimiters.end.size() > 8) {
            return;
        }
        const detail::Searcher<StringType> opener(begin);
        SizeType openers = 0;
        for (SizeType at = opener.find(input_, 0); at != StringType::npos && openers <= fewOpeners;
             at = opener.find(input_, at + begin.size())) {
            ++openers;
        }
        std::vector<Component>& root = engine_.rootComponent_.children;
        root.reserve(root.size() + 2 * (openers <= fewOpeners ? openers : countTags(delimiters)) + 1);
    }

    // The tags outside sections among those that the tag reader will read
    // in the text, following its set-delimiter tags, up to the first that
    // has no closer or that sets no valid delimiters. One pass byte by byte: a call per delimiter to the
    // library's search would cost more than the bytes it skips in a text
    // dense with tags.
    SizeType countTags(DelimiterSet delimiters) const {
        const SizeType size = input_.size();
        const auto* data = input_.data();
        // The first offset at or after `from` where `needle` starts, or size.
        const auto seek = [data, size](SizeType from, const auto* needle, SizeType count) {
            for (SizeType i = from; i + count <= size; ++i) {
                if (data[i] == needle[0]) {
                    SizeType k = 1;
                    while (k < count && data[i + k] == needle[k]) {
                        ++k;
                    }
                    if (k == count) {
                        return i;
                    }
                }
            }
            return size;
        };
        bool braceMode = delimiters.isDefault();
        SizeType tags = 0;
        SizeType depth = 0; // sections open at this point, as far as the tags tell
        for (SizeType at = seek(0, delimiters.begin.data(), delimiters.begin.size()); at != size;) {
            SizeType content = at + delimiters.begin.size();
            // As the tag reader does: {{{ closes with }}}.
            const bool triple = braceMode && content < size && data[content] == delimiters.begin[0];
            content += triple ? 1 : 0;
            const auto* close = triple ? TagReader::tripleCloser : delimiters.end.data();
            const SizeType closeSize = triple ? 3 : delimiters.end.size();
            SizeType contentEnd = seek(content, close, closeSize);
            if (contentEnd == size) {
                break;
            }
            const SizeType next = contentEnd + closeSize;
            while (content < contentEnd && detail::isSpace(data[content])) {
                ++content;
            }
            // Only the tags outside sections make top-level nodes; a closer
            // that leaves the outermost section counts for the text after it.
            const char kind = (triple || content == contentEnd) ? ' ' : static_cast<char>(data[content]);
            if (kind == '/' && depth > 0) {
                --depth;
                tags += depth == 0 ? 1 : 0;
            } else {
                tags += depth == 0 ? 1 : 0;
                depth += (kind == '#' || kind == '^') ? 1 : 0;
            }
            if (content < contentEnd && data[content] == '=') {
                while (contentEnd > content && detail::isSpace(data[contentEnd - 1])) {
                    --contentEnd;
                }
                if (!parseSetDelimiterTag(StringType(input_, content, contentEnd - content), delimiters)) {
                    break;
                }
                braceMode = delimiters.isDefault();
            }
            at = seek(next, delimiters.begin.data(), delimiters.begin.size());
        }
        return tags;
    }

    // The text [from, to) of the input (`to` may be npos).
    void text(SizeType from, SizeType to) {
        // Nodes are made from an empty text rather than value-initialised,
        // which would clear all of a node's bytes first.
        std::vector<Component>& list = nodes();
        list.emplace_back(StringType(), from);
        list.back().text = StringType(input_, from, to == StringType::npos ? to : to - from);
    }

    // A node for `token`, among the children of the innermost open section.
    Component& append(const TagToken& token, const TagReader& reader) {
        std::vector<Component>& list = nodes();
        list.emplace_back(StringType(), token.start);
        Component& node = list.back();
        node.tag.type = token.type;
        if (token.nameLast > token.nameFirst) {
            node.tag.name = StringType(input_, token.nameFirst, token.nameLast - token.nameFirst);
        }
        if (token.type == Tag::SetDelimiter) {
            node.tag.delimiterSet = std::make_shared<const DelimiterSet>(reader.delimiters());
        }
        return node;
    }

    // Opens the section of `node`, whose body starts at `bodyStart`; false
    // when that would nest sections too deeply.
    bool open(Component& node, SizeType bodyStart) {
        if (depth_ + 1 > maxNesting) {
            return false;
        }
        if (open_.size() == depth_) {
            if (depth_ == 0) {
                open_.reserve(4);
            }
            open_.emplace_back();
            // Room for the children of most sections, in a block small
            // enough for the allocator's fast path (glibc's per-thread cache
            // takes blocks up to about 1 KiB).
            open_.back().children.reserve(7);
        }
        open_[depth_].node = &node;
        open_[depth_].bodyStart = bodyStart;
        ++depth_;
        return true;
    }

    // Closes the innermost open section at its closing tag, at `bodyEnd`.
    void close(SizeType bodyEnd) {
        OpenSection& level = open_[--depth_];
        level.node->tag.sectionText =
            std::make_shared<const StringType>(input_, level.bodyStart, bodyEnd - level.bodyStart);
        level.node->children.assign(std::make_move_iterator(level.children.begin()),
                                    std::make_move_iterator(level.children.end()));
        level.children.clear();
    }

    // Moves the gathered children of the sections still open into the tree,
    // innermost first: each section's node lives among the children gathered
    // for the section around it.
    void attachOpen() {
        while (depth_ > 0) {
            OpenSection& level = open_[--depth_];
            std::vector<Component>& children = level.node->children;
            children.reserve(children.size() + level.children.size());
            for (Component& child : level.children) {
                children.push_back(std::move(child));
            }
            level.children.clear();
        }
    }

    // The steps of the loop in scan(). Here every problem only returns
    // false: the text is then parsed again by ExactBuilder, which decides
    // the message. A closing tag is left out of the tree when its name
    // matches, as the section check would remove it.
    bool error(const TagToken&) { return false; }
    bool tag(const TagToken& token, const TagReader& reader) {
        if (token.type == Tag::SectionEnd) {
            if (depth_ == 0) {
                return false;
            }
            const StringType& opened = open_[depth_ - 1].node->tag.name;
            const SizeType length = token.nameLast - token.nameFirst;
            if (opened.size() != length ||
                StringType::traits_type::compare(opened.data(), input_.data() + token.nameFirst, length) != 0) {
                return false;
            }
            close(token.start);
            return true;
        }
        Component& node = append(token, reader);
        return !node.tag.isSectionBegin() || open(node, token.end);
    }
    bool finish() { return depth_ == 0; }

protected:
    std::size_t depth() const { return depth_; }
    std::vector<Component>& nodes() {
        return depth_ == 0 ? engine_.rootComponent_.children : open_[depth_ - 1].children;
    }

    Mustache& engine_;

private:
    // Up to this many openers are counted as tags without looking for their
    // closers: the room for them is small whatever the text holds.
    static constexpr SizeType fewOpeners = 2048;

    struct OpenSection {
        Component* node = nullptr;
        SizeType bodyStart = 0;
        std::vector<Component> children;
    };
    const StringType& input_;
    std::vector<OpenSection> open_;
    std::size_t depth_ = 0;
};

// The parser as documented, for a text that TreeBuilder refused: a closing
// tag closes the innermost open section whatever its name and stays in the
// tree, and the check afterwards wants each section's last child to be its
// own closing tag. The first error is the result.
template <typename StringType> class Mustache<StringType>::ExactBuilder : public TreeBuilder {
public:
    using TreeBuilder::TreeBuilder;

    bool error(const TagToken& token) { return fail(token.error, nullptr, token.start); }
    bool tag(const TagToken& token, const TagReader& reader) {
        Component& node = this->append(token, reader);
        if (node.tag.isSectionBegin() && !this->open(node, token.end)) {
            return fail("Sections nested too deeply at ", nullptr, token.start);
        }
        if (token.type == Tag::SectionEnd) {
            if (this->depth() == 0) {
                return fail("Unopened section \"", &node.tag.name, node.position);
            }
            this->close(token.start);
        }
        return true;
    }
    bool finish() {
        this->attachOpen();
        auto check = [this](Component& node, int) {
            if (!node.tag.isSectionBegin()) {
                return Continue;
            }
            std::vector<Component>& children = node.children;
            if (children.empty() || children.back().tag.type != Tag::SectionEnd ||
                children.back().tag.name != node.tag.name) {
                fail("Unclosed section \"", &node.tag.name, node.position);
                return Stop;
            }
            children.pop_back();
            return Continue;
        };
        return walkNodes(check, this->engine_.rootComponent_);
    }

private:
    // Records the error and leaves the tree with every node read so far.
    bool fail(const char* what, const StringType* name, SizeType position) {
        this->attachOpen();
        if (name != nullptr) {
            this->engine_.setError(what, *name, position);
        } else {
            this->engine_.setError(what, position);
        }
        this->engine_.parseFailed_ = true;
        return false;
    }
};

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

template <typename StringType> void Mustache<StringType>::parse(const StringType& input, Context& ctx) {
    const DelimiterSet initial = ctx.delimiterSet;
    const std::size_t initialNodes = rootComponent_.children.size();
    TreeBuilder builder(*this, input);
    builder.reserveTopLevel(ctx.delimiterSet);
    if (scan(input, ctx, builder)) {
        return;
    }
    // A text with an error, or whose closing tags do not all match their
    // sections: read it again the exact way, which decides the message and
    // the tree that is left.
    rootComponent_.children.erase(rootComponent_.children.begin() + static_cast<std::ptrdiff_t>(initialNodes),
                                  rootComponent_.children.end());
    ctx.delimiterSet = initial;
    ExactBuilder exact(*this, input);
    scan(input, ctx, exact);
}

template <typename StringType>
template <typename Builder>
bool Mustache<StringType>::scan(const StringType& input, Context& ctx, Builder& builder) {
    TagReader reader(input, ctx.delimiterSet);
    SizeType pos = 0;
    while (pos != input.size()) {
        const TagToken token = reader.next(pos);
        if (token.start != pos) {
            builder.text(pos, token.start);
        }
        if (token.start == StringType::npos) {
            break;
        }
        if (token.error != nullptr) {
            return builder.error(token);
        }
        if (!builder.tag(token, reader)) {
            return false;
        }
        pos = token.end;
    }
    return builder.finish();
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
