// SPDX-License-Identifier: MIT
#include <functional>
#include <initializer_list>
#include <sstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qorvmustache/engine.hpp"
#include "support/values.hpp"

namespace {

using Engine = Mustache::Mustache<std::string>;

using namespace qorvtest;

// An object with ten more members, k0 to k9 holding "0" to "9": more than
// are compared one by one.
Data wide(std::initializer_list<std::pair<std::string, Data>> members) {
    Data result = object(members);
    for (int i = 0; i < 10; ++i) {
        result.set("k" + std::to_string(i), Data(std::to_string(i)));
    }
    return result;
}

struct RenderCase {
    const char* name;
    std::string input;
    Data data;
    std::string output;
    std::string error;
};

// Names the row where GoogleTest would print its bytes.
void PrintTo(const RenderCase& row, std::ostream* out) {
    *out << row.name;
}

class Render : public testing::TestWithParam<RenderCase> {};

TEST_P(Render, RendersCase) {
    const RenderCase& c = GetParam();
    Engine engine(c.input);
    ASSERT_EQ(engine.errorMessage(), "");
    EXPECT_EQ(engine.render(c.data), c.output);
    EXPECT_EQ(engine.errorMessage(), c.error);
}

// Each row again through renderComponent, called by a caller's walk over the
// top-level nodes with its own output function and Context, as render does.
TEST_P(Render, RendersCaseNodeByNode) {
    const RenderCase& c = GetParam();
    Engine engine(c.input);
    ASSERT_EQ(engine.errorMessage(), "");
    Engine::Context ctx;
    ctx.push(&c.data);
    std::string out;
    const Engine::RenderHandler collect = [&out](const std::string& piece) { out += piece; };
    Engine::walkChildren([&](Engine::Component& node, int) { return engine.renderComponent(collect, ctx, node); },
                         engine.rootComponent());
    EXPECT_EQ(out, c.output);
    EXPECT_EQ(engine.errorMessage(), c.error);
    EXPECT_EQ(ctx.items.size(), 1u);
}

const Data nameAndLambdas = object({
    {"name", text("x & y")},
    {"lam", returns("<b>{{name}}</b>")},
    {"wrap", lambda([](const std::string& in) { return Data("<i>" + in + "</i>"); })},
    {"setter", returns("{{=[ ]=}}")},
    {"echo", lambda([](const std::string& in) { return Data(in); })},
    {"broken", returns("{{#x}}")},
    {"truth", lambda([](const std::string&) { return Data(Data::Type::True); })},
});

const RenderCase renderCases[] = {
    {"Text", "plain {text}\n", object({}), "plain {text}\n", ""},
    {"EscapesFiveCharacters", "{{v}}", object({{"v", text("&<>\"'x")}}), "&amp;&lt;&gt;&quot;&apos;x", ""},
    // Values longer than a word, with the replaced bytes past the first words.
    {"EscapesPastFirstWords", "{{a}}|{{b}}|{{c}}",
     object({{"a", text("abcdefgh12345678'")},
             {"b", text("abcdefghi\"jklmnopq>rs")},
             {"c", text("plain text, 24 bytes....")}}),
     "abcdefgh12345678&apos;|abcdefghi&quot;jklmnopq&gt;rs|plain text, 24 bytes....", ""},
    {"TripleUnescaped", "{{{v}}}", object({{"v", text("&<>\"'x")}}), "&<>\"'x", ""},
    {"AmpersandUnescaped", "{{&v}}", object({{"v", text("&<>\"'x")}}), "&<>\"'x", ""},
    {"ControlAndHighBytesUnchanged", "{{v}}", object({{"v", text("\x01\x7f\xc3\xa9")}}), "\x01\x7f\xc3\xa9", ""},
    {"VariableTrue", "[{{v}}]", object({{"v", yes}}), "[]", ""},
    {"VariableFalse", "[{{v}}]", object({{"v", no}}), "[]", ""},
    {"VariableList", "[{{v}}]", object({{"v", list({text("a")})}}), "[]", ""},
    {"VariableObject", "[{{v}}]", object({{"v", object({})}}), "[]", ""},
    {"VariablePartial", "[{{v}}]", object({{"v", partial("p")}}), "[]", ""},
    {"VariableMissing", "[{{v}}]", object({}), "[]", ""},
    {"ListSection", "{{#l}}[{{.}}]{{/l}}", object({{"l", list({text("x"), text("y")})}}), "[x][y]", ""},
    {"EmptyListSection", "{{#l}}[{{.}}]{{/l}}", object({{"l", list({})}}), "", ""},
    {"SectionEmptyString", "{{#s}}yes{{/s}}", object({{"s", text("")}}), "yes", ""},
    {"SectionTrue", "{{#s}}yes{{/s}}", object({{"s", yes}}), "yes", ""},
    {"SectionObject", "{{#s}}yes{{/s}}", object({{"s", object({})}}), "yes", ""},
    {"SectionPartial", "{{#s}}yes{{/s}}", object({{"s", partial("p")}}), "yes", ""},
    {"SectionFalse", "{{#s}}yes{{/s}}", object({{"s", no}}), "", ""},
    {"SectionMissing", "{{#s}}yes{{/s}}", object({}), "", ""},
    {"InvertedMissing", "{{^s}}no{{/s}}", object({}), "no", ""},
    {"InvertedFalse", "{{^s}}no{{/s}}", object({{"s", no}}), "no", ""},
    {"InvertedEmptyList", "{{^s}}no{{/s}}", object({{"s", list({})}}), "no", ""},
    {"InvertedEmptyString", "{{^s}}no{{/s}}", object({{"s", text("")}}), "", ""},
    {"InvertedTrue", "{{^s}}no{{/s}}", object({{"s", yes}}), "", ""},
    {"InvertedObject", "{{^s}}no{{/s}}", object({{"s", object({})}}), "", ""},
    {"InvertedFullList", "{{^s}}no{{/s}}", object({{"s", list({no})}}), "", ""},
    {"InvertedFalseIsTop", "{{^s}}[{{.}}]{{/s}}", object({{"s", no}}), "[]", ""},
    {"SectionStringIsTop", "{{#s}}[{{.}}]{{/s}}", object({{"s", text("v")}}), "[v]", ""},
    {"DotOverTrueOrObject", "{{#t}}[{{.}}]{{/t}}{{#o}}[{{.}}]{{/o}}", object({{"t", yes}, {"o", object({})}}), "[][]",
     ""},
    {"OuterValuesSearched", "{{#o}}{{n}}{{/o}}", object({{"o", object({})}, {"n", text("r")}}), "r", ""},
    {"ElementsThenOuter", "{{#l}}{{n}}{{/l}}",
     object({{"l", list({object({{"n", text("p")}}), object({})})}, {"n", text("q")}}), "pq", ""},
    {"NonObjectsPassedOver", "{{#l}}{{#s}}{{n}}{{/s}}{{/l}}",
     object({{"l", list({text("e")})}, {"s", yes}, {"n", text("found")}}), "found", ""},
    {"DottedName", "{{a.b.c}}", object({{"a", object({{"b", object({{"c", text("deep")}})}})}}), "deep", ""},
    {"DottedRetriedOnOuter", "{{#s}}{{a.b}}{{/s}}",
     object({{"a", object({{"b", text("outer")}})}, {"s", object({{"a", object({{"c", text("inner")}})}})}}), "outer",
     ""},
    {"DottedThroughNonObjectFails", "[{{a.b}}]", object({{"a", text("s")}}), "[]", ""},
    {"TrailingDotIgnored", "{{a.}}", object({{"a", text("v")}}), "v", ""},
    {"EmptyPartBetweenDots", "{{a..b}}", object({{"a", object({{"", object({{"b", text("v")}})}})}}), "v", ""},
    {"LeadingDotIsEmptyPart", "{{.a}}", object({{"", object({{"a", text("v")}})}}), "v", ""},
    {"EmptyName", "{{}}", object({{"", text("empty")}}), "empty", ""},
    {"WideObjects", "{{a.b}}|{{a.x}}|{{>p}}|{{k3}}|{{a..c}}|{{#a}}{{k9.}}{{/a}}",
     wide({{"a", wide({{"b", text("v")}, {"", wide({{"c", text("e")}})}})}, {"p", partial("P")}}), "v||P|3|e|9", ""},
    {"DotAtRootIsObject", "[{{.}}]", object({{"x", text("y")}}), "[]", ""},
    {"LiteralDottedKeyNotFound", "[{{a.b}}]", object({{"a.b", text("v")}}), "[]", ""},
    {"SectionValueLookedUpPerPass", "{{#l}}{{#f}}F{{/f}}{{/l}}",
     object({{"l", list({object({{"f", yes}}), object({{"f", no}}), object({})})}, {"f", yes}}), "FF", ""},
    {"CommentRendersNothing", "a{{! hidden }}b", object({}), "ab", ""},
    {"SetDelimiterInRender", "{{=<% %>=}}<%v%>{{v}}", object({{"v", text("1")}}), "1{{v}}", ""},
    {"StandaloneLinesKept", "a\n{{#s}}\nb\n{{/s}}\n", object({{"s", yes}}), "a\n\nb\n\n", ""},
    {"Partial", "[{{>p}}]", object({{"p", partial("{{v}}")}, {"v", text("<")}}), "[&lt;]", ""},
    {"PartialSeesStack", "{{#l}}{{>p}}{{/l}}", object({{"l", list({text("a"), text("b")})}, {"p", partial("({{.}})")}}),
     "(a)(b)", ""},
    {"PartialLiteralKey", "{{>a.b}}", object({{"a.b", partial("lit")}, {"a", object({{"b", partial("no")}})}}), "lit",
     ""},
    {"PartialInnermostHolderDecides", "{{#o}}[{{>p}}]{{/o}}",
     object({{"o", object({{"p", text("s")}})}, {"p", partial("P")}}), "[]", ""},
    {"PartialMissing", "[{{>p}}]", object({}), "[]", ""},
    {"PartialDefaultDelimiters", "{{=<% %>=}}<%>p%>", object({{"p", partial("{{v}}<%v%>")}, {"v", text("1")}}),
     "1<%v%>", ""},
    {"PartialDelimitersStay", "{{>p}}{{#echo}}[v]{{/echo}}|{{v}}",
     object({{"p", partial("{{=[ ]=}}")}, {"v", text("1")}, {"echo", lambda([](const std::string& in) {
                                                                 return Data(in);
                                                             })}}),
     "1|1", ""},
    {"FailingPartialStopsTopLevel", "a{{>p}}b{{v}}", object({{"p", partial("x{{#x}}")}, {"v", text("1")}}), "a",
     "Unclosed section \"x\" at 1"},
    {"FailingPartialInListEndsOnlyThatPass", "{{#l}}<{{.}}{{>p}}{{.}}>{{/l}}after",
     object({{"l", list({text("1"), text("2")})}, {"p", partial("{{#x}}")}}), "<1<2after",
     "Unclosed section \"x\" at 0"},
    {"PartialRenderFailureKeepsOutput", "{{>p}}b", object({{"p", partial("out{{>q}}more")}, {"q", partial("{{/z}}")}}),
     "out", "Unopened section \"z\" at 0"},
    {"LambdaVariableEscapedTwice", "{{lam}}", nameAndLambdas, "&lt;b&gt;x &amp;amp; y&lt;/b&gt;", ""},
    {"LambdaUnescaped", "{{{lam}}}", nameAndLambdas, "<b>x &amp; y</b>", ""},
    {"LambdaAmpersand", "{{&lam}}", nameAndLambdas, "<b>x &amp; y</b>", ""},
    {"SectionLambdaGetsRawText", "{{#wrap}}Hi {{name}}{{/wrap}}", nameAndLambdas, "<i>Hi x &amp; y</i>", ""},
    {"SectionLambdaUsesCurrentDelimiters", "{{=<% %>=}}<%#echo%><%name%>{{name}}<%/echo%>", nameAndLambdas,
     "x &amp; y{{name}}", ""},
    {"VariableLambdaUsesDefaultDelimiters", "{{=<% %>=}}<%&echo%>",
     object({{"echo", returns("{{v}}<%v%>")}, {"v", text("1")}}), "1<%v%>", ""},
    {"SectionLambdaDelimitersStay", "{{#setter}}{{/setter}}{{#echo}}[name]{{name}}{{/echo}}", nameAndLambdas,
     "x &amp; y{{name}}", ""},
    {"LambdaNotStringOutputsNothing", "a{{truth}}b{{#truth}}c{{/truth}}d", nameAndLambdas, "abd", ""},
    {"LambdaFailingTextStops", "a{{broken}}b", nameAndLambdas, "a", "Unclosed section \"x\" at 0"},
    {"SectionLambdaFailingTextStops", "a{{#l}}{{#broken}}{{/broken}}{{.}}{{/l}}b",
     object({{"l", list({text("1"), text("2")})}, {"broken", returns("{{#x}}")}}), "ab", "Unclosed section \"x\" at 0"},
    {"InvertedLambdaNotCalled", "{{^lam}}no{{/lam}}",
     object({{"lam", lambda([](const std::string&) -> Data { throw std::logic_error("called"); })}}), "", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, Render, testing::ValuesIn(renderCases),
                         [](const testing::TestParamInfo<RenderCase>& info) { return info.param.name; });

TEST(Renderer, AllFormsGiveTheSameText) {
    Engine engine("{{#l}}<{{.}}>{{/l}}{{v}}");
    const Data data = object({{"l", list({text("a"), text("b")})}, {"v", text("&")}});
    const std::string expected = "<a><b>&amp;";
    EXPECT_EQ(engine.render(data), expected);

    std::ostringstream stream;
    EXPECT_EQ(&engine.render(data, stream), &stream);
    EXPECT_EQ(stream.str(), expected);

    std::vector<std::string> pieces;
    Engine::Context ctx;
    ctx.push(&data);
    engine.render([&pieces](const std::string& piece) { pieces.push_back(piece); }, ctx);
    EXPECT_EQ(pieces, (std::vector<std::string>{"<", "a", ">", "<", "b", ">", "&amp;"}));
    ASSERT_EQ(ctx.items.size(), 1u);
    EXPECT_EQ(ctx.items[0], &data);
    EXPECT_EQ(engine.render(ctx), expected);
}

TEST(Renderer, ContextStackIsInnermostFirst) {
    Engine::Context ctx;
    const Data outer = object({{"n", text("outer")}});
    const Data inner = object({{"n", text("inner")}});
    EXPECT_EQ(ctx.get("."), nullptr);
    EXPECT_EQ(ctx.get("n"), nullptr);
    ctx.push(&outer);
    ctx.push(&inner);
    EXPECT_EQ(ctx.items.front(), &inner);
    EXPECT_EQ(ctx.get("."), &inner);
    EXPECT_EQ(ctx.get("n"), inner.get("n"));
    ctx.pop();
    EXPECT_EQ(ctx.get("n"), outer.get("n"));
}

TEST(Renderer, PartialFunctionCalledAtEveryRendering) {
    int calls = 0;
    const Data data = object({{"l", list({yes, yes, yes})},
                              {"p", Data(Data::PartialType([&calls] { return std::to_string(++calls); }))},
                              // A copy of the stored function is called each time.
                              {"q", Data(Data::PartialType([n = 0]() mutable { return std::to_string(++n); }))}});
    Engine engine("{{#l}}{{>p}}{{>q}}{{/l}}");
    EXPECT_EQ(engine.render(data), "112131");
    EXPECT_EQ(calls, 3);
}

TEST(Renderer, PartialUsedAgainRendersLikeANewOne) {
    // Each use reads its text with the default delimiters and leaves its own
    // to the rest of the render (a section lambda's text is read with them);
    // a failure in one use is that use's only.
    const Data bad = returns("{{#x}}");
    const Data data =
        object({{"l", list({object({{"v", text("1")}}), object({{"v", bad}}), object({{"v", text("3")}})})},
                {"p", partial("{{=<% %>=}}<%v%>;")},
                {"f", returns("(<%v%>)")}});
    Engine engine("{{#l}}{{>p}}{{#f}}{{/f}}{{/l}}");
    EXPECT_EQ(engine.render(data), "1;(1)3;(3)");
    EXPECT_EQ(engine.errorMessage(), "Unclosed section \"x\" at 0");

    // A failure deep in a partial that includes itself ends one pass at each
    // level on its way out, and the top-level walk.
    const Data leaf = object({{"c", list({})}, {"v", bad}});
    const Data middle = object({{"c", list({leaf})}, {"v", text("2")}});
    const Data tree = object({{"c", list({middle})}, {"v", text("1")}, {"p", partial("<{{#c}}{{>p}}{{/c}}{{v}}>")}});
    Engine nested("{{>p}}|after");
    EXPECT_EQ(nested.render(tree), "<<<2>1>");
    EXPECT_EQ(nested.errorMessage(), "Unclosed section \"x\" at 0");
}

TEST(Renderer, ManyLargePartialTextsAllRender) {
    // More distinct text than a render keeps parsed: the later ones are
    // parsed at each use, failures included.
    const std::string filler(std::size_t(1) << 20, 'a');
    int calls = 0;
    const Data data = object({{"l", list({yes, yes, yes, yes, yes, yes, yes})},
                              {"p", Data(Data::PartialType([&filler, &calls] {
                                   ++calls;
                                   return calls == 7 ? "{{#x}}" + filler : filler + std::to_string(calls);
                               }))}});
    Engine engine("{{#l}}{{>p}}|{{/l}}");
    std::string expected;
    for (int n = 1; n <= 6; ++n) {
        expected += filler + std::to_string(n) + "|";
    }
    EXPECT_EQ(engine.render(data), expected);
    EXPECT_EQ(engine.errorMessage(), "Unclosed section \"x\" at 0");
}

TEST(Renderer, LambdaCalledOncePerRendering) {
    std::vector<std::string> inputs;
    const Data data = object({{"l", list({yes, yes})}, {"f", lambda([&inputs](const std::string& in) {
                                                            inputs.push_back(in);
                                                            return Data(std::to_string(inputs.size()));
                                                        })}});
    Engine engine("{{#l}}{{f}}{{#f}}raw {{x}}{{/f}}{{/l}}");
    EXPECT_EQ(engine.render(data), "1234");
    EXPECT_EQ(inputs, (std::vector<std::string>{"", "raw {{x}}", "", "raw {{x}}"}));
}

TEST(Renderer, LastFailureStaysAndRenderNeverClears) {
    const Data data = object({{"a", partial("{{#a}}")}, {"b", partial("{{/b}}")}, {"l", list({yes})}});
    Engine engine("{{#l}}{{>a}}{{/l}}{{>b}}");
    EXPECT_EQ(engine.render(data), "");
    EXPECT_EQ(engine.errorMessage(), "Unopened section \"b\" at 0");
    Engine good("{{>a}}x");
    EXPECT_EQ(good.render(data), "");
    EXPECT_EQ(good.render(object({})), "x");
    EXPECT_EQ(good.errorMessage(), "Unclosed section \"a\" at 0");
}

TEST(Renderer, FailedParseRendersNothing) {
    Engine engine("text {{#a}}");
    ASSERT_NE(engine.errorMessage(), "");
    const Data data = object({{"a", yes}});
    EXPECT_EQ(engine.render(data), "");
    // Nor does the form with an output function call it.
    Engine::Context ctx;
    ctx.push(&data);
    std::vector<std::string> pieces;
    engine.render([&pieces](const std::string& piece) { pieces.push_back(piece); }, ctx);
    EXPECT_EQ(pieces, std::vector<std::string>());
}

TEST(Renderer, EmptyFunctionsThrow) {
    EXPECT_THROW(Engine("{{>p}}").render(object({{"p", Data(Data::Type::Partial)}})), std::bad_function_call);
    EXPECT_THROW(Engine("{{f}}").render(object({{"f", Data(Data::Type::Lambda)}})), std::bad_function_call);
}

TEST(Renderer, EscapeFunction) {
    EXPECT_EQ(Mustache::escape(std::string("a&b<c>d\"e'f")), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
    EXPECT_EQ(Mustache::escape(std::string("")), "");
    EXPECT_EQ(Mustache::escape(std::string("&&&&")), "&amp;&amp;&amp;&amp;");
}

TEST(Renderer, NestingLimitsAreErrors) {
    // A partial that includes itself.
    const Data self = object({{"p", partial("x{{>p}}")}});
    Engine engine("{{>p}}");
    const std::string out = engine.render(self);
    EXPECT_EQ(out, std::string(Engine::maxNesting, 'x'));
    EXPECT_EQ(engine.errorMessage(), "Partials nested too deeply at 1");

    // A lambda whose text names the lambda again.
    Data again = object({{"lam", returns("{{lam}}")}});
    Engine lambdaEngine("ab{{lam}}");
    EXPECT_EQ(lambdaEngine.render(again), "ab");
    EXPECT_EQ(lambdaEngine.errorMessage(), "Lambdas nested too deeply at 0");

    // Sections nested through a chain of partials.
    const Data chain = object({{"s", yes}, {"p", partial("{{#s}}{{>p}}{{/s}}")}});
    Engine chainEngine("{{>p}}");
    EXPECT_EQ(chainEngine.render(chain), "");
    // Partials and sections alternate, so the partial tag of the text is the one past the limit.
    static_assert(Engine::maxNesting % 2 == 0, "the expected message assumes an even limit");
    EXPECT_EQ(chainEngine.errorMessage(), "Partials nested too deeply at 6");
}

// The mark that ends a render at the nesting bound belongs to that render: a
// caller's Context used again renders lists and the full nesting once more.
TEST(Renderer, NestingBoundEndsOnlyItsOwnRender) {
    const Data data = object({{"p", partial("x{{>p}}")}, {"l", list({text("a"), text("b")})}});
    Engine::Context ctx;
    ctx.push(&data);
    std::string out;
    const auto collect = [&out](const std::string& piece) { out += piece; };
    Engine self("{{>p}}");
    self.render(collect, ctx);
    EXPECT_EQ(self.errorMessage(), "Partials nested too deeply at 1");
    ASSERT_EQ(ctx.items.size(), 1u);

    out.clear();
    Engine lists("{{#l}}[{{.}}]{{/l}}");
    lists.render(collect, ctx);
    EXPECT_EQ(out, "[a][b]");
    EXPECT_EQ(lists.errorMessage(), "");
    out.clear();
    self.render(collect, ctx);
    EXPECT_EQ(out, std::string(Engine::maxNesting, 'x'));
}

TEST(Renderer, RecursivePartialRendersDeepTree) {
    // A tree 100 levels deep, rendered by a partial that includes itself for the children.
    // The leaf needs its own empty list: a missing name would be found on the outer values.
    Data tree = object({{"name", text("leaf")}, {"children", list({})}});
    for (int level = 99; level >= 0; --level) {
        tree = object({{"name", Data(std::to_string(level))}, {"children", list({tree})}});
    }
    const Data root = object({{"tree", tree}, {"node", partial("{{name}}({{#children}}{{>node}}{{/children}})")}});
    Engine engine("{{#tree}}{{>node}}{{/tree}}");
    std::string expected;
    for (int level = 0; level < 100; ++level) {
        expected += std::to_string(level) + "(";
    }
    expected += "leaf()" + std::string(100, ')');
    EXPECT_EQ(engine.render(root), expected);
    EXPECT_EQ(engine.errorMessage(), "");
}

// Escaping written the plain way, one byte at a time.
std::string referenceEscape(const std::string& input) {
    std::string out;
    for (const char c : input) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// Every output piece of one render, in order.
std::vector<std::string> pieces(Engine& engine, const Data& data) {
    std::vector<std::string> out;
    Engine::Context ctx;
    ctx.push(&data);
    engine.render([&out](const std::string& piece) { out.push_back(piece); }, ctx);
    return out;
}

TEST(EscapeTable, EveryByteMatchesReference) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        all += one;
        EXPECT_EQ(Mustache::escape(one), referenceEscape(one)) << "byte " << b;
        Engine engine("{{v}}");
        EXPECT_EQ(engine.render(object({{"v", text(one)}})), referenceEscape(one)) << "byte " << b;
    }
    // All bytes in one value, twice: the second render reuses the buffer of
    // the first, and a shorter value after a longer one must not keep its tail.
    Engine engine("{{v}}|{{w}}|{{v}}|{{{v}}}");
    const Data root = object({{"v", text(all + all)}, {"w", text("<")}});
    const std::string escaped = referenceEscape(all + all);
    EXPECT_EQ(engine.render(root), escaped + "|&lt;|" + escaped + "|" + all + all);
    EXPECT_EQ(Mustache::escape(all), referenceEscape(all));
    EXPECT_EQ(Mustache::escape(std::string()), "");
}

// Values escaped in pieces: plain heads around the length that is still
// copied with the escaped rest, and runs of replaced bytes that fill the
// escaping buffer many times over, each starting at another offset.
TEST(EscapeTable, LongValuesMatchReference) {
    std::vector<std::string> values;
    for (const std::size_t head : {0, 1, 127, 128, 129, 300}) {
        values.push_back(std::string(head, 'x') + "<&>" + std::string(head, 'y') + "\"'");
    }
    for (const std::size_t run : {41, 42, 43, 250, 1000}) {
        values.push_back(std::string(run, '&'));
        values.push_back("ab" + std::string(run, '"') + "z");
    }
    Engine engine("[{{v}}]");
    for (const std::string& value : values) {
        EXPECT_EQ(engine.render(object({{"v", text(value)}})), "[" + referenceEscape(value) + "]") << value;
    }
}

// Values are searched for the bytes to replace eight at a time, the last
// eight ending at the value's end: each of the five, and bytes that differ
// from one of them in one bit, at every offset of short values, alone and
// after a replaced byte, into a string and through an output function.
TEST(EscapeTable, EveryOffsetOfShortValuesMatchesReference) {
    std::string probes = "&'\"<>!#%(;=?\xa6\xa7\xa2\xbc\xbe\xff";
    probes.push_back('\0');
    Engine engine("{{v}}");
    for (std::size_t length = 1; length <= 26; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            for (const char probe : probes) {
                std::string value(length, 'x');
                value[at] = probe;
                const Data root = object({{"v", text(value)}});
                EXPECT_EQ(engine.render(root), referenceEscape(value)) << length << " " << at << " " << int(probe);
                const std::vector<std::string> out = pieces(engine, root);
                ASSERT_EQ(out.size(), 1u);
                EXPECT_EQ(out[0], referenceEscape(value)) << length << " " << at << " " << int(probe);
                value[0] = '<';
                EXPECT_EQ(engine.render(object({{"v", text(value)}})), referenceEscape(value))
                    << length << " " << at << " " << int(probe);
            }
        }
    }
}

// A render into a string gathers short pieces in a buffer of its own and
// hands longer ones on by themselves: texts and values (plain, and escaped
// with runs that fill the buffer) of lengths around its sizes, in every
// pairing, make the text that the output function's pieces make.
TEST(EscapeTable, StringRenderMatchesPiecesAroundItsBuffer) {
    const std::vector<std::size_t> lengths{1, 3, 255, 256, 257, 600, 1023, 1024, 1025, 3000};
    std::string text;
    std::string expected;
    Data root(Data::Object);
    for (const std::size_t plain : lengths) {
        for (const std::size_t valueLength : lengths) {
            const std::string value =
                std::string(valueLength / 2, 'v') + std::string(valueLength - valueLength / 2, '&');
            const std::string name = "v" + std::to_string(plain) + "_" + std::to_string(valueLength);
            root.set(name, Data(value));
            text += std::string(plain, 'p') + "{{" + name + "}}{{{" + name + "}}}";
            expected += std::string(plain, 'p') + referenceEscape(value) + value;
        }
    }
    Engine engine(text);
    EXPECT_EQ(engine.render(root), expected);
    std::string joined;
    for (const std::string& piece : pieces(engine, root)) {
        joined += piece;
    }
    EXPECT_EQ(joined, expected);
}

TEST(EscapeTable, ValueWithoutSpecialBytesIsHandedOutAsIs) {
    Engine engine("{{v}}");
    const std::vector<std::string> out = pieces(engine, object({{"v", text(std::string(300, 'x'))}}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], std::string(300, 'x'));
}

struct LambdaCase {
    const char* name;
    std::string input;
    std::string returned; // the text the lambda `f` returns
    std::vector<std::string> pieces;
    std::string error;
};

// Names the row where GoogleTest would print its bytes.
void PrintTo(const LambdaCase& row, std::ostream* out) {
    *out << row.name;
}

class LambdaText : public testing::TestWithParam<LambdaCase> {};

// A lambda's text goes out as one piece whether or not it needed a parse.
TEST_P(LambdaText, RendersAsOnePiece) {
    const LambdaCase& c = GetParam();
    const Data root = object({{"name", text("a&b")}, {"f", returns(c.returned)}});
    Engine engine(c.input);
    ASSERT_EQ(engine.errorMessage(), "");
    EXPECT_EQ(pieces(engine, root), c.pieces);
    EXPECT_EQ(engine.errorMessage(), c.error);
}

const LambdaCase lambdaCases[] = {
    {"VariablePlainText", "{{f}}", "<b>&</b>", {"&lt;b&gt;&amp;&lt;/b&gt;"}, ""},
    {"VariablePlainUnescaped", "{{{f}}}", "<b>&</b>", {"<b>&</b>"}, ""},
    {"VariableEmptyText", "[{{f}}]", "", {"[", "", "]"}, ""},
    {"VariableSingleBrace", "{{f}}", "{x}{", {"{x}{"}, ""},
    {"VariableWithTag", "{{f}}", "<{{name}}>", {"&lt;a&amp;amp;b&gt;"}, ""},
    {"VariableOtherDelimitersNotRead", "{{=<% %>=}}<%f%>", "<%name%>", {"&lt;%name%&gt;"}, ""},
    {"VariableDefaultsReadAfterSetDelimiter", "{{=<% %>=}}<%&f%>", "{{name}}", {"a&amp;b"}, ""},
    {"SectionPlainText", "{{#f}}x{{/f}}", "<i>", {"<i>"}, ""},
    {"SectionBracesWithOtherDelimiters", "{{=<% %>=}}<%#f%><%/f%>", "{{name}}", {"{{name}}"}, ""},
    {"SectionTagWithOtherDelimiters", "{{=<% %>=}}<%#f%><%/f%>", "<%name%>", {"a&amp;b"}, ""},
    {"SectionFirstDelimiterByteOnly", "{{=<% %>=}}<%#f%><%/f%>", "<<a>%", {"<<a>%"}, ""},
    {"FailingText", "a{{f}}b", "{{#x}}", {"a"}, "Unclosed section \"x\" at 0"},
};

INSTANTIATE_TEST_SUITE_P(Cases, LambdaText, testing::ValuesIn(lambdaCases),
                         [](const testing::TestParamInfo<LambdaCase>& info) { return info.param.name; });

// A section lambda whose text sets delimiters changes them for the rest of
// the render; one that needs no parse leaves them alone.
TEST(LambdaText, DelimitersAfterSectionLambdas) {
    const Data root = object({{"v", text("1")},
                              {"set", returns("{{=[ ]=}}")},
                              {"plain", returns("p")},
                              {"echo", lambda([](const std::string& in) { return Data(in); })}});
    Engine engine("{{#plain}}{{/plain}}{{#echo}}{{v}}[v]{{/echo}}|{{#set}}{{/set}}{{#echo}}{{v}}[v]{{/echo}}");
    ASSERT_EQ(engine.errorMessage(), "");
    EXPECT_EQ(engine.render(root), "p1[v]|{{v}}1");
}

// renderSection and renderLambda with a caller's output function and
// Context. Each row runs twice with the same Context: the second pass must
// render as the first, whatever the first left (a nesting bound hit, partial
// texts parsed).
struct MemberCase {
    const char* name;
    std::string input; // renderSection: its first node is the section
    const char* value; // the member of `data` handed to the call; null: none
    bool lambda;       // renderLambda of `value` rather than renderSection
    bool escaped;
    std::string lambdaInput;
    std::string output;
    bool ok; // what renderLambda returns
    std::string error;
};

void PrintTo(const MemberCase& row, std::ostream* out) {
    *out << row.name;
}

class Member : public testing::TestWithParam<MemberCase> {};

const Data memberData = object({
    {"n", text("a&b")},
    {"l", list({text("1"), text("2")})},
    {"o", object({{"n", text("inner")}})},
    {"p", partial("({{.}})")},
    {"self", partial("x{{>self}}")},
    {"broken", partial("{{#x}}")},
    {"tag", returns("<{{n}}>")},
    {"wrap", lambda([](const std::string& in) { return Data("<i>" + in + "</i>"); })},
    {"twice", returns("{{>p}}{{>p}}")},
    {"unclosed", returns("{{#x}}")},
    {"deeper", returns("{{#l}}{{.}}{{deeper}}{{/l}}")},
});

TEST_P(Member, RendersTwiceWithOneContext) {
    const MemberCase& c = GetParam();
    Engine engine(c.input);
    ASSERT_EQ(engine.errorMessage(), "");
    const Data* value = c.value == nullptr ? nullptr : memberData.get(c.value);
    Engine::Context ctx;
    ctx.push(&memberData);
    for (int pass = 0; pass < 2; ++pass) {
        std::string out;
        const Engine::RenderHandler collect = [&out](const std::string& piece) { out += piece; };
        bool ok = true;
        if (c.lambda) {
            ok = engine.renderLambda(collect, value, ctx, c.escaped, c.lambdaInput, true);
        } else {
            ASSERT_FALSE(engine.rootComponent().children.empty());
            engine.renderSection(collect, ctx, engine.rootComponent().children.front(), value);
        }
        EXPECT_EQ(out, c.output) << "pass " << pass;
        EXPECT_EQ(ok, c.ok) << "pass " << pass;
        EXPECT_EQ(engine.errorMessage(), c.error) << "pass " << pass;
        ASSERT_EQ(ctx.items.size(), 1u);
        EXPECT_EQ(ctx.items[0], &memberData);
    }
}

const MemberCase memberCases[] = {
    {"SectionOncePerElement", "{{#l}}<{{.}}>{{/l}}", "l", false, false, "", "<1><2>", true, ""},
    {"SectionOverObject", "{{#o}}{{n}}{{/o}}", "o", false, false, "", "inner", true, ""},
    {"SectionWithoutValuePushesNothing", "{{#o}}{{n}}{{/o}}", nullptr, false, false, "", "a&amp;b", true, ""},
    {"SectionPartialPerElement", "{{#l}}{{>p}}{{/l}}", "l", false, false, "", "(1)(2)", true, ""},
    {"SectionFailingPartialEndsEachPass", "{{#l}}<{{.}}{{>broken}}{{.}}>{{/l}}", "l", false, false, "", "<1<2", true,
     "Unclosed section \"x\" at 0"},
    {"SectionNestingBound", "{{#l}}{{>self}}{{/l}}", "l", false, false, "", std::string(Engine::maxNesting, 'x'), true,
     "Partials nested too deeply at 1"},
    {"LambdaEscaped", "", "tag", true, true, "", "&lt;a&amp;amp;b&gt;", true, ""},
    {"LambdaUnescaped", "", "tag", true, false, "", "<a&amp;b>", true, ""},
    {"LambdaGetsInput", "", "wrap", true, false, "{{n}}", "<i>a&amp;b</i>", true, ""},
    {"LambdaPartialsTwice", "", "twice", true, false, "", "()()", true, ""},
    {"LambdaFailingText", "", "unclosed", true, false, "", "", false, "Unclosed section \"x\" at 0"},
    // Sections and lambdas alternate, so a section is the level past the bound;
    // a failing text hands out nothing.
    {"LambdaNestingBound", "", "deeper", true, false, "", "", false, "Sections nested too deeply at 0"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Member, testing::ValuesIn(memberCases),
                         [](const testing::TestParamInfo<MemberCase>& info) { return info.param.name; });

} // namespace
