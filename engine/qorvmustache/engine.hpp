// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_ENGINE_HPP
#define QORVMUSTACHE_ENGINE_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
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
        /// The raw body of a section, shared by copies of the node. The bodies
        /// of one parse share one owner: holding one keeps them all alive.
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
    // The one pre-order walk (impl/walk_inl.hpp) behind walkComponent, the
    // render and the parser's section check: `visit(node, depth)` answers as
    // a walk callback does.
    template <typename Visit> static WalkControl walkNode(Visit& visit, Component& component, int depth);
    // Walks each child of `parent` from depth 0; false when the walk stopped.
    template <typename Visit> static bool walkNodes(Visit& visit, Component& parent);

    // The parser (impl/parser_inl.hpp): scan() runs TagReader over the text
    // and hands each text and tag to a builder. TreeBuilder builds a valid
    // text's tree; a text it refuses is read again with ExactBuilder, which
    // finds the first error.
    struct TagToken;
    class TagReader;
    class TreeBuilder;
    class ExactBuilder;
    template <typename Builder> bool scan(const StringType& input, Context& ctx, Builder& builder);
    void setError(const char* what, SizeType position);
    void setError(const char* what, const StringType& name, SizeType position);

    // The renderer (impl/render_inl.hpp). What one render hands down: the
    // output function or the Output that gathers the pieces into a string,
    // the Context, a buffer that escaped values are written into before they
    // are handed to the output function, reused so that escaping allocates
    // only when a value is longer than every one before it, and the partial
    // texts parsed so far.
    struct PartialCache;
    class Output;
    struct RenderState {
        const RenderHandler* handler; // null when the pieces go to `out`
        Output* out;
        Context* ctx;
        StringType* scratch;
        PartialCache* partials;
    };
    class NestingLevel;
    class RenderScope;
    // Each in two forms: Watched false for a render without a watcher,
    // compiled as if watching did not exist, and true for a watched render,
    // whose state's PartialCache is a WatchCache (instantiated with the
    // diagnostics, in src/engine_watch.cpp).
    template <bool Watched> void renderChildren(const RenderState& state, Component& component);
    template <bool Watched> WalkControl renderNode(const RenderState& state, Component& component);
    template <bool Watched> WalkControl renderBody(const RenderState& state, Component& section, const Data* data);
    template <bool Watched> void renderSectionWith(const RenderState& state, Component& section, const Data* data);
    template <bool Watched> WalkControl renderPartialWith(const RenderState& state, Component& component);
    template <bool Watched>
    bool renderLambdaWith(const RenderState& state, const Data* data, bool escaped, const StringType& lambdaInput,
                          bool parseWithSameContext);
    using Char = typename StringType::value_type;
    // The member of `value` named by the `length` bytes at `name`, as
    // Data::get finds it (null for a value that is not an Object). Where the
    // member table needs the name as a string, it is `whole` when that is
    // given, else copied into `key`.
    static const Data* findMember(const Data& value, const Char* name, SizeType length, StringType* key,
                                  const StringType* whole = nullptr);
    // Renders into `out` directly, as render(ctx) does through a handler.
    void renderInto(StringType& out, Context& ctx);
    // Hands `text` to the output function, or appends it to the render's string.
    static void put(const RenderState& state, const StringType& text);
    // Hands `text` on, escaped when `escaped` is true.
    static void emit(const RenderState& state, const StringType& text, bool escaped);
    // The output function of the stream form. A named type rather than a
    // lambda keeps its std::function machinery out of the exports.
    template <typename StreamType> struct StreamSink {
        StreamType* stream;
        void operator()(const StringType& piece) const { *stream << piece; }
    };

    StringType errorMessage_;
    Component rootComponent_;
    bool parseFailed_ = false;

