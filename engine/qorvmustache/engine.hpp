#ifndef QORVMUSTACHE_ENGINE_HPP
#define QORVMUSTACHE_ENGINE_HPP

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qorvmustache/data.hpp"
#include "qorvmustache/export.hpp"

namespace Mustache {

/// `input` without its leading and trailing whitespace, as `isspace` of the
/// current C locale classifies each byte (taken as unsigned).
template <typename StringType>
QORV_EXPORT StringType trim(const StringType& input);

/// `input` with `&`, `<`, `>`, `"` and `'` replaced by `&amp;`, `&lt;`,
/// `&gt;`, `&quot;` and `&apos;`. Every other byte is copied unchanged.
template <typename StringType>
QORV_EXPORT StringType escape(const StringType& input);

/// The engine object: a template parsed into a tree, and its renderer.
///
/// Construct it from template text, test errorMessage(), and render it when
/// that is empty; it may be rendered any number of times. Template errors are
/// never thrown: the first one is kept in errorMessage() with its 0-based byte
/// position. Rendering an object whose own parse failed renders nothing.
///
/// Nesting is bounded so that no input exhausts the stack: a text may nest at
/// most `maxNesting` sections, and a render may nest sections, partials and
/// lambdas at most `maxNesting` deep in all. Going past either bound is a
/// template error ("Sections nested too deeply at N", "Partials nested too
/// deeply at N", "Lambdas nested too deeply at N"); in a render it also ends
/// the whole render, not just the current pass of a section.
template <typename StringType>
class Mustache {
public:
    using Data = ::Mustache::Data<StringType>;
    using SizeType = typename StringType::size_type;

    /// How deep sections, partials and lambdas may nest (see above). Each
    /// level takes up to about 1.6 KiB of stack unoptimised (0.9 KiB at -O2),
    /// so the deepest render fits a 1 MiB thread stack with room to spare,
    /// while a recursive partial still renders a tree 100 levels deep with
    /// three levels of nesting per level of the tree.
    static constexpr std::size_t maxNesting = 384;

    /// The delimiters of tags: "{{" and "}}" unless a set-delimiter tag
    /// changed them.
    struct DelimiterSet {
        StringType begin;
        StringType end;
        QORV_EXPORT DelimiterSet() : begin(2, '{'), end(2, '}') {}
        /// True for exactly "{{" and "}}".
        QORV_EXPORT bool isDefault() const { return begin.size() == 2 && end.size() == 2 && begin[0] == '{' && begin[1] == '{' && end[0] == '}' && end[1] == '}'; }
    };

    /// The tag of a node of the tree.
    struct Tag {
        /// The kind of a tag. The numeric values are fixed.
        enum Type : std::uint32_t {
            None = 0, ///< a text node, or the root
            Variable = 1,
            UnescapedVariable = 2,
            SectionBegin = 3,
            SectionEnd = 4,
            InvertedSectionBegin = 5,
            Comment = 6,
            Partial = 7,
            SetDelimiter = 8,
        };
        /// The trimmed name; empty for text nodes and set-delimiter tags.
        StringType name;
        Type type = None;
        /// The raw body of a section, shared by copies of the node.
        std::shared_ptr<const StringType> sectionText;
        /// The delimiters in force after a set-delimiter tag.
        std::shared_ptr<const DelimiterSet> delimiterSet;
        /// True for `SectionBegin` and `InvertedSectionBegin`.
        QORV_EXPORT bool isSectionBegin() const { return type == SectionBegin || type == InvertedSectionBegin; }
    };

    /// A node of the tree: a text, a tag, or a section with its children.
    struct Component {
        /// The literal text of a text node; empty otherwise.
        StringType text;
        Tag tag;
        /// The nodes inside a section, in document order.
        std::vector<Component> children;
        /// Byte offset of the node's first character in the parsed text
        /// (npos for the root).
        SizeType position = StringType::npos;
        Component() = default;
        QORV_EXPORT Component(const StringType& t, SizeType p) : text(t), position(p) {}
        /// True for a text node (and the root).
        QORV_EXPORT bool isText() const { return tag.type == Tag::None; }
    };

    /// The answer of a walk callback.
    enum WalkControl : std::uint32_t {
        Continue = 0, ///< visit the node's children, then go on
        Stop = 1,     ///< end the whole walk
        Skip = 2,     ///< do not visit the node's children
    };

