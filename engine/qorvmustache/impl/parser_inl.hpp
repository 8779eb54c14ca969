// SPDX-License-Identifier: MIT
// The parser: template text into the tree.
// Included at the end of qorvmustache/engine.hpp; including it alone includes that header first.
#include "qorvmustache/engine.hpp"

#ifndef QORVMUSTACHE_IMPL_PARSER_INL_HPP
#define QORVMUSTACHE_IMPL_PARSER_INL_HPP

#include <optional>

namespace Mustache {

namespace detail {

// Mustache::parseSetDelimiterTag on the contents [first, last) of `data`,
// read in place: the tag reader reads each tag's contents without copying
// them out first.
template <typename Char, typename SizeType, typename DelimiterSet>
bool readSetDelimiters(const Char* data, SizeType first, SizeType last, DelimiterSet& delimiterSet) {
    if (last - first < 5 || data[last - 1] != '=') {
        return false;
    }
    ++first;
    --last;
    trimBounds(data, first, last);
    SizeType space = first;
    while (space < last && data[space] != ' ') {
        ++space;
    }
    SizeType endStart = space;
    while (endStart < last && data[endStart] == ' ') {
        ++endStart;
    }
    if (endStart == last) {
        return false; // no space, or nothing after the first spaces
    }
    delimiterSet.begin.assign(data + first, space - first);
    delimiterSet.end.assign(data + endStart, last - endStart);
    return true;
}

} // namespace detail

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
            if (!detail::readSetDelimiters(input_.data(), first, last, delimiters_)) {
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

// Builds the tree from the pieces the tag reader finds. Nodes go to the root
// while no section is open. Inside open sections, each text and tag is noted
// as a small record in one list for all of them, in document order: a
// section's children are the end of that list from where it opened, and each
// is made once, in a vector of the exact size, when the section closes. The
// node of a closed section that is itself inside an open one, and that of a
// set-delimiter tag there, is made at once and kept aside until its parent
// closes, then moved into place: the records stay plain offsets.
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
        const SizeType last = to == StringType::npos ? input_.size() : to;
        if (depth_ == 0) {
            Component& node = newNode(rootNodes(from), from);
            setPiece(node.text, from, last);
        } else {
            records_.push_back({from, from, last, Tag::None, false});
        }
    }

    // A node for `token`, which opens no section, among the children of the
    // innermost open section.
    void append(const TagToken& token, const TagReader& reader) {
        if (depth_ == 0) {
            fill(newNode(rootNodes(token.start), token.start), token, reader);
        } else if (token.type == Tag::SetDelimiter) {
            fill(newNode(aside_, token.start), token, reader);
            records_.push_back({token.start, 0, 0, token.type, true});
        } else {
            records_.push_back({token.start, token.nameFirst, token.nameLast, token.type, false});
        }
    }

    // Opens the section of `token`, whose body starts at its end; false when
    // that would nest sections too deeply.
    bool open(const TagToken& token) {
        if (depth_ + 1 > maxNesting) {
            return false;
        }
        if (open_.size() == depth_) {
            if (depth_ == 0) {
                open_.reserve(4);
                // Room for the children of the sections open at once in most
                // texts: they share the list, so it holds those of a section
                // and of the sections around it.
                records_.reserve(16);
            }
            open_.emplace_back();
        }
        OpenSection& level = open_[depth_];
        level.position = token.start;
        level.nameFirst = token.nameFirst;
        level.nameLast = token.nameLast;
        level.type = token.type;
        level.bodyStart = token.end;
        level.firstChild = records_.size();
        level.firstAside = aside_.size();
        ++depth_;
        return true;
    }

    // Closes the innermost open section at its closing tag, at `bodyEnd`.
    void close(SizeType bodyEnd) {
        const OpenSection& level = open_[depth_ - 1];
        finishSection(body(level.bodyStart, bodyEnd), bodyEnd);
    }