public:
    /// The text that a tag stands in, as a watched render tells it: the top
    /// text (then the render passes a null Source), or the text that a
    /// partial's function or a lambda returned for the tag `tag` of the text
    /// `parent`. Positions of tags are 0-based byte offsets in that text as
    /// returned; the engine indents nothing, so a loader that indents its
    /// partials maps them back to its file.
    struct Source {
        const Component* tag;   ///< the partial or lambda tag that brought the text in
        const Data* value;      ///< the Partial or Lambda value that returned it
        const StringType* text; ///< the text as returned
        const Source* parent;   ///< the text that `tag` stands in; null for the top text
    };

    /// What a watched render tells its watcher about one tag, at the moment
    /// the tag is rendered (once per element inside a list section). Every
    /// pointer is valid during the call only.
    struct WatchEvent {
        enum Kind : std::uint32_t {
            /// The tag's name resolved to nothing on the stack: a variable
            /// renders empty, a section nothing, an inverted section its
            /// body, a partial nothing. `value` is null.
            Missing = 0,
            /// A partial tag whose name the nearest object holding it maps to
            /// `value`, which is not a Partial: the tag renders nothing.
            Hidden = 1,
            /// A partial tag whose Partial (`value`) has just returned `text`,
            /// before that text is parsed and rendered in place of the tag.
            Loaded = 2,
        };
        Kind kind;
        /// The tag; its `tag.type` is the kind of tag (Variable,
        /// UnescapedVariable, SectionBegin, InvertedSectionBegin or Partial),
        /// its `tag.name` the name and its `position` its byte offset.
        const Component* tag;
        /// The text the tag stands in; null for the top text.
        const Source* source;
        /// For Hidden, the value that hides the partial; for Loaded, the
        /// Partial; null for Missing.
        const Data* value;
        /// For Loaded, the partial's text; null otherwise.
        const StringType* text;
        /// The render's Context: `items` is the stack of values in scope,
        /// innermost first, against which the name was looked up.
        const Context* context;
    };

    /// Receives the events of a watched render.
    using Watcher = std::function<void(const WatchEvent&)>;

    /// Renders against `data` into a string, as render(data) does, and tells
    /// `watcher` of every tag whose name resolves to nothing, of every partial
    /// tag hidden by a value that is not a partial, and of every partial text
    /// loaded (see WatchEvent), in render order. The output is the same as
    /// without a watcher; an empty watcher watches nothing. A render without
    /// a watcher pays nothing for this. These functions and
    /// unmatchedClosingTag() are defined in the library, for std::string
    /// (qorvmustache/impl/watch_inl.hpp holds their definitions).
    QORV_EXPORT QORV_COLD StringType renderWatched(const Data& data, const Watcher& watcher);
    /// Renders with `ctx`, handing each piece to `handler`, as render(handler,
    /// ctx) does, and tells `watcher` as above.
    QORV_EXPORT QORV_COLD void renderWatched(const RenderHandler& handler, Context& ctx, const Watcher& watcher);

    /// After a parse that failed: the first closing tag of the tree that was
    /// read (in document order of the sections) that closed a section of
    /// another name, as the {{/b}} of "{{#a}}x{{/b}}", which leaves a
    /// unclosed; its `position` is the offset of its opening delimiter and
    /// its `tag.name` the name written. Null when the parse succeeded or no
    /// closing tag closed a section of another name.
    QORV_EXPORT QORV_COLD const Component* unmatchedClosingTag() const;

private:
    // Renders the root's children, handing the pieces to `handler` or, when
    // it is null, appending them to `out`, watched by `watcher` in the text
    // `source` (null: the top text). Defined with the diagnostics
    // (impl/watch_inl.hpp), away from the renderer.
    QORV_COLD void renderRootWatched(const RenderHandler* handler, StringType* out, Context& ctx,
                                     const Watcher& watcher, const Source* source);
    // Renders the children of `root`, the tree of the text that `value`
    // returned for the partial tag `tag`, watched in that text.
    QORV_COLD void renderSourceWatched(const RenderState& state, Component& root, const Component& tag,
                                       const Data& value, const StringType& text);
    // Renders this engine object, made from the text `returned` of the
    // lambda `lambda`, with `ctx` into a string, watched as the render of
    // `outer` is, in that text.
    QORV_COLD StringType renderLambdaTextWatched(Context& ctx, const RenderState& outer, const Data* lambda,
                                                 const StringType& returned);
    // What a watched render keeps beside the partial texts.
    struct WatchCache;
    static WatchCache& watching(const RenderState& state);
    // Tells the watcher of `state` about `tag`; out of line, since only
    // watched renders call it.
    QORV_COLD static void tell(const RenderState& state, typename WatchEvent::Kind kind, const Component& tag,
                               const Data* value = nullptr, const StringType* text = nullptr);
};

} // namespace Mustache

#include "qorvmustache/impl/text_inl.hpp"
#include "qorvmustache/impl/walk_inl.hpp"
#include "qorvmustache/impl/parser_inl.hpp"
#include "qorvmustache/impl/render_inl.hpp"

namespace Mustache {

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
