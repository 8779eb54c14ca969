// SPDX-License-Identifier: MIT
// The renderer: name lookup, the render walk, sections, partials and lambdas.
// Included at the end of qorvmustache/engine.hpp; including it alone includes that header first.
#include "qorvmustache/engine.hpp"

#ifndef QORVMUSTACHE_IMPL_RENDER_INL_HPP
#define QORVMUSTACHE_IMPL_RENDER_INL_HPP

#include <algorithm>

#include "qorvmustache/impl/cache_budget.hpp"
#include "qorvmustache/impl/stack_room.hpp"

namespace Mustache {

// Inline: it runs for every value of the stack that a lookup tries.
template <typename StringType>
inline const typename Mustache<StringType>::Data* Mustache<StringType>::findMember(const Data& value, const Char* name,
                                                                                   SizeType length, StringType* key,
                                                                                   const StringType* whole) {
    const typename Data::ObjectType* members = value.object_.get();
    if (members == nullptr) {
        return nullptr;
    }
    // A few members are compared directly, the size and the first byte
    // first: cheaper than hashing the name, with the same answer since keys
    // are unique. Only the hash table needs the name as a string.
    if (members->size() <= 8) {
        for (const auto& member : *members) {
            const StringType& candidate = member.first;
            if (candidate.size() == length && detail::sameBytes(candidate.data(), name, length)) {
                return &member.second;
            }
        }
        return nullptr;
    }
    if (whole == nullptr) {
        key->assign(name, length);
        whole = key;
    }
    const auto found = members->find(*whole);
    return found == members->end() ? nullptr : &found->second;
}

template <typename StringType>
const typename Mustache<StringType>::Data* Mustache<StringType>::Context::get(const StringType& name) const {
    if (name.size() == 1 && name[0] == '.') {
        return items.empty() ? nullptr : items.front();
    }
    const Char* const text = name.data();
    SizeType headLength = 0;
    while (headLength < name.size() && text[headLength] != '.') {
        ++headLength;
    }
    if (headLength == name.size()) {
        // A name without dots, the most common: one member of each value.
        for (const Data* item : items) {
            if (const Data* found = findMember(*item, text, headLength, nullptr, &name)) {
                return found;
            }
        }
        return nullptr;
    }
    // The parts are read in place. A trailing '.' adds no part: the name is
    // looked up without it.
    const SizeType length = name.back() == '.' ? name.size() - 1 : name.size();
    StringType key;
    // The first part is looked up on every value of the stack; the rest only
    // below a value that has it.
    for (const Data* item : items) {
        const Data* current = findMember(*item, text, headLength, &key);
        SizeType partStart = headLength + 1;
        while (current != nullptr && partStart <= length) {
            SizeType partEnd = partStart;
            while (partEnd < length && text[partEnd] != '.') {
                ++partEnd;
            }
            current = findMember(*current, text + partStart, partEnd - partStart, &key);
            partStart = partEnd + 1;
        }
        if (current != nullptr) {
            return current;
        }
    }
    return nullptr;
}

// One level of nesting of a Context while it lives, entered when the count
// allows and the thread's stack has stackReserve left (a small thread stack
// ends the nesting before the count does); otherwise it records the error of
// going too deep, which ends the whole render.
template <typename StringType> class Mustache<StringType>::NestingLevel {
public:
    NestingLevel(Mustache& engine, const RenderState& state, const char* what, SizeType position)
        : ctx_(*state.ctx), entered_(ctx_.nesting_ < maxNesting && state.partials->stack.hasRoom()) {
        if (entered_) {
            ++ctx_.nesting_;
        } else {
            engine.setError(what, position);
            ctx_.tooDeep_ = true;
        }
    }
    ~NestingLevel() {
        if (entered_) {
            --ctx_.nesting_;
        }
    }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
    explicit operator bool() const { return entered_; }

private:
    Context& ctx_;
    const bool entered_;
};

// A render called from outside (not from a render in progress): the end of
// the render that hit the nesting bound is only known there, and a Context
// used again must not carry the mark over into the next render.
template <typename StringType> class Mustache<StringType>::RenderScope {
public:
    explicit RenderScope(Context& ctx) : ctx_(ctx), outermost_(ctx.nesting_ == 0) { clear(); }
    ~RenderScope() { clear(); }
    RenderScope(const RenderScope&) = delete;
    RenderScope& operator=(const RenderScope&) = delete;

private:
    void clear() {
        if (outermost_) {
            ctx_.tooDeep_ = false;
        }
    }
    Context& ctx_;
    const bool outermost_;
};

// The string that a render appends its pieces to. Short pieces are gathered
// in a buffer and go to the string a buffer at a time, so that such a piece
// costs a compare and a copy rather than a call of the string's append;
// escaped values are written into the buffer in place. A piece longer than
// the room left goes to the string on its own. finish() hands over what is
// gathered; a render that ends by an exception leaves the string without it
// (every caller then discards the string).
template <typename StringType> class Mustache<StringType>::Output {
public:
    explicit Output(StringType& out)
        : out_(out), buffer_(new Char[size]), next_(buffer_.get()), end_(buffer_.get() + size) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void append(const Char* text, SizeType length) {
        if (length > room()) {
            finish();
            if (length > size / 4) {
                out_.append(text, length);
                return;
            }
        }
        StringType::traits_type::copy(next_, text, length);
        next_ += length;
    }

    // Appends the escaped form of `text`, whose first byte to replace is
    // `special`: the plain head, then the rest escaped into the buffer.
    void appendEscaped(const StringType& text, const Char* special) {
        const Char* from = text.data();
        const Char* const end = from + text.size();
        append(from, static_cast<SizeType>(special - from));
        // An entity is at most six bytes, and writing one writes a whole
        // entry.
        constexpr std::size_t entryBytes = sizeof(detail::EscapeEntry::bytes);
        for (from = special; from != end;) {
            const std::size_t fit = room() < entryBytes ? 0 : (room() - entryBytes) / 6;
            if (fit == 0) {
                finish();
                continue;
            }
            const Char* const stop = from + std::min(fit, static_cast<std::size_t>(end - from));
            next_ = detail::copyEscaped(from, stop, next_);
            from = stop;
        }
    }

    // Hands the gathered pieces to the string.
    void finish() {
        if (next_ != buffer_.get()) {
            out_.append(buffer_.get(), static_cast<SizeType>(next_ - buffer_.get()));
            next_ = buffer_.get();
        }
    }

private:
    static constexpr std::size_t size = 1024;
    std::size_t room() const { return static_cast<std::size_t>(end_ - next_); }

    StringType& out_;
    const std::unique_ptr<Char[]> buffer_;
    Char* next_;
    Char* const end_;
};

// The partial texts parsed during one render, by text, with what their parse
// gave (the tree, or the message of the error): a text is parsed at its first
// use only, and the trees are freed when the render ends. The parse of a text
// depends on nothing else (it always starts from a fresh Context), so its
// tree is the one a new parse would make. The cache counts each text with
// its tree (detail::treeBytes) and takes no more once it holds maxBytes, or
// what is left of the caller's budget when one is installed, so that a
// render whose partials return ever new texts keeps no more than that.
template <typename StringType> struct Mustache<StringType>::PartialCache {
    static constexpr std::size_t maxBytes = std::size_t(4) << 20;
    std::unordered_map<StringType, Mustache> parsed;
    std::size_t bytes = 0;
    detail::CacheBudget* const shared = detail::CacheBudget::current();
    // The thread's stack, read here once per render rather than at every
    // level.
    const detail::StackCheck stack{detail::StackBounds::ofThisThread(), detail::stackReserve};

    PartialCache() = default;
    PartialCache(const PartialCache&) = delete;
    PartialCache& operator=(const PartialCache&) = delete;
    ~PartialCache() {
        if (shared != nullptr) {
            shared->left += bytes;
        }
    }
    std::size_t room() const { return shared != nullptr ? shared->left : maxBytes - bytes; }
    void take(std::size_t size) {
        bytes += size;
        if (shared != nullptr) {
            shared->left -= size;
        }
    }
};

namespace detail {

// About what the tree under `root` holds: its nodes, their strings, their
// unused child slots and the section bodies (each a copy of the text inside
// its section, so a tree of nested sections can hold many times its text).
// Walks with a stack of its own: the tree may nest as deep as it was parsed.
template <typename ComponentType> std::size_t treeBytes(const ComponentType& root) {
    // A shared body's string, its control block and the pointer's share.
    constexpr std::size_t bodyOverhead = 64;
    std::size_t bytes = 0;
    std::vector<const ComponentType*> pending{&root};
    while (!pending.empty()) {
        const ComponentType& node = *pending.back();
        pending.pop_back();
        bytes += sizeof(ComponentType) + node.text.size() + node.tag.name.size() +
                 (node.children.capacity() - node.children.size()) * sizeof(ComponentType);
        if (node.tag.sectionText) {
            bytes += node.tag.sectionText->size() + bodyOverhead;
        }
        for (const ComponentType& child : node.children) {
            pending.push_back(&child);
        }
    }
    return bytes;
}

// Pops what a section pushed, also when a callback throws.
template <typename ContextType> struct PopGuard {
    ContextType& ctx;
    ~PopGuard() { ctx.pop(); }
};

// False, null, and a list without elements: what skips a section and
// renders an inverted one.
template <typename DataType> bool isFalsy(const DataType* data) {
    return data == nullptr || data->getType() == DataType::False ||
           (data->getType() == DataType::List && data->getList().empty());
}

} // namespace detail

template <typename StringType> StringType Mustache<StringType>::render(const Data& data) {
    StringType out;
    Context ctx;
    ctx.items.reserve(8);
    ctx.push(&data);
    renderInto(out, ctx);
    return out;
}

template <typename StringType>
template <typename StreamType>
StreamType& Mustache<StringType>::render(const Data& data, StreamType& stream) {
    Context ctx;
    ctx.items.reserve(8);
    ctx.push(&data);
    render(StreamSink<StreamType>{&stream}, ctx);
    return stream;
}

template <typename StringType> void Mustache<StringType>::render(const RenderHandler& handler, Context& ctx) {
    if (parseFailed_) {
        return;
    }
    const RenderScope scope(ctx);
    StringType scratch;
    PartialCache partials;
    const RenderState state{&handler, nullptr, &ctx, &scratch, &partials};
    renderChildren<false>(state, rootComponent_);
}

template <typename StringType> StringType Mustache<StringType>::render(Context& ctx) {
    StringType out;
    renderInto(out, ctx);
    return out;
}

template <typename StringType> void Mustache<StringType>::renderInto(StringType& out, Context& ctx) {
    if (parseFailed_) {
        return;
    }
    // Room at once for the top-level texts, the bodies of the top-level
    // sections (nearly always rendered at least once) and some for the
    // values, spares copying the output at each doubling.
    SizeType textBytes = 0;
    for (const Component& node : rootComponent_.children) {
        if (node.tag.type == Tag::None) {
            textBytes += node.text.size();
        } else if (node.tag.sectionText) {
            textBytes += node.tag.sectionText->size();
        }
    }
    out.reserve(out.size() + textBytes + textBytes / 4);
    const RenderScope scope(ctx);
    StringType scratch;
    PartialCache partials;
    Output output(out);
    const RenderState state{nullptr, &output, &ctx, &scratch, &partials};
    renderChildren<false>(state, rootComponent_);
    output.finish();
}

template <typename StringType>
typename Mustache<StringType>::WalkControl Mustache<StringType>::renderComponent(const RenderHandler& handler,
                                                                                 Context& ctx, Component& component) {
    const RenderScope scope(ctx);
    StringType scratch;
    PartialCache partials;
    const RenderState state{&handler, nullptr, &ctx, &scratch, &partials};
    return renderNode<false>(state, component);
}

template <typename StringType>
void Mustache<StringType>::renderSection(const RenderHandler& handler, Context& ctx, Component& section,
                                         const Data* data) {
    const RenderScope scope(ctx);
    StringType scratch;
    PartialCache partials;
    const RenderState state{&handler, nullptr, &ctx, &scratch, &partials};
    renderSectionWith<false>(state, section, data);
}

template <typename StringType>
bool Mustache<StringType>::renderLambda(const RenderHandler& handler, const Data* data, Context& ctx, bool escaped,
                                        const StringType& lambdaInput, bool parseWithSameContext) {
    const RenderScope scope(ctx);
    StringType scratch;
    PartialCache partials;
    const RenderState state{&handler, nullptr, &ctx, &scratch, &partials};
    return renderLambdaWith<false>(state, data, escaped, lambdaInput, parseWithSameContext);
}

template <typename StringType>
template <bool Watched>
void Mustache<StringType>::renderChildren(const RenderState& state, Component& component) {
    auto visit = [this, &state](Component& node, int) {
        // Text nodes, the most common, without the dispatch of renderNode.
        if (node.tag.type == Tag::None && node.children.empty()) {
            put(state, node.text);
            return Skip;
        }
        return renderNode<Watched>(state, node);
    };
    walkNodes(visit, component);
}

template <typename StringType> inline void Mustache<StringType>::put(const RenderState& state, const StringType& text) {
    if (state.out != nullptr) {
        state.out->append(text.data(), text.size());
    } else {
        (*state.handler)(text);
    }
}

template <typename StringType>
void Mustache<StringType>::emit(const RenderState& state, const StringType& text, bool escaped) {
    const auto* const end = text.data() + text.size();
    const auto* const special = escaped ? detail::firstEscaped(text.data(), end) : end;
    if (special == end) {
        put(state, text);
        return;
    }
    if (state.out != nullptr) {
        state.out->appendEscaped(text, special);
        return;
    }
    // The same escaping, into the buffer handed to the output function.
    state.scratch->clear();
    detail::appendEscapedFrom(*state.scratch, text, special);
    (*state.handler)(*state.scratch);
}

template <typename StringType>
template <bool Watched>
typename Mustache<StringType>::WalkControl Mustache<StringType>::renderNode(const RenderState& state,
                                                                            Component& component) {
    Context& ctx = *state.ctx;
    const Tag& tag = component.tag;
    switch (tag.type) {
    case Tag::None: put(state, component.text); return Continue;
    case Tag::Variable:
    case Tag::UnescapedVariable: {
        const Data* data = ctx.get(tag.name);
        if (data == nullptr) {
            if constexpr (Watched) {
                tell(state, WatchEvent::Missing, component);
            }
            return Continue;
        }
        if (data->getType() == Data::String) {
            emit(state, data->getString(), tag.type == Tag::Variable);
        } else if (data->getType() == Data::Lambda) {
            const NestingLevel level(*this, state, "Lambdas nested too deeply at ", component.position);
            if (!level) {
                return Stop;
            }
            if constexpr (Watched) {
                watching(state).lambdaTag = &component;
            }
            return renderLambdaWith<Watched>(state, data, tag.type == Tag::Variable, StringType(), false) ? Continue
                                                                                                          : Stop;
        }
        return Continue;
    }
    case Tag::SectionBegin: {
        const Data* data = ctx.get(tag.name);
        if (detail::isFalsy(data)) {
            if constexpr (Watched) {
                if (data == nullptr) {
                    tell(state, WatchEvent::Missing, component);
                }
            }
            return Skip;
        }
        if (data->getType() == Data::Lambda) {
            const NestingLevel level(*this, state, "Lambdas nested too deeply at ", component.position);
            if (!level) {
                return Stop;
            }
            const StringType noText;
            if constexpr (Watched) {
                watching(state).lambdaTag = &component;
            }
            return renderLambdaWith<Watched>(state, data, false, tag.sectionText ? *tag.sectionText : noText, true)
                       ? Skip
                       : Stop;
        }
        return renderBody<Watched>(state, component, data);
    }
    case Tag::InvertedSectionBegin: {
        const Data* data = ctx.get(tag.name);
        if constexpr (Watched) {
            if (data == nullptr) {
                tell(state, WatchEvent::Missing, component);
            }
        }
        return detail::isFalsy(data) ? renderBody<Watched>(state, component, data) : Skip;
    }
    case Tag::Partial: return renderPartialWith<Watched>(state, component);
    case Tag::SetDelimiter:
        if (tag.delimiterSet) {
            ctx.delimiterSet = *tag.delimiterSet;
        }
        return Continue;
    default: return Continue;
    }
}

// A section or inverted section that renders: one level deeper.
template <typename StringType>
template <bool Watched>
typename Mustache<StringType>::WalkControl Mustache<StringType>::renderBody(const RenderState& state,
                                                                            Component& section, const Data* data) {
    Context& ctx = *state.ctx;
    const NestingLevel level(*this, state, "Sections nested too deeply at ", section.position);
    if (!level) {
        return Stop;
    }
    renderSectionWith<Watched>(state, section, data);
    return ctx.tooDeep_ ? Stop : Skip;
}

template <typename StringType>
template <bool Watched>
void Mustache<StringType>::renderSectionWith(const RenderState& state, Component& section, const Data* data) {
    Context& ctx = *state.ctx;
    if (data == nullptr) {
        renderChildren<Watched>(state, section);
        return;
    }
    if (data->getType() == Data::List && !data->getList().empty()) {
        for (const Data& element : data->getList()) {
            if (ctx.tooDeep_) {
                return;
            }
            ctx.push(&element);
            detail::PopGuard<Context> guard{ctx};
            renderChildren<Watched>(state, section);
        }
        return;
    }
    ctx.push(data);
    detail::PopGuard<Context> guard{ctx};
    renderChildren<Watched>(state, section);
}

template <typename StringType>
template <bool Watched>
typename Mustache<StringType>::WalkControl Mustache<StringType>::renderPartialWith(const RenderState& state,
                                                                                   Component& component) {
    Context& ctx = *state.ctx;
    const Data* partial = nullptr;
    const StringType& name = component.tag.name;
    for (const Data* item : ctx.items) {
        partial = findMember(*item, name.data(), name.size(), nullptr, &name);
        if (partial != nullptr) {
            break;
        }
    }
    if (partial == nullptr || partial->getType() != Data::Partial) {
        if constexpr (Watched) {
            tell(state, partial == nullptr ? WatchEvent::Missing : WatchEvent::Hidden, component, partial);
        }
        return Continue;
    }
    const NestingLevel level(*this, state, "Partials nested too deeply at ", component.position);
    if (!level) {
        return Stop;
    }
    // A copy, so that a function with state of its own starts from the stored
    // state at every rendering.
    const typename Data::PartialType function = partial->getPartial();
    StringType text = function();
    if constexpr (Watched) {
        tell(state, WatchEvent::Loaded, component, partial, &text);
    }
    PartialCache& cache = *state.partials;
    auto found = cache.parsed.find(text);
    // The parse of a text that the cache does not keep, on the heap: this
    // frame is on the stack once per level of nesting.
    std::unique_ptr<Mustache> parsed;
    if (found == cache.parsed.end()) {
        parsed.reset(new Mustache());
        Context fresh;
        parsed->parse(text, fresh);
        const std::size_t room = cache.room();
        if (text.size() <= room) {
            const std::size_t size =
                text.size() + parsed->errorMessage_.size() + detail::treeBytes(parsed->rootComponent_);
            if (size <= room) {
                found = cache.parsed.emplace(std::move(text), std::move(*parsed)).first;
                parsed.reset();
                cache.take(size);
            }
        }
    }
    Mustache& source = parsed ? *parsed : found->second;
    if (!source.errorMessage_.empty()) {
        errorMessage_ = source.errorMessage_;
        return Stop;
    }
    // The partial's own engine object takes the errors of its render, as a
    // new one made from the text would. What local.render(handler, ctx) does
    // inside a render (the nesting count is above zero here), with the same
    // scratch buffer; a watched render goes on in the partial's text.
    Mustache local;
    if constexpr (Watched) {
        local.renderSourceWatched(state, source.rootComponent_, component, *partial,
                                  found == cache.parsed.end() ? text : found->first);
    } else {
        local.template renderChildren<false>(state, source.rootComponent_);
    }
    if (!local.errorMessage_.empty()) {
        errorMessage_ = std::move(local.errorMessage_);
        return Stop;
    }
    return Continue;
}

template <typename StringType>
template <bool Watched>
bool Mustache<StringType>::renderLambdaWith(const RenderState& state, const Data* data, bool escaped,
                                            const StringType& lambdaInput, bool parseWithSameContext) {
    Context& ctx = *state.ctx;
    const Data result = data->getLambda()(lambdaInput);
    if (result.getType() != Data::String) {
        return true;
    }
    const StringType& returned = result.getString();
    // A text without the opening delimiter its parse would look for parses
    // to a single text node (none when empty) and cannot fail; its rendering
    // is the text itself.
    const typename StringType::value_type defaultBegin[] = {'{', '{'};
    const SizeType opener = parseWithSameContext ? detail::find(returned, ctx.delimiterSet.begin, 0)
                                                 : detail::find(returned, defaultBegin, 2, 0);
    if (opener == StringType::npos) {
        emit(state, returned, escaped);
        return true;
    }
    Mustache local;
    if (parseWithSameContext) {
        local.parse(returned, ctx);
    } else {
        Context fresh;
        local.parse(returned, fresh);
    }
    if (!local.errorMessage_.empty()) {
        errorMessage_ = std::move(local.errorMessage_);
        return false;
    }
    const StringType text = Watched ? local.renderLambdaTextWatched(ctx, state, data, returned) : local.render(ctx);
    if (!local.errorMessage_.empty()) {
        errorMessage_ = std::move(local.errorMessage_);
        return false;
    }
    emit(state, text, escaped);
    return true;
}

} // namespace Mustache

#endif