    /// The state of a render: the delimiters in force and the stack of values
    /// in scope, innermost first. It never owns the values.
    class Context {
    public:
        DelimiterSet delimiterSet;
        std::vector<const Data*> items;

        /// Puts `item` in front of the stack.
        QORV_EXPORT void push(const Data* item) { items.insert(items.begin(), item); }
        /// Removes the front of the stack.
        QORV_EXPORT void pop() { items.erase(items.begin()); }
        /// Looks `name` up through the stack: "." is the innermost value;
        /// otherwise the dotted parts must resolve from one stack value, and
        /// the next value outwards is tried when they do not. Null when
        /// nothing resolves.
        QORV_EXPORT const Data* get(const StringType& name) const;

    private:
        friend class Mustache;
        std::size_t nesting_ = 0; // sections, partials and lambdas being rendered
        // Set when the nesting bound was hit: the whole render then ends, since
        // going on with the next list element or sibling section would repeat
        // the same descent, exponentially often for a recursive partial.
        bool tooDeep_ = false;
    };

    /// Receives the rendered text piece by piece.
    using RenderHandler = std::function<void(const StringType&)>;
    /// A walk callback: a node of the tree and its depth below the walk's start.
    using WalkCallback = std::function<WalkControl(Component&, int)>;

    /// Parses `input` with the default delimiters.
    QORV_EXPORT Mustache(const StringType& input);
    /// An empty object on which parse() runs once with a caller's Context.
    Mustache() = default;

    /// Empty while the template is valid; otherwise the first error.
    QORV_EXPORT const StringType& errorMessage() const { return errorMessage_; }
    /// True when errorMessage() is empty.
    QORV_EXPORT bool isValid() const { return errorMessage_.empty(); }

    /// The root of the parsed tree; its children are the top-level nodes.
    QORV_EXPORT Component& rootComponent() { return rootComponent_; }
    QORV_EXPORT const Component& rootComponent() const { return rootComponent_; }

    /// Parses `input` into the tree, reading and changing the delimiters of
    /// `ctx`: they stay as the last set-delimiter tag of the text left them.
    QORV_EXPORT void parse(const StringType& input, Context& ctx);

    /// Reads the trimmed contents of a set-delimiter tag ("=open close=").
    /// Valid: replaces both delimiters of `delimiterSet` and returns true.
    /// Invalid: returns false and leaves `delimiterSet` unchanged.
    QORV_EXPORT static bool parseSetDelimiterTag(const StringType& contents, DelimiterSet& delimiterSet);

    /// Pre-order walk of `component` and its descendants, steered by the
    /// callback's answers.
    QORV_EXPORT static WalkControl walkComponent(const WalkCallback& callback, Component& component, int depth = 0);
    /// Walks each child of `component` with walkComponent, from depth 0.
    QORV_EXPORT static void walkChildren(const WalkCallback& callback, Component& component);

    /// Renders against `data` into a string.
    QORV_EXPORT StringType render(const Data& data);
    /// Renders against `data`, writing each piece to `stream` as it is made.
    template <typename StreamType>
    QORV_EXPORT StreamType& render(const Data& data, StreamType& stream);
    /// Renders with `ctx`, handing each piece to `handler`.
    QORV_EXPORT void render(const RenderHandler& handler, Context& ctx);
    /// Renders with `ctx` into a string.
    QORV_EXPORT StringType render(Context& ctx);

    /// Renders one node; the answer steers the walk.
    QORV_EXPORT WalkControl renderComponent(const RenderHandler& handler, Context& ctx, Component& component);
    /// Renders the children of a section over `data` (null: once, nothing
    /// pushed; a list with elements: once per element; else once with it).
    QORV_EXPORT void renderSection(const RenderHandler& handler, Context& ctx, Component& section, const Data* data);
    /// Calls a lambda value and renders the text it returns. False when that
    /// text failed to parse or render (the message is then in errorMessage()).
    QORV_EXPORT bool renderLambda(const RenderHandler& handler, const Data* data, Context& ctx, bool escaped,
                      const StringType& lambdaInput, bool parseWithSameContext);

private:
    struct RenderState {
        const RenderHandler* handler;
        Context* ctx;
    };
    // The walk callback of a render. It captures two pointers, which
    // std::function keeps without a heap allocation.
    struct RenderStep {
        Mustache* self;
        const RenderState* state;
        WalkControl operator()(Component& component, int) const {
            return self->renderComponent(*state->handler, *state->ctx, component);
        }
    };
    WalkCallback renderCallback(const RenderState& state) { return RenderStep{this, &state}; }
    // The parser's final check: every section must end with its own closing tag.
    struct SectionCheck {
        Mustache* self;
        WalkControl operator()(Component& component, int) const;
    };
    // Output functions of the collecting render forms. Named types rather
    // than lambdas keep their std::function machinery out of the exports.
    struct StringSink {
        StringType* out;
        void operator()(const StringType& piece) const { out->append(piece); }
    };
    template <typename StreamType>
    struct StreamSink {
        StreamType* stream;
        void operator()(const StringType& piece) const { *stream << piece; }
    };
    WalkControl renderPartial(const RenderHandler& handler, Context& ctx, Component& component);
    // Counts one more level of nesting in ctx, or records the error of going
    // too deep and returns false.
    bool enterNesting(Context& ctx, const char* what, SizeType position);
    void setError(const char* what, SizeType position);
    void setError(const char* what, const StringType& name, SizeType position);