    // Puts the sections still open into the tree, innermost first, each with
    // the children read so far and no body.
    void attachOpen() {
        while (depth_ > 0) {
            finishSection(nullptr, input_.size());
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
            const OpenSection& level = open_[depth_ - 1];
            const SizeType length = token.nameLast - token.nameFirst;
            if (level.nameLast - level.nameFirst != length ||
                StringType::traits_type::compare(input_.data() + level.nameFirst, input_.data() + token.nameFirst,
                                                 length) != 0) {
                return false;
            }
            close(token.start);
            return true;
        }
        if (token.type == Tag::SectionBegin || token.type == Tag::InvertedSectionBegin) {
            return open(token);
        }
        append(token, reader);
        return true;
    }
    bool finish() { return depth_ == 0; }

    // The delimiters before the first set-delimiter tag that scan() read.
    std::optional<DelimiterSet>& delimitersBefore() { return delimitersBefore_; }

protected:
    std::size_t depth() const { return depth_; }

    Mustache& engine_;

private:
    // Up to this many openers are counted as tags without looking for their
    // closers: the room for them is small whatever the text holds.
    static constexpr SizeType fewOpeners = 2048;
    // The bodies of the store's first block: about one per two openers of a
    // short text, at least minBodies, and manyBodies for a long one. Later
    // blocks grow as the root's room does (see roomAhead()).
    static constexpr SizeType minBodies = 8;
    static constexpr SizeType manyBodies = 256;

    // A text or tag inside an open section: the node's position, the bytes of
    // its text or name, and its kind; `aside` when its node is already made,
    // the next one of aside_ that its section has not taken.
    struct Record {
        SizeType position;
        SizeType first;
        SizeType last;
        typename Tag::Type type;
        bool aside;
    };

    struct OpenSection {
        SizeType position = 0;
        SizeType nameFirst = 0;
        SizeType nameLast = 0;
        typename Tag::Type type = Tag::None;
        SizeType bodyStart = 0;
        std::size_t firstChild = 0; // where its children start in records_
        std::size_t firstAside = 0; // and their nodes made already in aside_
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

    // Appends the bytes [from, to) of the input to `out`.
    void setPiece(StringType& out, SizeType from, SizeType to) const {
        detail::appendPiece(out, input_.data() + from, to - from);
    }

    // Gives the tag of `node` its kind and the name [first, last) of the input.
    void setTag(Component& node, typename Tag::Type type, SizeType first, SizeType last) const {
        node.tag.type = type;
        if (last > first) {
            setPiece(node.tag.name, first, last);
        }
    }

    // Fills in the tag of `node`, just made, from `token`.
    void fill(Component& node, const TagToken& token, const TagReader& reader) {
        setTag(node, token.type, token.nameFirst, token.nameLast);
        if (token.type == Tag::SetDelimiter) {
            node.tag.delimiterSet = sharedDelimiters(reader.delimiters());
        }
    }

    // How much room a list of `size` nodes (or bodies) read from the first
    // `at` bytes of the input gets when it is full: as much again; once a
    // stretch of sampleBytes has been read, instead what the rest of the
    // text would hold at the rate per byte so far, if that is more. A text
    // of even density then moves its top-level nodes about once, and no
    // text gets more room than one that dense throughout would need.
    std::size_t roomAhead(std::size_t size, SizeType at, std::size_t most) const {
        std::size_t more = size;
        if (at >= sampleBytes) {
            const double rate = static_cast<double>(size) / static_cast<double>(at);
            const double ahead = rate * static_cast<double>(input_.size() - at) * 1.0625;
            more = std::max(more, static_cast<std::size_t>(std::min(ahead, static_cast<double>(most))));
        }
        return more;
    }
    static constexpr SizeType sampleBytes = 4096;

    // The root's children, with room for one more node, the input read up to
    // `at` (see roomAhead()).
    std::vector<Component>& rootNodes(SizeType at) {
        std::vector<Component>& root = engine_.rootComponent_.children;
        const std::size_t size = root.size();
        if (size == root.capacity() && size > 0) {
            root.reserve(size + roomAhead(size, at, root.max_size() - size));
        }
        return root;
    }

