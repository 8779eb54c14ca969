// SPDX-License-Identifier: MIT
// The engine's parser and renderer against a direct transcription of the
// parsing rules, on many random texts built from the pieces that matter:
// delimiters, kind characters, names, blanks and line breaks.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qorvmustache/engine.hpp"
#include "reference_parser.hpp"
#include "support/tree_dump.hpp"
#include "support/values.hpp"

namespace {

using Engine = Mustache::Mustache<std::string>;
using Component = Engine::Component;
using namespace qorvtest;

// Compares the engine with plain models on random templates. This generator joins 0 to 24
// fragments, so tags come out whole, cut short, nested or under changed delimiters. The reference
// parser gives the expected error, tree and final delimiters for each text, and the engine must
// agree on valid and invalid texts alike. The renderer test then walks the reference tree with a
// stack of values and compares the output. The seeds are fixed, so a failure comes back on the
// next run with the same standard library.
std::string randomText(std::mt19937& random) {
    static const std::vector<std::string> pieces = {
        "{{",          "}}",     "{{{",    "}}}",         "{",         "}",      "#",        "^",
        "/",           "!",      ">",      "&",           "=",         "a",      "b",        "s",
        "l",           ".",      " ",      "  ",          "\t",        "\n",     "\r\n",     "x",
        "{{#s}}",      "{{/s}}", "{{#l}}", "{{/l}}",      "{{^a}}",    "{{/a}}", "{{a}}",    "{{{a}}}",
        "{{=<% %>=}}", "<%",     "%>",     "<%={{ }}=%>", "{{=| |=}}", "|",      "{{> p }}", "{{! c }}",
        "{{=[ ] ]=}}", "]",      "[",      "{{= a =}}",   "{{=a  b=}}"};
    std::uniform_int_distribution<std::size_t> count(0, 24);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string text;
    for (std::size_t n = count(random); n > 0; --n) {
        text += pieces[pick(random)];
    }
    return text;
}

TEST(Differential, ParserMatchesDirectRules) {
    std::mt19937 random(20261222);
    std::size_t valid = 0;
    for (int i = 0; i < 40000; ++i) {
        const std::string text = randomText(random);
        // Parsing changes the delimiters in the context it is given, so each parser gets its own.
        // With a shared one the engine would start from the delimiters that the reference ended
        // with.
        Engine::Context expectedCtx;
        Component expectedRoot;
        const std::string expectedError = reference::parse(text, expectedCtx, expectedRoot);

        Engine engine;
        Engine::Context ctx;
        engine.parse(text, ctx);
        ASSERT_EQ(engine.errorMessage(), expectedError) << text;
        // The trees are compared for texts with errors too, so what a failed parse leaves behind
        // must also agree.
        ASSERT_EQ(dumpTree(engine), dumpTree(expectedRoot)) << text;
        ASSERT_EQ(ctx.delimiterSet.begin, expectedCtx.delimiterSet.begin) << text;
        ASSERT_EQ(ctx.delimiterSet.end, expectedCtx.delimiterSet.end) << text;
        valid += expectedError.empty() ? 1 : 0;
    }
    // Both kinds of text must be well represented for the comparison to mean much.
    EXPECT_GT(valid, 4000u);
    // With the check above, more than a tenth and less than nine tenths of the 40000 texts must be
    // valid.
    EXPECT_LT(valid, 36000u);
}

TEST(Differential, ParserWithCallersDelimiters) {
    std::mt19937 random(7);
    for (int i = 0; i < 10000; ++i) {
        const std::string text = randomText(random);
        Engine::Context expectedCtx;
        // Double braces are plain text here until a tag such as <%={{ }}=%> switches to them.
        expectedCtx.delimiterSet.begin = "<%";
        expectedCtx.delimiterSet.end = "%>";
        Engine::Context ctx = expectedCtx;
        Component expectedRoot;
        const std::string expectedError = reference::parse(text, expectedCtx, expectedRoot);
        Engine engine;
        engine.parse(text, ctx);
        ASSERT_EQ(engine.errorMessage(), expectedError) << text;
        ASSERT_EQ(dumpTree(engine), dumpTree(expectedRoot)) << text;
        ASSERT_EQ(ctx.delimiterSet.begin + " " + ctx.delimiterSet.end,
                  expectedCtx.delimiterSet.begin + " " + expectedCtx.delimiterSet.end)
            << text;
    }
}

// Long texts, where the parser grows the root's list from the rate read so
// far, stores section bodies in several blocks and meets more distinct
// delimiter sets than it keeps for sharing: valid random texts that end with
// the default delimiters, joined and partly wrapped in sections, then the
// same with an unopened section at the end.
TEST(Differential, ParserOnLongTexts) {
    std::mt19937 random(4242);
    std::vector<std::string> units;
    while (units.size() < 3000) {
        const std::string text = randomText(random);
        Engine::Context ctx;
        Component root;
        // A unit that ended with other delimiters would change how the next one is read, and a
        // unit with an error would spoil the whole joined text.
        if (reference::parse(text, ctx, root).empty() && ctx.delimiterSet.isDefault()) {
            units.push_back(text);
        }
    }
    std::uniform_int_distribution<std::size_t> pick(0, units.size() - 1);
    std::uniform_int_distribution<int> wrap(0, 5);
    for (int round = 0; round < 6; ++round) {
        std::string text;
        // Rounds 0 to 2 stop at 20000 bytes or just above, rounds 3 to 5 at 70000.
        while (text.size() < (round < 3 ? 20000u : 70000u)) {
            const std::string& unit = units[pick(random)];
            // Line feeds keep the bytes of neighbours from forming tags.
            text += wrap(random) == 0 ? "{{#w}}\n" + unit + "\n{{/w}}\n" : unit + "\n";
        }
        for (const std::string& tail : {std::string(), std::string("{{/w}}")}) {
            const std::string input = text + tail;
            Engine::Context expectedCtx;
            Component expectedRoot;
            const std::string expectedError = reference::parse(input, expectedCtx, expectedRoot);
            // Checks the input itself: the joined units must be valid, and only the added {{/w}},
            // which closes nothing, may break them.
            ASSERT_EQ(expectedError.empty(), tail.empty());
            Engine engine;
            Engine::Context ctx;
            engine.parse(input, ctx);
            ASSERT_EQ(engine.errorMessage(), expectedError);
            ASSERT_EQ(dumpTree(engine), dumpTree(expectedRoot));
        }
    }
}

// Renders the reference tree the plain way: text, variables (escaped by the
// library's escape), sections, inverted sections, partials and delimiters.
void renderReference(const Component& parent, std::vector<const Data*>& stack, std::string& out, int depth);

// Resolves a name with the library's own context, so the model covers rendering but not lookup.
// The stack has its innermost value last and the context takes it first, hence the reverse walk.
const Data* lookup(const std::vector<const Data*>& stack, const std::string& name) {
    Engine::Context ctx;
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        ctx.items.push_back(*it);
    }
    return ctx.get(name);
}

