#ifndef QORVMUSTACHE_ENGINE_HPP
#define QORVMUSTACHE_ENGINE_HPP

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
template <typename StringType> QORV_EXPORT StringType trim(const StringType& input);

/// `input` with `&`, `<`, `>`, `"` and `'` replaced by `&amp;`, `&lt;`,
/// `&gt;`, `&quot;` and `&apos;`. Every other byte is copied unchanged.
template <typename StringType> QORV_EXPORT StringType escape(const StringType& input);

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
template <typename StringType> class Mustache {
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
        QORV_EXPORT bool isDefault() const {
            return begin.size() == 2 && end.size() == 2 && begin[0] == '{' && begin[1] == '{' && end[0] == '}' &&
                   end[1] == '}';
        }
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
    template <typename StreamType> QORV_EXPORT StreamType& render(const Data& data, StreamType& stream);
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
    // What one render hands down: the output function, the Context, and a
    // buffer that escaped values are written into before they are handed to
    // the output function, reused so that escaping allocates only when a
    // value is longer than every one before it.
    struct RenderState {
        const RenderHandler* handler;
        Context* ctx;
        StringType* scratch;
    };
    // One open section while parsing: its node, the offset where its body
    // starts, and its children, gathered here and moved into a vector of the
    // exact size when the section closes. A level keeps its buffer for the
    // next section at the same depth.
    struct OpenSection {
        Component* node = nullptr;
        SizeType bodyStart = 0;
        std::vector<Component> children;
    };
    // One run of the parser over `input`. Not exact: closing nodes are left
    // out as the section check would remove them, and anything that would
    // make the check or the scan fail only returns false, leaving errorMessage
    // alone. Exact: the parser as documented, closing nodes and section check
    // included; false after an error.
    bool scan(const StringType& input, Context& ctx, bool exact);
    // Sets the section text of a section whose closing tag starts at
    // `bodyEnd` and moves its gathered children into its node.
    static void closeSection(const StringType& input, OpenSection& level, SizeType bodyEnd);
    // The parser's final check: every section must end with its own closing
    // tag. The same pre-order walk as walkChildren with that callback.
    bool checkSections(Component& component);
    // Moves the gathered children of the sections still open into the tree.
    static void attachOpen(std::vector<OpenSection>& open, std::size_t depth);
    // The render walk: walkChildren and walkComponent with renderComponent as
    // the callback, called directly.
    void renderChildren(const RenderState& state, Component& component);
    WalkControl walkRendered(const RenderState& state, Component& component);
    WalkControl renderNode(const RenderState& state, Component& component);
    void renderSectionWith(const RenderState& state, Component& section, const Data* data);
    bool renderLambdaWith(const RenderState& state, const Data* data, bool escaped, const StringType& lambdaInput,
                          bool parseWithSameContext);
    // Hands `text` to the output function, escaped when `escaped` is true.
    static void emit(const RenderState& state, const StringType& text, bool escaped);
    // Output functions of the collecting render forms. Named types rather
    // than lambdas keep their std::function machinery out of the exports.
    struct StringSink {
        StringType* out;
        void operator()(const StringType& piece) const { out->append(piece); }
    };
    template <typename StreamType> struct StreamSink {
        StreamType* stream;
        void operator()(const StringType& piece) const { *stream << piece; }
    };
    WalkControl renderPartialWith(const RenderState& state, Component& component);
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

// Finds the `count` bytes at `needle` in `haystack` from `from`. Short
// needles (the delimiters nearly always are) look for their first byte with
// the library's memchr and compare the rest where it occurs; long ones
// (set-delimiter tags allow any length) go through Boyer-Moore, whose
// first-match search stays linear where a naive search degrades to length
// times length.
template <typename StringType>
typename StringType::size_type find(const StringType& haystack, const typename StringType::value_type* needle,
                                    typename StringType::size_type count, typename StringType::size_type from) {
    using Traits = typename StringType::traits_type;
    using SizeType = typename StringType::size_type;
    const SizeType size = haystack.size();
    if (count == 0 || from >= size) {
        return haystack.find(needle, from, count);
    }
    if (count > size - from) {
        return StringType::npos;
    }
    const auto* data = haystack.data();
    if (count <= 8) {
        const auto* at = data + from;
        const auto* last = data + (size - count); // the last place a match can start
        const auto first = needle[0];
        while (at <= last) {
            at = Traits::find(at, static_cast<std::size_t>(last - at) + 1, first);
            if (at == nullptr) {
                return StringType::npos;
            }
            SizeType k = 1;
            while (k < count && Traits::eq(at[k], needle[k])) {
                ++k;
            }
            if (k == count) {
                return static_cast<SizeType>(at - data);
            }
            ++at;
        }
        return StringType::npos;
    }
    const auto* found =
        std::search(data + from, data + size,
                    std::boyer_moore_searcher<const typename StringType::value_type*>(needle, needle + count));
    return found == data + size ? StringType::npos : static_cast<SizeType>(found - data);
}

template <typename StringType>
typename StringType::size_type find(const StringType& haystack, const StringType& needle,
                                    typename StringType::size_type from) {
    return find(haystack, needle.data(), needle.size(), from);
}

// What escaping makes of each byte value: the byte itself, or for the five
// bytes that it replaces their entity; `bytes` is padded to eight so that a
// writer can copy a whole entry at once.
struct EscapeEntry {
    char bytes[8];
    unsigned char size;
};

struct EscapeTable {
    EscapeEntry entry[256];
};

constexpr void setEscape(EscapeTable& table, char c, const char* text) {
    EscapeEntry& e = table.entry[static_cast<unsigned char>(c)];
    e.size = 0;
    for (; text[e.size] != '\0'; ++e.size) {
        e.bytes[e.size] = text[e.size];
    }
}

constexpr EscapeTable makeEscapeTable() {
    EscapeTable table{};
    for (unsigned b = 0; b < 256; ++b) {
        table.entry[b].bytes[0] = static_cast<char>(b);
        table.entry[b].size = 1;
    }
    setEscape(table, '&', "&amp;");
    setEscape(table, '<', "&lt;");
    setEscape(table, '>', "&gt;");
    setEscape(table, '"', "&quot;");
    setEscape(table, '\'', "&apos;");
    return table;
}

// A constant: the renderer keeps no state of its own.
inline constexpr EscapeTable escapeTable = makeEscapeTable();

// Number of bytes that escaping adds to the `size` bytes at `input`.
template <typename Char> std::size_t escapeGrowth(const Char* input, std::size_t size) {
    static_assert(sizeof(Char) == 1, "escaping works on byte strings");
    std::size_t length = 0;
    for (std::size_t i = 0; i < size; ++i) {
        length += escapeTable.entry[static_cast<unsigned char>(input[i])].size;
    }
    return length - size;
}

// Writes the escaped form of [from, end) at `to` and returns where it ends.
// Every byte's entry is copied whole and the write position moves on by its
// length, with no branch on the byte's value; `to` needs room for the result
// plus the padding of one entry.
template <typename Char> Char* copyEscaped(const Char* from, const Char* end, Char* to) {
    for (; from != end; ++from) {
        const EscapeEntry& e = escapeTable.entry[static_cast<unsigned char>(*from)];
        std::memcpy(to, e.bytes, sizeof e.bytes);
        to += e.size;
    }
    return to;
}

// Makes `out` the escaped form of `input`, which grows by `growth` bytes.
template <typename StringType> void assignEscaped(StringType& out, const StringType& input, std::size_t growth) {
    const std::size_t length = input.size() + growth;
    out.resize(length + sizeof(EscapeEntry::bytes) - 1);
    copyEscaped(input.data(), input.data() + input.size(), &out[0]);
    out.resize(length);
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

// Makes `out` the escaped form of `input` in one pass, in room for the
// longest possible result, and returns true; returns false, leaving `out`
// alone, when no byte of `input` is replaced. `out` keeps its buffer when
// that is large enough.
template <typename StringType> bool writeEscaped(StringType& out, const StringType& input) {
    const auto* from = input.data();
    const auto* const end = from + input.size();
    while (from != end && escapeTable.entry[static_cast<unsigned char>(*from)].size == 1) {
        ++from;
    }
    if (from == end) {
        return false; // nothing to replace: `out` is not touched
    }
    const auto plain = static_cast<std::size_t>(from - input.data());
    const std::size_t longest = plain + static_cast<std::size_t>(end - from) * 6 + sizeof(EscapeEntry::bytes);
    if (out.size() < longest) {
        // A first buffer that most values fit in, rather than one per size.
        out.reserve(longest < 256 ? 256 : longest);
        out.resize(longest);
    }
    auto* const start = &out[0];
    StringType::traits_type::copy(start, input.data(), plain);
    auto* const to = copyEscaped(from, end, start + plain);
    out.resize(static_cast<std::size_t>(to - start));
    return true;
}

template <typename StringType> StringType decimal(std::size_t value) {
    const std::string digits = std::to_string(value);
    return StringType(digits.begin(), digits.end());
}

} // namespace detail

template <typename StringType> StringType trim(const StringType& input) {
    return detail::trimmed(input, 0, input.size());
}

template <typename StringType> StringType escape(const StringType& input) {
    StringType out;
    detail::assignEscaped(out, input, detail::escapeGrowth(input.data(), input.size()));
    return out;
}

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
    SizeType firstDot = 0;
    while (firstDot < length && name[firstDot] != '.') {
        ++firstDot;
    }
    if (firstDot >= length) {
        const StringType* key = &name;
        StringType shortened;
        if (length != name.size()) {
            shortened.assign(name, 0, length);
            key = &shortened;
        }
        for (const Data* item : items) {
            if (item->getType() != Data::Object) {
                continue;
            }
            if (const Data* found = item->get(*key)) {
                return found;
            }
        }
        return nullptr;
    }
    // The first part is looked up on every value of the stack; the rest only
    // below a value that has it.
    const StringType head(name, 0, firstDot);
    StringType part;
    for (const Data* item : items) {
        if (item->getType() != Data::Object) {
            continue;
        }
        const Data* current = item->get(head);
        SizeType partStart = firstDot + 1;
        while (current != nullptr && partStart <= length) {
            SizeType partEnd = name.find('.', partStart);
            if (partEnd > length) {
                partEnd = length;
            }
            part.assign(name, partStart, partEnd - partStart);
            current = current->get(part);
            partStart = partEnd + 1;
        }
        if (current != nullptr) {
            return current;
        }
    }
    return nullptr;
}