    // Makes the node of the innermost open section, with its children from
    // their records and `body`, and closes it; the input is read up to `at`.
    // Out of line, as the other steps of a section are: they come once for
    // many texts and tags, whose steps are kept small enough to inline.
    [[gnu::noinline]] void finishSection(std::shared_ptr<const StringType> body, SizeType at) {
        const OpenSection& level = open_[depth_ - 1];
        std::vector<Component> children;
        children.reserve(records_.size() - level.firstChild);
        auto aside = aside_.begin() + static_cast<std::ptrdiff_t>(level.firstAside);
        for (auto record = records_.begin() + static_cast<std::ptrdiff_t>(level.firstChild); record != records_.end();
             ++record) {
            if (record->aside) {
                children.push_back(std::move(*aside));
                ++aside;
                continue;
            }
            Component& child = newNode(children, record->position);
            if (record->type == Tag::None) {
                setPiece(child.text, record->first, record->last);
            } else {
                setTag(child, record->type, record->first, record->last);
            }
        }
        aside_.erase(aside_.begin() + static_cast<std::ptrdiff_t>(level.firstAside), aside_.end());
        records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(level.firstChild), records_.end());
        --depth_;
        Component& node = newNode(depth_ == 0 ? rootNodes(at) : aside_, level.position);
        setTag(node, level.type, level.nameFirst, level.nameLast);
        node.tag.sectionText = std::move(body);
        node.children = std::move(children);
        if (depth_ > 0) {
            records_.push_back({level.position, 0, 0, level.type, true});
        }
    }

    // The body [from, to) of the input, in the store.
    [[gnu::noinline]] std::shared_ptr<const StringType> body(SizeType from, SizeType to) {
        if (!bodies_) {
            bodies_ = std::make_shared<BodyStore>();
            block_ = &bodies_->first;
            block_->reserve(firstBodies_);
            stored_ = 0;
        } else if (block_->size() == block_->capacity()) {
            bodies_->more.emplace_back();
            block_ = &bodies_->more.back();
            block_->reserve(roomAhead(stored_, to, block_->max_size()));
        }
        block_->emplace_back(input_, from, to - from);
        ++stored_;
        return std::shared_ptr<const StringType>(bodies_, &block_->back());
    }

    // The delimiters of a set-delimiter tag, shared with the earlier tags of
    // the parse that set the same ones (among the last few distinct sets).
    [[gnu::noinline]] std::shared_ptr<const DelimiterSet> sharedDelimiters(const DelimiterSet& delimiters) {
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
    std::vector<Record> records_;  // the children of the open sections
    std::vector<Component> aside_; // their nodes made already, in order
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

    // Parses `input` into the tree of `engine` this way. Out of line and
    // cold, so that the compiler spends nothing on it that the valid texts'
    // reading could use.
    [[gnu::cold, gnu::noinline]] static void read(Mustache& engine, const StringType& input, Context& ctx) {
        ExactBuilder exact(engine, input);
        engine.scan(input, ctx, exact);
    }

    // Cold, as this whole reading is: it runs only for a text in error.
    [[gnu::cold]] bool error(const TagToken& token) { return fail(token.error, nullptr, token.start); }
    [[gnu::cold]] bool tag(const TagToken& token, const TagReader& reader) {
        if (token.type == Tag::SectionBegin || token.type == Tag::InvertedSectionBegin) {
            if (!this->open(token)) {
                this->append(token, reader); // a node with no children
                return fail("Sections nested too deeply at ", nullptr, token.start);
            }
            return true;
        }
        this->append(token, reader);
        if (token.type == Tag::SectionEnd) {
            if (this->depth() == 0) {
                return fail("Unopened section \"", &this->engine_.rootComponent_.children.back().tag.name, token.start);
            }
            this->close(token.start);
        }
        return true;
    }
    [[gnu::cold]] bool finish() {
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
    ExactBuilder::read(*this, input, ctx);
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
    return detail::readSetDelimiters(contents.data(), SizeType{0}, contents.size(), delimiterSet);
}

} // namespace Mustache

#endif
