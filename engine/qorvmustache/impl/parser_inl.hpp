// SPDX-License-Identifier: MIT
// The parser: template text into the tree.
// Included at the end of qorvmustache/engine.hpp; including it alone includes that header first.
#include "qorvmustache/engine.hpp"

#ifndef QORVMUSTACHE_IMPL_PARSER_INL_HPP
#define QORVMUSTACHE_IMPL_PARSER_INL_HPP

#include <optional>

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
    // The delimiters as they were before the first set-delimiter tag go to
    // `before`, which stays empty while no such tag is read.
    TagReader(const StringType& input, DelimiterSet& delimiters, std::optional<DelimiterSet>& before)
        : input_(input), delimiters_(delimiters), before_(before), begin_(delimiters.begin), end_(delimiters.end),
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
        detail::trimBounds(input_.data(), first, last);
        token.type = Tag::Variable;
        token.nameFirst = first;
        token.nameLast = last;
        if (first < last && input_[first] == '=') {
            if (!before_) {
                before_.emplace(delimiters_);
            }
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
        detail::trimBounds(input_.data(), first, last);
        token.nameFirst = first;
        return token;
    }

private:
    // What closes a {{{name}}} tag.
    static constexpr typename StringType::value_type tripleCloser[3] = {'}', '}', '}'};

    const StringType& input_;
    DelimiterSet& delimiters_;
    std::optional<DelimiterSet>& before_;
    detail::Searcher<StringType> begin_;
    detail::Searcher<StringType> end_;
    detail::Searcher<StringType> tripleEnd_;
    bool braceMode_;
};

// Builds the tree from the pieces the tag reader finds. The children of the
// sections open at the current point are gathered in one list for all of
// them, in document order: a section's children are the end of that list
// from where it opened, and move into a vector of the exact size when it
// closes. Nodes go to the root while no section is open, so that the node of
// the outermost open section is the root's last child, and that of any other
// open section the gathered node just before its own children.
//
// The bodies of a parse's sections live in one store, in blocks that never
// move: each section's shared body points at its string there and shares the
// store's one control block (each string still holds its own bytes). Equal
// delimiter sets of set-delimiter tags share one object.
template <typename StringType> class Mustache<StringType>::TreeBuilder {
public:
    TreeBuilder(Mustache& engine, const StringType& input) : engine_(engine), input_(input) {}

    // Makes room for the top-level nodes of a text read with `delimiters`: at
    // most two per tag, plus one, counted as the openers of `delimiters` up
    // to fewOpeners of them. Growing instead would move every node again at
    // each step, which for a short text parsed at every use is most of the
    // work. A text with more openers gets no room beforehand: counting its
    // tags would take a second reading of its grammar, and the count of its
    // openers alone is no bound on its top-level nodes that keeps the room
    // in proportion to them (a text of openers alone nests them all). Its
    // room grows as the reading shows how much it needs (see rootNodes()).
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
        if (openers <= fewOpeners) {
            std::vector<Component>& root = engine_.rootComponent_.children;
            root.reserve(root.size() + 2 * openers + 1);
            // A section takes two tags; set-delimiter tags may bring more.
            firstBodies_ = std::max<SizeType>(openers / 2 + 4, minBodies);
        } else {
            firstBodies_ = manyBodies;
        }
    }

    // The text [from, to) of the input (`to` may be npos).
    void text(SizeType from, SizeType to) {
        Component& node = newNode(nodes(from), from);
        detail::appendPiece(node.text, input_.data() + from, (to == StringType::npos ? input_.size() : to) - from);
    }

    // A node for `token`, among the children of the innermost open section.
    Component& append(const TagToken& token, const TagReader& reader) {
        Component& node = newNode(nodes(token.start), token.start);
        node.tag.type = token.type;
        if (token.nameLast > token.nameFirst) {
            detail::appendPiece(node.tag.name, input_.data() + token.nameFirst, token.nameLast - token.nameFirst);
        }
        if (token.type == Tag::SetDelimiter) {
            node.tag.delimiterSet = sharedDelimiters(reader.delimiters());
        }
        return node;
    }

    // Opens the section of the node just appended, whose body starts at
    // `bodyStart`; false when that would nest sections too deeply.
    bool open(SizeType bodyStart) {
        if (depth_ + 1 > maxNesting) {
            return false;
        }
        if (open_.size() == depth_) {
            if (depth_ == 0) {
                open_.reserve(4);
                // Room for the children of the sections open at once in most
                // texts: they share the list, so it holds those of a section
                // and of the sections around it.
                gathered_.reserve(16);
            }
            open_.emplace_back();
        }
        open_[depth_].bodyStart = bodyStart;
        open_[depth_].firstChild = gathered_.size();
        ++depth_;
        return true;
    }

    // Closes the innermost open section at its closing tag, at `bodyEnd`.
    void close(SizeType bodyEnd) {
        const OpenSection& level = open_[depth_ - 1];
        Component& node = innermostOpen();
        node.tag.sectionText = body(level.bodyStart, bodyEnd);
        moveGathered(node, level.firstChild);
        --depth_;
    }

    // Moves the gathered children of the sections still open into the tree,
    // innermost first.
    void attachOpen() {
        while (depth_ > 0) {
            moveGathered(innermostOpen(), open_[depth_ - 1].firstChild);
            --depth_;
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
            const StringType& opened = innermostOpen().tag.name;
            const SizeType length = token.nameLast - token.nameFirst;
            if (opened.size() != length ||
                StringType::traits_type::compare(opened.data(), input_.data() + token.nameFirst, length) != 0) {
                return false;
            }
            close(token.start);
            return true;
        }
        const Component& node = append(token, reader);
        return !node.tag.isSectionBegin() || open(token.end);
    }
    bool finish() { return depth_ == 0; }

    // The delimiters before the first set-delimiter tag that scan() read.
    std::optional<DelimiterSet>& delimitersBefore() { return delimitersBefore_; }