template <typename StringType> StringType Mustache<StringType>::render(const Data& data) {
    StringType out;
    Context ctx;
    ctx.items.reserve(8);
    ctx.push(&data);
    render(StringSink{&out}, ctx);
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
    if (ctx.nesting_ == 0) {
        ctx.tooDeep_ = false; // a new render with a Context used before
    }
    StringType scratch;
    const RenderState state{&handler, &ctx, &scratch};
    renderChildren(state, rootComponent_);
}

template <typename StringType> StringType Mustache<StringType>::render(Context& ctx) {
    StringType out;
    render(StringSink{&out}, ctx);
    return out;
}

template <typename StringType>
void Mustache<StringType>::renderChildren(const RenderState& state, Component& component) {
    for (Component& child : component.children) {
        // Text nodes, the most common, without the dispatch of renderNode.
        if (child.tag.type == Tag::None && child.children.empty()) {
            (*state.handler)(child.text);
            continue;
        }
        if (walkRendered(state, child) != Continue) {
            return;
        }
    }
}

template <typename StringType>
typename Mustache<StringType>::WalkControl Mustache<StringType>::walkRendered(const RenderState& state,
                                                                              Component& component) {
    const WalkControl control = renderNode(state, component);
    if (control == Stop) {
        return Stop;
    }
    if (control == Skip) {
        return Continue;
    }
    for (Component& child : component.children) {
        if (walkRendered(state, child) == Stop) {
            return Stop;
        }
    }
    return Continue;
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
template <typename Counter> struct NestingGuard {
    Counter& counter;
    ~NestingGuard() { --counter; }
};

} // namespace detail