    StringType errorMessage_;
    Component rootComponent_;
    bool parseFailed_ = false;
};

namespace detail {

inline bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Finds `needle` in `haystack` from `from`. Long needles (set-delimiter tags
// allow any length) go through Boyer-Moore, whose first-match search stays
// linear where std::string::find degrades to length times length.
template <typename StringType>
typename StringType::size_type find(const StringType& haystack, const StringType& needle,
                                    typename StringType::size_type from) {
    if (needle.size() <= 8 || from >= haystack.size()) {
        return haystack.find(needle, from);
    }
    auto first = haystack.begin() + static_cast<std::ptrdiff_t>(from);
    auto found = std::search(first, haystack.end(), std::boyer_moore_searcher<typename StringType::const_iterator>(needle.begin(), needle.end()));
    return found == haystack.end() ? StringType::npos : static_cast<typename StringType::size_type>(found - haystack.begin());
}

// Number of bytes that escape() adds to `input`.
template <typename StringType>
std::size_t escapeGrowth(const StringType& input) {
    std::size_t growth = 0;
    for (auto c : input) {
        switch (c) {
        case '&': growth += 4; break;
        case '<':
        case '>': growth += 3; break;
        case '"':
        case '\'': growth += 5; break;
        default: break;
        }
    }
    return growth;
}

template <typename StringType>
void appendEscaped(StringType& out, const StringType& input) {
    for (auto c : input) {
        switch (c) {
        case '&': out.append("&amp;"); break;
        case '<': out.append("&lt;"); break;
        case '>': out.append("&gt;"); break;
        case '"': out.append("&quot;"); break;
        case '\'': out.append("&apos;"); break;
        default: out.push_back(c); break;
        }
    }
}

// Appends `first` to `last` of `input` without leading and trailing spaces.
template <typename StringType>
StringType trimmed(const StringType& input, typename StringType::size_type first, typename StringType::size_type last) {
    while (first < last && isSpace(input[first])) {
        ++first;
    }
    while (last > first && isSpace(input[last - 1])) {
        --last;
    }
    return StringType(input, first, last - first);
}

template <typename StringType>
StringType decimal(std::size_t value) {
    const std::string digits = std::to_string(value);
    return StringType(digits.begin(), digits.end());
}

} // namespace detail

template <typename StringType>
StringType trim(const StringType& input) {
    return detail::trimmed(input, 0, input.size());
}

template <typename StringType>
StringType escape(const StringType& input) {
    StringType out;
    out.reserve(input.size() + detail::escapeGrowth(input));
    detail::appendEscaped(out, input);
    return out;
}

template <typename StringType>
Mustache<StringType>::Mustache(const StringType& input) {
    Context ctx;
    parse(input, ctx);
}

template <typename StringType>
void Mustache<StringType>::setError(const char* what, SizeType position) {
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
void Mustache<StringType>::parse(const StringType& input, Context& ctx) {
    const SizeType size = input.size();
    const StringType tripleCloser(3, '}');
    SizeType pos = 0;
    bool braceMode = ctx.delimiterSet.isDefault();
    std::vector<Component*> sections{&rootComponent_};
    std::vector<SizeType> sectionStarts;

    while (pos != size) {
        const SizeType tagStart = detail::find(input, ctx.delimiterSet.begin, pos);
        if (tagStart == StringType::npos) {
            sections.back()->children.emplace_back(StringType(input, pos), pos);
            break;
        }
        if (tagStart > pos) {
            sections.back()->children.emplace_back(StringType(input, pos, tagStart - pos), pos);
        }
        SizeType contentStart = tagStart + ctx.delimiterSet.begin.size();
        const bool triple = braceMode && size >= 2 && tagStart != size - 2 && input[contentStart] == ctx.delimiterSet.begin[0];
        if (triple) {
            ++contentStart;
        }
        const StringType& closer = triple ? tripleCloser : ctx.delimiterSet.end;
        const SizeType closerSize = closer.size();
        const SizeType tagEnd = detail::find(input, closer, contentStart);
        if (tagEnd == StringType::npos) {
            setError("Unclosed tag at ", tagStart);
            parseFailed_ = true;
            return;
        }

        Component node;
        node.position = tagStart;
        StringType contents = detail::trimmed(input, contentStart, tagEnd);
        Tag& tag = node.tag;
        if (!contents.empty() && contents[0] == '=') {
            if (!parseSetDelimiterTag(contents, ctx.delimiterSet)) {
                setError("Invalid set delimiter tag at ", tagStart);
                parseFailed_ = true;
                return;
            }
            braceMode = ctx.delimiterSet.isDefault();
            tag.type = Tag::SetDelimiter;
            tag.delimiterSet = std::make_shared<const DelimiterSet>(ctx.delimiterSet);
        } else if (triple) {
            tag.type = Tag::UnescapedVariable;
            tag.name = std::move(contents);
        } else if (contents.empty()) {
            tag.type = Tag::Variable;
        } else {
            switch (contents[0]) {
            case '#': tag.type = Tag::SectionBegin; break;
            case '^': tag.type = Tag::InvertedSectionBegin; break;
            case '/': tag.type = Tag::SectionEnd; break;
            case '>': tag.type = Tag::Partial; break;
            case '&': tag.type = Tag::UnescapedVariable; break;
            case '!': tag.type = Tag::Comment; break;
            default: tag.type = Tag::Variable; break;
            }
            if (tag.type == Tag::Variable) {
                tag.name = std::move(contents);
            } else {
                tag.name = detail::trimmed(contents, 1, contents.size());
            }
        }

        std::vector<Component>& siblings = sections.back()->children;
        siblings.push_back(std::move(node));
        Component& appended = siblings.back();
        pos = tagEnd + closerSize;

        if (appended.tag.isSectionBegin()) {
            if (sections.size() > maxNesting) {
                setError("Sections nested too deeply at ", tagStart);
                parseFailed_ = true;
                return;
            }
            sections.push_back(&appended);
            sectionStarts.push_back(pos);
        } else if (appended.tag.type == Tag::SectionEnd) {
            if (sections.size() == 1) {
                setError("Unopened section \"", appended.tag.name, appended.position);
                parseFailed_ = true;
                return;
            }
            const SizeType start = sectionStarts.back();
            sections.back()->tag.sectionText = std::make_shared<const StringType>(input, start, tagStart - start);
            sections.pop_back();
            sectionStarts.pop_back();
        }
    }

    walkChildren(SectionCheck{this}, rootComponent_);
}

template <typename StringType>
typename Mustache<StringType>::WalkControl Mustache<StringType>::SectionCheck::operator()(Component& component,
                                                                                          int) const {
    if (!component.tag.isSectionBegin()) {
        return Continue;
    }
    if (!component.children.empty() && component.children.back().tag.type == Tag::SectionEnd &&
        component.children.back().tag.name == component.tag.name) {
        component.children.pop_back();
        return Continue;
    }
    self->setError("Unclosed section \"", component.tag.name, component.position);
    self->parseFailed_ = true;
    return Stop;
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

template <typename StringType>
const typename Mustache<StringType>::Data* Mustache<StringType>::Context::get(const StringType& name) const {
    if (name.size() == 1 && name[0] == '.') {
        return items.empty() ? nullptr : items.front();
    }
    // A trailing '.' adds no part: look the name up without it.
    const SizeType length = (!name.empty() && name.back() == '.') ? name.size() - 1 : name.size();
    const SizeType firstDot = name.find('.');
    if (firstDot >= length) {
        const StringType* key = &name;
        StringType shortened;
        if (length != name.size()) {
            shortened.assign(name, 0, length);
            key = &shortened;
        }
        for (const Data* item : items) {
            if (const Data* found = item->get(*key)) {
                return found;
            }
        }
        return nullptr;
    }
    StringType part;
    for (const Data* item : items) {
        const Data* current = item;
        SizeType partStart = 0;
        while (current != nullptr) {
            SizeType partEnd = name.find('.', partStart);
            if (partEnd > length) {
                partEnd = length;
            }
            part.assign(name, partStart, partEnd - partStart);
            current = current->get(part);
            if (partEnd == length) {
                break;
            }
            partStart = partEnd + 1;
        }
        if (current != nullptr) {
            return current;
        }
    }
    return nullptr;
}

template <typename StringType>
StringType Mustache<StringType>::render(const Data& data) {
    StringType out;
    Context ctx;
    ctx.push(&data);
    render(StringSink{&out}, ctx);
    return out;
}

template <typename StringType>
template <typename StreamType>
StreamType& Mustache<StringType>::render(const Data& data, StreamType& stream) {
    Context ctx;
    ctx.push(&data);
    render(StreamSink<StreamType>{&stream}, ctx);
    return stream;
}

template <typename StringType>
void Mustache<StringType>::render(const RenderHandler& handler, Context& ctx) {
    if (parseFailed_) {
        return;
    }
    if (ctx.nesting_ == 0) {
        ctx.tooDeep_ = false; // a new render with a Context used before
    }
    const RenderState state{&handler, &ctx};
    walkChildren(renderCallback(state), rootComponent_);
}

template <typename StringType>
StringType Mustache<StringType>::render(Context& ctx) {
    StringType out;
    render(StringSink{&out}, ctx);
    return out;
}

template <typename StringType>
bool Mustache<StringType>::enterNesting(Context& ctx, const char* what, SizeType position) {
    if (ctx.nesting_ >= maxNesting) {
        setError(what, position);
        ctx.tooDeep_ = true;
        return false;
    }
    ++ctx.nesting_;
    return true;
}

namespace detail {

// Undoes one level of nesting when a section, partial or lambda is left, also
// when a callback throws.
template <typename Counter>
struct NestingGuard {
    Counter& counter;
    ~NestingGuard() { --counter; }
};

} // namespace detail

template <typename StringType>
typename Mustache<StringType>::WalkControl Mustache<StringType>::renderComponent(const RenderHandler& handler,
                                                                                  Context& ctx, Component& component) {
    const Tag& tag = component.tag;
    switch (tag.type) {
    case Tag::None:
        handler(component.text);
        return Continue;
    case Tag::Variable:
    case Tag::UnescapedVariable: {
        const Data* data = ctx.get(tag.name);
        if (data == nullptr) {
            return Continue;
        }
        if (data->getType() == Data::String) {
            const StringType& text = data->getString();
            const std::size_t growth = tag.type == Tag::Variable ? detail::escapeGrowth(text) : 0;
            if (growth == 0) {
                handler(text);
            } else {
                StringType escaped;
                escaped.reserve(text.size() + growth);
                detail::appendEscaped(escaped, text);
                handler(escaped);
            }
        } else if (data->getType() == Data::Lambda) {
            if (!enterNesting(ctx, "Lambdas nested too deeply at ", component.position)) {
                return Stop;
            }
            detail::NestingGuard<std::size_t> guard{ctx.nesting_};
            return renderLambda(handler, data, ctx, tag.type == Tag::Variable, StringType(), false) ? Continue : Stop;
        }
        return Continue;
    }
    case Tag::SectionBegin: {
        const Data* data = ctx.get(tag.name);
        if (data == nullptr || data->getType() == Data::False ||
            (data->getType() == Data::List && data->getList().empty())) {
            return Skip;
        }
        if (data->getType() == Data::Lambda) {
            if (!enterNesting(ctx, "Lambdas nested too deeply at ", component.position)) {
                return Stop;
            }
            detail::NestingGuard<std::size_t> guard{ctx.nesting_};
            const StringType noText;
            return renderLambda(handler, data, ctx, false, tag.sectionText ? *tag.sectionText : noText, true) ? Skip
                                                                                                              : Stop;
        }
        if (!enterNesting(ctx, "Sections nested too deeply at ", component.position)) {
            return Stop;
        }
        detail::NestingGuard<std::size_t> guard{ctx.nesting_};
        renderSection(handler, ctx, component, data);
        return ctx.tooDeep_ ? Stop : Skip;
    }
    case Tag::InvertedSectionBegin: {
        const Data* data = ctx.get(tag.name);
        if (data != nullptr && data->getType() != Data::False &&
            !(data->getType() == Data::List && data->getList().empty())) {
            return Skip;
        }
        if (!enterNesting(ctx, "Sections nested too deeply at ", component.position)) {
            return Stop;
        }
        detail::NestingGuard<std::size_t> guard{ctx.nesting_};
        renderSection(handler, ctx, component, data);
        return ctx.tooDeep_ ? Stop : Skip;
    }
    case Tag::Partial:
        return renderPartial(handler, ctx, component);
    case Tag::SetDelimiter:
        if (tag.delimiterSet) {
            ctx.delimiterSet = *tag.delimiterSet;
        }
        return Continue;
    default:
        return Continue;
    }
}

namespace detail {

// Pops what a section pushed, also when a callback throws.
template <typename ContextType>
struct PopGuard {
    ContextType& ctx;
    ~PopGuard() { ctx.pop(); }
};

} // namespace detail

template <typename StringType>
void Mustache<StringType>::renderSection(const RenderHandler& handler, Context& ctx, Component& section,
                                         const Data* data) {
    const RenderState state{&handler, &ctx};
    const WalkCallback callback = renderCallback(state);
    if (data == nullptr) {
        walkChildren(callback, section);
        return;
    }
    if (data->getType() == Data::List && !data->getList().empty()) {
        for (const Data& element : data->getList()) {
            if (ctx.tooDeep_) {
                return;
            }
            ctx.push(&element);
            detail::PopGuard<Context> guard{ctx};
            walkChildren(callback, section);
        }
        return;
    }
    ctx.push(data);
    detail::PopGuard<Context> guard{ctx};
    walkChildren(callback, section);
}

template <typename StringType>
typename Mustache<StringType>::WalkControl Mustache<StringType>::renderPartial(const RenderHandler& handler,
                                                                                Context& ctx, Component& component) {
    const Data* partial = nullptr;
    for (const Data* item : ctx.items) {
        if (item->getType() == Data::Object) {
            partial = item->get(component.tag.name);
            if (partial != nullptr) {
                break;
            }
        }
    }
    if (partial == nullptr || partial->getType() != Data::Partial) {
        return Continue;
    }
    if (!enterNesting(ctx, "Partials nested too deeply at ", component.position)) {
        return Stop;
    }
    detail::NestingGuard<std::size_t> guard{ctx.nesting_};
    // A copy, so that a function with state of its own starts from the stored
    // state at every rendering.
    const typename Data::PartialType function = partial->getPartial();
    Mustache local(function());
    if (local.errorMessage_.empty()) {
        local.render(handler, ctx);
    }
    if (!local.errorMessage_.empty()) {
        errorMessage_ = std::move(local.errorMessage_);
        return Stop;
    }
    return Continue;
}

template <typename StringType>
bool Mustache<StringType>::renderLambda(const RenderHandler& handler, const Data* data, Context& ctx, bool escaped,
                                        const StringType& lambdaInput, bool parseWithSameContext) {
    const Data result = data->getLambda()(lambdaInput);
    if (result.getType() != Data::String) {
        return true;
    }
    Mustache local;
    if (parseWithSameContext) {
        local.parse(result.getString(), ctx);
    } else {
        Context fresh;
        local.parse(result.getString(), fresh);
    }
    if (!local.errorMessage_.empty()) {
        errorMessage_ = std::move(local.errorMessage_);
        return false;
    }
    const StringType text = local.render(ctx);
    if (!local.errorMessage_.empty()) {
        errorMessage_ = std::move(local.errorMessage_);
        return false;
    }
    if (escaped) {
        handler(escape(text));
    } else {
        handler(text);
    }
    return true;
}

extern template std::string trim<std::string>(const std::string&);
extern template std::string escape<std::string>(const std::string&);
extern template class Mustache<std::string>;
extern template std::ostream& Mustache<std::string>::render<std::ostream>(const ::Mustache::Data<std::string>&,
                                                                                     std::ostream&);
extern template std::ostringstream& Mustache<std::string>::render<std::ostringstream>(
    const ::Mustache::Data<std::string>&, std::ostringstream&);
extern template std::stringstream& Mustache<std::string>::render<std::stringstream>(
    const ::Mustache::Data<std::string>&, std::stringstream&);

} // namespace Mustache

#endif