protected:
    std::size_t depth() const { return depth_; }
    // The list that takes a node starting at `at`.
    std::vector<Component>& nodes(SizeType at) { return depth_ == 0 ? rootNodes(at) : gathered_; }

    Mustache& engine_;

private:
    // Up to this many openers are counted as tags without looking for their
    // closers: the room for them is small whatever the text holds.
    static constexpr SizeType fewOpeners = 2048;
    // The bodies of the store's first block: about one per two openers of a
    // short text, at least minBodies, and manyBodies for a long one. Each
    // later block holds as many as all before it.
    static constexpr SizeType minBodies = 8;
    static constexpr SizeType manyBodies = 256;

    struct OpenSection {
        SizeType bodyStart = 0;
        std::size_t firstChild = 0; // where its children start in gathered_
    };

    // The bodies of one parse: blocks of strings, each reserved once and
    // filled to its capacity, so that no string ever moves.
    struct BodyStore {
        std::vector<StringType> first;
        std::vector<std::vector<StringType>> more;
    };

    // A new empty node at the end of `list`, starting at `position`, whose
    // strings are then filled in place. Made from an empty text, whose copy
    // is a call of the library: value-initialising it instead would take
    // fewer instructions but clear all of its bytes first, which on x86 is
    // one string instruction that costs more time than the call.
    static Component& newNode(std::vector<Component>& list, SizeType position) {
        list.emplace_back(StringType(), position);
        return list.back();
    }

    // The root's children, with room for one more node starting at `at`.
    // When they are full, the room doubles; once a stretch of sampleBytes
    // has been read, it grows instead to what the rest of the text would
    // hold at the rate of top-level nodes per byte so far, if that is more.
    // A text of even density then moves its top-level nodes about once, and
    // no text gets more room than one that dense throughout would need.
    std::vector<Component>& rootNodes(SizeType at) {
        std::vector<Component>& root = engine_.rootComponent_.children;
        const std::size_t size = root.size();
        if (size == root.capacity() && size > 0) {
            std::size_t more = size;
            if (at >= sampleBytes) {
                const double rate = static_cast<double>(size) / static_cast<double>(at);
                const double ahead = rate * static_cast<double>(input_.size() - at) * 1.0625;
                const double most = static_cast<double>(root.max_size() - size);
                more = std::max(more, static_cast<std::size_t>(std::min(ahead, most)));
            }
            root.reserve(size + more);
        }
        return root;
    }
    static constexpr SizeType sampleBytes = 4096;

    // The node of the innermost open section.
    Component& innermostOpen() {
        const std::size_t firstChild = open_[depth_ - 1].firstChild;
        return depth_ == 1 ? engine_.rootComponent_.children.back() : gathered_[firstChild - 1];
    }

    // Moves the gathered nodes from `firstChild` on to the children of `node`.
    void moveGathered(Component& node, std::size_t firstChild) {
        const auto from = gathered_.begin() + static_cast<std::ptrdiff_t>(firstChild);
        node.children.insert(node.children.end(), std::make_move_iterator(from),
                             std::make_move_iterator(gathered_.end()));
        gathered_.erase(from, gathered_.end());
    }

    // The body [from, to) of the input, in the store.
    std::shared_ptr<const StringType> body(SizeType from, SizeType to) {
        if (!bodies_) {
            bodies_ = std::make_shared<BodyStore>();
            block_ = &bodies_->first;
            block_->reserve(firstBodies_);
            stored_ = 0;
        } else if (block_->size() == block_->capacity()) {
            bodies_->more.emplace_back();
            block_ = &bodies_->more.back();
            block_->reserve(stored_);
        }
        block_->emplace_back(input_, from, to - from);
        ++stored_;
        return std::shared_ptr<const StringType>(bodies_, &block_->back());
    }

    // The delimiters of a set-delimiter tag, shared with the earlier tags of
    // the parse that set the same ones (among the last few distinct sets).
    std::shared_ptr<const DelimiterSet> sharedDelimiters(const DelimiterSet& delimiters) {
        for (const auto& known : delimiterSets_) {
            if (known && known->begin == delimiters.begin && known->end == delimiters.end) {
                return known;
            }
        }
        auto& slot = delimiterSets_[nextDelimiterSet_];
        nextDelimiterSet_ = (nextDelimiterSet_ + 1) % fewDelimiterSets;
        slot = std::make_shared<const DelimiterSet>(delimiters);
        return slot;
    }
    static constexpr std::size_t fewDelimiterSets = 4;

    const StringType& input_;
    std::vector<OpenSection> open_;
    std::size_t depth_ = 0;
    std::vector<Component> gathered_; // the children of the open sections
    std::shared_ptr<BodyStore> bodies_;
    std::vector<StringType>* block_ = nullptr; // the block that takes the next body
    SizeType stored_ = 0;                      // bodies in the store
    SizeType firstBodies_ = minBodies;
    std::shared_ptr<const DelimiterSet> delimiterSets_[fewDelimiterSets];
    std::size_t nextDelimiterSet_ = 0;
    std::optional<DelimiterSet> delimitersBefore_;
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
        if (node.tag.isSectionBegin() && !this->open(token.end)) {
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
    if (builder.delimitersBefore()) {
        ctx.delimiterSet = *builder.delimitersBefore();
    }
    ExactBuilder exact(*this, input);
    scan(input, ctx, exact);
}

template <typename StringType>
template <typename Builder>
bool Mustache<StringType>::scan(const StringType& input, Context& ctx, Builder& builder) {
    TagReader reader(input, ctx.delimiterSet, builder.delimitersBefore());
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