template <typename StringType>
void Mustache<StringType>::emit(const RenderState& state, const StringType& text, bool escaped) {
    if (!escaped || !detail::writeEscaped(*state.scratch, text)) {
        (*state.handler)(text);
        return;
    }
    (*state.handler)(*state.scratch);
}

template <typename StringType>
typename Mustache<StringType>::WalkControl Mustache<StringType>::renderComponent(const RenderHandler& handler,
                                                                                 Context& ctx, Component& component) {
    StringType scratch;
    const RenderState state{&handler, &ctx, &scratch};
    return renderNode(state, component);
}

template <typename StringType>
typename Mustache<StringType>::WalkControl Mustache<StringType>::renderNode(const RenderState& state,
                                                                            Component& component) {
    Context& ctx = *state.ctx;
    const Tag& tag = component.tag;
    switch (tag.type) {
    case Tag::None: (*state.handler)(component.text); return Continue;
    case Tag::Variable:
    case Tag::UnescapedVariable: {
        const Data* data = ctx.get(tag.name);
        if (data == nullptr) {
            return Continue;
        }
        if (data->getType() == Data::String) {
            emit(state, data->getString(), tag.type == Tag::Variable);
        } else if (data->getType() == Data::Lambda) {
            if (!enterNesting(ctx, "Lambdas nested too deeply at ", component.position)) {
                return Stop;
            }
            detail::NestingGuard<std::size_t> guard{ctx.nesting_};
            return renderLambdaWith(state, data, tag.type == Tag::Variable, StringType(), false) ? Continue : Stop;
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
            return renderLambdaWith(state, data, false, tag.sectionText ? *tag.sectionText : noText, true) ? Skip
                                                                                                           : Stop;
        }
        if (!enterNesting(ctx, "Sections nested too deeply at ", component.position)) {
            return Stop;
        }
        detail::NestingGuard<std::size_t> guard{ctx.nesting_};
        renderSectionWith(state, component, data);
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
        renderSectionWith(state, component, data);
        return ctx.tooDeep_ ? Stop : Skip;
    }
    case Tag::Partial: return renderPartialWith(state, component);
    case Tag::SetDelimiter:
        if (tag.delimiterSet) {
            ctx.delimiterSet = *tag.delimiterSet;
        }
        return Continue;
    default: return Continue;
    }
}

