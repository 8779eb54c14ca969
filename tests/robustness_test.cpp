// SPDX-License-Identifier: MIT
// Inputs that nest without bound must end in a template error, within the
// stack of a small device; callbacks that throw must leave everything intact.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qorvmustache/engine.hpp"
#include "support/stack_thread.hpp"
#include "support/values.hpp"

namespace {

using Engine = Mustache::Mustache<std::string>;
using namespace qorvtest;
constexpr std::size_t limit = Engine::maxNesting;

std::string repeat(const std::string& piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

std::string nestedSections(std::size_t depth, const std::string& inner = "x") {
    return repeat("{{#a}}", depth) + inner + repeat("{{/a}}", depth);
}

// What a worst case leaves: its output and the engine's message.
struct Outcome {
    std::string output;
    std::string error;
};

// A worst case at the limit of nesting: it builds its template and data,
// parses and renders them, all inside the thread it runs on.
struct DeepCase {
    const char* name;
    std::function<Outcome()> run;
    std::function<Outcome()> expected;
};

// Names the row where GoogleTest would print its bytes.
void PrintTo(const DeepCase& row, std::ostream* out) {
    *out << row.name;
}

Outcome renderText(const std::string& text, const Data& root) {
    Engine engine(text);
    if (!engine.isValid()) {
        return {"", engine.errorMessage()};
    }
    Outcome outcome;
    outcome.output = engine.render(root);
    outcome.error = engine.errorMessage();
    return outcome;
}

Data rootWithA() {
    return object({{"a", yes}});
}

// The partial p: "x" then itself.
Outcome selfPartial() {
    return renderText("{{>p}}", object({{"p", partial("x{{>p}}")}}));
}

// A lambda whose text names the lambda again, as a variable and as a section.
Outcome selfLambda() {
    return renderText("{{lam}}", object({{"lam", returns("y{{lam}}")}}));
}

Outcome selfSectionLambda() {
    const Data root =
        object({{"lam", lambda([](const std::string& body) { return Data("{{#lam}}" + body + "{{/lam}}"); })}});
    return renderText("{{#lam}}z{{/lam}}", root);
}

// Sections and partials taking turns: every partial opens a section that
// includes the partial again.
Outcome sectionsThroughPartials() {
    return renderText("{{>p}}", object({{"a", yes}, {"p", partial("{{#a}}-{{>p}}{{/a}}")}}));
}

// A recursive partial inside a section over a list of two: once the bound is
// hit the whole render ends, instead of descending again for every element
// (two to the power of half the limit times).
Outcome recursivePartialOverList() {
    return renderText("{{>p}}", object({{"l", list({yes, yes})}, {"p", partial("-{{#l}}{{>p}}{{/l}}")}}));
}

// A chain of partials as long as the limit whose last one holds as many nested
// sections as a text may: the parse of that text walks its whole tree at the
// deepest point of the render.
Outcome deepSectionsAtEndOfChain() {
    const std::size_t depth = limit;
    auto calls = std::make_shared<std::size_t>(0);
    Data root = rootWithA();
    root.set("p", Data(Data::PartialType(
                      [calls, depth] { return ++*calls < depth ? std::string("{{>p}}") : nestedSections(depth); })));
    return renderText("{{>p}}", root);
}

// The same with section lambdas: each returns a section over itself, the last
// one the nested sections, parsed with the render's context.
Outcome deepSectionsAtEndOfLambdas() {
    const std::size_t depth = limit;
    auto calls = std::make_shared<std::size_t>(0);
    Data root = rootWithA();
    root.set("lam", Data(Data::LambdaType([calls, depth](const std::string&) {
                 return Data(++*calls < depth ? std::string("{{#lam}}.{{/lam}}") : nestedSections(depth));
             })));
    return renderText("{{#lam}}.{{/lam}}", root);
}

std::string at(const char* what, std::size_t position) {
    return std::string(what) + " nested too deeply at " + std::to_string(position);
}

const DeepCase deepCases[] = {
    {"SectionsInOneText", [] { return renderText(nestedSections(limit), rootWithA()); },
     [] {
         return Outcome{"x", ""};
     }},
    {"SelfIncludingPartial", selfPartial,
     [] {
         return Outcome{repeat("x", limit), at("Partials", 1)};
     }},
    {"LambdaNamingItself", selfLambda,
     [] {
         return Outcome{"", at("Lambdas", 1)};
     }},
    {"SectionLambdaNamingItself", selfSectionLambda,
     [] {
         return Outcome{"", at("Lambdas", 0)};
     }},
    {"SectionsThroughPartials", sectionsThroughPartials,
     [] {
         // Levels alternate partial (odd), section (even); the first level
         // past the limit decides the message.
         const std::size_t next = limit + 1;
         const bool partial = next % 2 == 1;
         return Outcome{repeat("-", limit / 2), partial ? at("Partials", 7) : at("Sections", 0)};
     }},
    {"RecursivePartialOverList", recursivePartialOverList,
     [] {
         return Outcome{repeat("-", limit / 2), at("Partials", 7)};
     }},
    {"DeepSectionsAtEndOfPartialChain", deepSectionsAtEndOfChain,
     [] {
         return Outcome{"", at("Sections", 0)};
     }},
    {"DeepSectionsAtEndOfLambdaChain", deepSectionsAtEndOfLambdas,
     [] {
         return Outcome{"", at("Sections", 0)};
     }},
};

class DeepNesting : public testing::TestWithParam<DeepCase> {};

// Every worst case, at the limit, runs within the device's stack; the stack it
// takes is printed for the record and must leave a quarter of it free, so
// that other compilers and targets have room.
TEST_P(DeepNesting, EndsInErrorWithinSmallStack) {
    const DeepCase& c = GetParam();
    Outcome outcome;
    const std::size_t used = stacktest::runOnStack(stacktest::testStack, [&] { outcome = c.run(); });
    const Outcome expected = c.expected();
    EXPECT_EQ(outcome.output, expected.output);
    EXPECT_EQ(outcome.error, expected.error);
    std::printf("[ stack    ] %s: %zu bytes at nesting %zu, %zu per level\n", c.name, used, limit, used / limit);
    if (!stacktest::sanitized) {
        EXPECT_LT(used, stacktest::deviceStack / 4 * 3);
    }
}

INSTANTIATE_TEST_SUITE_P(WorstCases, DeepNesting, testing::ValuesIn(deepCases),
                         [](const testing::TestParamInfo<DeepCase>& info) { return info.param.name; });

TEST(DeepNesting, SectionsPastTheLimitFailAtTheFirstTooDeep) {
    for (const std::size_t depth : {limit + 1, std::size_t(100000)}) {
        Outcome outcome;
        stacktest::runOnStack(stacktest::testStack, [&] { outcome = renderText(nestedSections(depth), rootWithA()); });
        EXPECT_EQ(outcome.error, at("Sections", 6 * limit)) << depth;
        EXPECT_EQ(outcome.output, "");
    }
    // Inverted sections count the same.
    Engine inverted(repeat("{{^b}}", limit + 1) + repeat("{{/b}}", limit + 1));
    EXPECT_EQ(inverted.errorMessage(), at("Sections", 6 * limit));
}

// A tree 100 levels deep, rendered by a partial that includes itself for the
// children: legitimate recursion, which must render completely.
TEST(DeepNesting, RecursivePartialRendersDeepTree) {
    const std::size_t levels = 100;
    std::string rendered;
    std::string error;
    const std::size_t used = stacktest::runOnStack(stacktest::testStack, [&] {
        // The leaf has an empty list of children: without it, the lookup of
        // children would find its parent's again and recurse to the limit.
        Data node(Data::Object);
        node.set("name", Data(std::to_string(levels - 1)));
        node.set("children", Data(Data::List));
        for (std::size_t level = levels - 1; level-- > 0;) {
            Data children(Data::List);
            children.pushBack(node);
            Data parent(Data::Object);
            parent.set("name", Data(std::to_string(level)));
            parent.set("children", children);
            node = std::move(parent);
        }
        Data root(Data::Object);
        root.set("tree", node);
        root.set("node",
                 Data(Data::PartialType([] { return std::string("({{name}}{{#children}}{{>node}}{{/children}})"); })));
        Engine engine("{{#tree}}{{>node}}{{/tree}}");
        rendered = engine.render(root);
        error = engine.errorMessage();
    });
    std::string expected;
    for (std::size_t level = 0; level < levels; ++level) {
        expected += "(" + std::to_string(level);
    }
    expected += std::string(levels, ')');
    EXPECT_EQ(error, "");
    EXPECT_EQ(rendered, expected);
    std::printf("[ stack    ] tree of %zu levels: %zu bytes\n", levels, used);
}

// Values and parsed trees are copied and destroyed by recursion too: a value
// of 512 nested objects and lists (the deepest data that the front end
// converts), and a parsed tree at the limit.
TEST(DeepNesting, DeepTreesAreDestroyedWithinSmallStack) {
    const std::size_t used = stacktest::runOnStack(stacktest::testStack, [] {
        Data value(Data::Object);
        for (std::size_t i = 0; i < 256; ++i) {
            Data outer(Data::Object);
            Data list(Data::List);
            list.pushBack(value);
            outer.set("a", list);
            value = std::move(outer);
        }
        Data copy(value);
        Engine engine(nestedSections(limit));
        Engine copyOfEngine(engine);
    });
    std::printf("[ stack    ] 512 nested values and a tree of %zu sections: %zu bytes\n", limit, used);
}

// A callback that throws inside a list section and an object section.
struct ThrowCase {
    const char* name;
    const char* text;
};

// Names the row where GoogleTest would print its bytes.
void PrintTo(const ThrowCase& row, std::ostream* out) {
    *out << row.name;
}

const ThrowCase throwCases[] = {
    {"VariableLambda", "{{#l}}{{#o}}{{>p}}{{lam}}{{/o}}{{/l}}"},
    {"SectionLambda", "{{#l}}{{#o}}{{>p}}{{#lam}}b{{/lam}}{{/o}}{{/l}}"},
    {"PartialFunction", "{{#l}}{{#o}}{{>p}}{{>boom}}{{/o}}{{/l}}"},
    {"InsidePartial", "{{#l}}{{#o}}{{>q}}{{/o}}{{/l}}"},
};

class Throwing : public testing::TestWithParam<ThrowCase> {
protected:
    // lam and boom throw, and q includes boom, once `armed` is set.
    Data root() {
        auto armed = armed_;
        return object({
            {"l", list({object({{"n", text("1")}}), object({{"n", text("2")}})})},
            {"o", object({{"v", text("V")}})},
            {"p", partial("{{n}}{{v}}")},
            {"q", Data(Data::PartialType([armed] { return std::string(*armed ? "{{n}}{{>boom}}" : "{{n}}"); }))},
            {"lam", lambda([armed](const std::string&) -> Data {
                 if (*armed) {
                     throw std::runtime_error("from lambda");
                 }
                 return Data("L");
             })},
            {"boom", Data(Data::PartialType([armed]() -> std::string {
                 if (*armed) {
                     throw std::runtime_error("from partial");
                 }
                 return "B";
             }))},
        });
    }
    std::shared_ptr<bool> armed_ = std::make_shared<bool>(false);
};

TEST_P(Throwing, ExceptionReachesCallerAndLeavesEngineUsable) {
    const Data data = root();
    Engine engine(GetParam().text);
    ASSERT_TRUE(engine.isValid()) << engine.errorMessage();
    const std::string before = engine.render(data);

    *armed_ = true;
    Engine::Context ctx;
    const Data outer(Data::Object);
    ctx.push(&outer);
    ctx.push(&data);
    const std::vector<const Data*> items = ctx.items;
    std::string partialOutput;
    EXPECT_THROW(engine.render([&](const std::string& piece) { partialOutput += piece; }, ctx), std::runtime_error);
    EXPECT_EQ(ctx.items, items);
    EXPECT_EQ(engine.errorMessage(), "");

    *armed_ = false;
    EXPECT_EQ(engine.render(data), before);
    // The same Context still allows the full nesting: the throw gave back every
    // level it had entered.
    const Data selfRoot = object({{"p", partial("x{{>p}}")}});
    ctx.items = {&selfRoot};
    Engine self("{{>p}}");
    std::string out;
    self.render([&](const std::string& piece) { out += piece; }, ctx);
    EXPECT_EQ(out, repeat("x", limit));
}

INSTANTIATE_TEST_SUITE_P(Callbacks, Throwing, testing::ValuesIn(throwCases),
                         [](const testing::TestParamInfo<ThrowCase>& info) { return info.param.name; });

TEST(Throwing, OutputHandlerExceptionLeavesContextBalanced) {
    const Data data = object({{"l", list({text("a"), text("b")})}});
    Engine engine("{{#l}}{{#l}}[{{.}}]{{/l}}{{/l}}");
    Engine::Context ctx;
    ctx.push(&data);
    int pieces = 0;
    EXPECT_THROW(engine.render(
                     [&](const std::string&) {
                         if (++pieces == 3) {
                             throw std::length_error("full");
                         }
                     },
                     ctx),
                 std::length_error);
    ASSERT_EQ(ctx.items.size(), 1u);
    EXPECT_EQ(ctx.items.front(), &data);
    EXPECT_EQ(engine.render(data), "[a][b][a][b]");
}

} // namespace