bool renderReferenceNode(const Component& node, std::vector<const Data*>& stack, std::string& out, int depth) {
    const auto& tag = node.tag;
    switch (tag.type) {
    case Engine::Tag::None: out += node.text; return true;
    case Engine::Tag::Variable:
    case Engine::Tag::UnescapedVariable: {
        const Data* d = lookup(stack, tag.name);
        // A value of another kind, or a name that is not found, prints nothing and is no error.
        if (d != nullptr && d->getType() == Data::String) {
            out += tag.type == Engine::Tag::Variable ? Mustache::escape(d->getString()) : d->getString();
        }
        return true;
    }
    case Engine::Tag::SectionBegin:
    case Engine::Tag::InvertedSectionBegin: {
        const Data* d = lookup(stack, tag.name);
        // A missing name, False and an empty list skip a section. An empty string does not.
        const bool falsy =
            d == nullptr || d->getType() == Data::False || (d->getType() == Data::List && d->getList().empty());
        if (tag.type == Engine::Tag::InvertedSectionBegin) {
            if (falsy) {
                // A falsy value that exists becomes the innermost one for the body of the inverted
                // section; a missing name has nothing to push.
                if (d != nullptr) {
                    stack.push_back(d);
                }
                renderReference(node, stack, out, depth + 1);
                if (d != nullptr) {
                    stack.pop_back();
                }
            }
            return true;
        }
        if (falsy) {
            return true;
        }
        // d is not null here, since a missing name counts as falsy and has returned above.
        if (d->getType() == Data::List) {
            for (const Data& element : d->getList()) {
                // The element is pushed, not the list, so names in the body are looked up in the
                // element first and then further out.
                stack.push_back(&element);
                renderReference(node, stack, out, depth + 1);
                stack.pop_back();
            }
        } else {
            stack.push_back(d);
            renderReference(node, stack, out, depth + 1);
            stack.pop_back();
        }
        return true;
    }
    // Comments, delimiter changes and partials add nothing. Partials can be left out because the
    // data rendered below supplies no partial function.
    default: return true;
    }
}

void renderReference(const Component& parent, std::vector<const Data*>& stack, std::string& out, int depth) {
    for (const Component& child : parent.children) {
        renderReferenceNode(child, stack, out, depth);
    }
}

TEST(Differential, RendererMatchesDirectRules) {
    // Values for every name the texts use, of kinds that make sections repeat,
    // skip and push.
    const Data root = object({{"s", yes},
                              {"l", list({object({{"a", text("<in>")}}), text("e&"), yes})},
                              {"a", text("'a'")},
                              {"b", no},
                              {"x", text("\"x\"")}});
    std::mt19937 random(99);
    std::size_t rendered = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string text = randomText(random);
        Engine engine(text);
        // An invalid text has no output to compare. The count after the loop makes sure that
        // enough valid ones remain.
        if (!engine.isValid()) {
            continue;
        }
        Engine::Context ctx;
        Component expectedRoot;
        // The engine accepted the text, so an error here means that the two parsers disagree.
        ASSERT_EQ(reference::parse(text, ctx, expectedRoot), "");
        std::vector<const Data*> stack{&root};
        std::string expected;
        renderReference(expectedRoot, stack, expected, 0);
        ASSERT_EQ(engine.render(root), expected) << text;
        ++rendered;
    }
    EXPECT_GT(rendered, 2000u);
}

} // namespace