namespace detail {

// Pops what a section pushed, also when a callback throws.
template <typename ContextType> struct PopGuard {
    ContextType& ctx;
    ~PopGuard() { ctx.pop(); }
};

} // namespace detail

template <typename StringType>
void Mustache<StringType>::renderSection(const RenderHandler& handler, Context& ctx, Component& section,
                                         const Data* data) {
    StringType scratch;
    const RenderState state{&handler, &ctx, &scratch};
    renderSectionWith(state, section, data);
}

template <typename StringType>
void Mustache<StringType>::renderSectionWith(const RenderState& state, Component& section, const Data* data) {
    Context& ctx = *state.ctx;
    if (data == nullptr) {
        renderChildren(state, section);
        return;
    }
    if (data->getType() == Data::List && !data->getList().empty()) {
        for (const Data& element : data->getList()) {
            if (ctx.tooDeep_) {
                return;
            }
            ctx.push(&element);
            detail::PopGuard<Context> guard{ctx};
            renderChildren(state, section);
        }
        return;
    }
    ctx.push(data);
    detail::PopGuard<Context> guard{ctx};
    renderChildren(state, section);
}

template <typename StringType>
typename Mustache<StringType>::WalkControl Mustache<StringType>::renderPartialWith(const RenderState& state,
                                                                                   Component& component) {
    Context& ctx = *state.ctx;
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
        // What local.render(handler, ctx) does inside a render (the nesting
        // count is above zero here), with the same scratch buffer.
        local.renderChildren(state, local.rootComponent_);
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
    StringType scratch;
    const RenderState state{&handler, &ctx, &scratch};
    return renderLambdaWith(state, data, escaped, lambdaInput, parseWithSameContext);
}

template <typename StringType>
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
    const StringType text = local.render(ctx);
    if (!local.errorMessage_.empty()) {
        errorMessage_ = std::move(local.errorMessage_);
        return false;
    }
    emit(state, text, escaped);
    return true;
}

extern template std::string trim<std::string>(const std::string&);
extern template std::string escape<std::string>(const std::string&);
extern template class Mustache<std::string>;
extern template std::ostream& Mustache<std::string>::render<std::ostream>(const ::Mustache::Data<std::string>&,
                                                                          std::ostream&);
extern template std::ostringstream&
Mustache<std::string>::render<std::ostringstream>(const ::Mustache::Data<std::string>&, std::ostringstream&);
extern template std::stringstream&
Mustache<std::string>::render<std::stringstream>(const ::Mustache::Data<std::string>&, std::stringstream&);

} // namespace Mustache

#endif
