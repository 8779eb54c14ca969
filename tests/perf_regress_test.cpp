// The faster paths of the engine against what they stand in for: escaping
// through its byte table, lambda texts that are handed out without a parse,
// the parser's scan that leaves closing nodes out (and falls back to the full
// scan when a text has an error), and values moved into objects and lists.
#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qorvmustache/engine.hpp"

namespace {

using Engine = Mustache::Mustache<std::string>;
using Data = Mustache::Data<std::string>;
using Component = Engine::Component;
using Tag = Engine::Tag;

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
        Data root(Data::Object);
        root.set("v", Data(one));
        EXPECT_EQ(engine.render(root), referenceEscape(one)) << "byte " << b;
    }
    // All bytes in one value, twice: the second render reuses the buffer of
    // the first, and a shorter value after a longer one must not keep its tail.
    Engine engine("{{v}}|{{w}}|{{v}}|{{{v}}}");
    Data root(Data::Object);
    root.set("v", Data(all + all));
    root.set("w", Data(std::string("<")));
    const std::string escaped = referenceEscape(all + all);
    EXPECT_EQ(engine.render(root), escaped + "|&lt;|" + escaped + "|" + all + all);
    EXPECT_EQ(Mustache::escape(all), referenceEscape(all));
    EXPECT_EQ(Mustache::escape(std::string()), "");
}

TEST(EscapeTable, ValueWithoutSpecialBytesIsHandedOutAsIs) {
    Engine engine("{{v}}");
    Data root(Data::Object);
    root.set("v", Data(std::string(300, 'x')));
    const std::vector<std::string> out = pieces(engine, root);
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
    Data root(Data::Object);
    root.set("name", Data(std::string("a&b")));
    const std::string returned = c.returned;
    root.set("f", Data(Data::LambdaType([returned](const std::string&) { return Data(returned); })));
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
    Data root(Data::Object);
    root.set("v", Data(std::string("1")));
    root.set("set", Data(Data::LambdaType([](const std::string&) { return Data(std::string("{{=[ ]=}}")); })));
    root.set("plain", Data(Data::LambdaType([](const std::string&) { return Data(std::string("p")); })));
    root.set("echo", Data(Data::LambdaType([](const std::string& in) { return Data(in); })));
    Engine engine("{{#plain}}{{/plain}}{{#echo}}{{v}}[v]{{/echo}}|{{#set}}{{/set}}{{#echo}}{{v}}[v]{{/echo}}");
    ASSERT_EQ(engine.errorMessage(), "");
    EXPECT_EQ(engine.render(root), "p1[v]|{{v}}1");
}

// One line per node in walk order, as depth, kind, name or text, position.
std::string dump(Engine& engine) {
    static const char* const kinds[] = {"Text", "Var", "Unesc", "Sec", "End", "Inv", "Comment", "Partial", "Delim"};
    std::string out;
    Engine::walkChildren(
        [&out](Component& node, int depth) {
            out += std::to_string(depth) + " " + kinds[node.tag.type] + " ";
            out += node.tag.type == Tag::None ? node.text : node.tag.name;
            out += " @" + std::to_string(node.position);
            if (node.tag.sectionText) {
                out += " body=" + *node.tag.sectionText;
            }
            out += "\n";
            return Engine::Continue;
        },
        engine.rootComponent());
    return out;
}

struct TreeCase {
    const char* name;
    std::string input;
    std::string message;
    std::string tree;
};

// Names the row where GoogleTest would print its bytes.
void PrintTo(const TreeCase& row, std::ostream* out) {
    *out << row.name;
}

class ScanTree : public testing::TestWithParam<TreeCase> {};

// The tree and message left by a parse, valid or not: closing nodes are gone
// only where the section check removed them.
TEST_P(ScanTree, LeavesTree) {
    const TreeCase& c = GetParam();
    Engine engine(c.input);
    EXPECT_EQ(engine.errorMessage(), c.message);
    EXPECT_EQ(dump(engine), c.tree);
}

const TreeCase treeCases[] = {
    {"SiblingAndNestedSections", "{{#a}}1{{#b}}2{{/b}}3{{#c}}4{{/c}}5{{/a}}6{{#d}}7{{/d}}", "",
     "0 Sec a @0 body=1{{#b}}2{{/b}}3{{#c}}4{{/c}}5\n1 Text 1 @6\n1 Sec b @7 body=2\n2 Text 2 @13\n1 Text 3 @20\n"
     "1 Sec c @21 body=4\n2 Text 4 @27\n1 Text 5 @34\n0 Text 6 @41\n0 Sec d @42 body=7\n1 Text 7 @48\n"},
    {"EmptySections", "{{#a}}{{/a}}{{^b}}{{#c}}{{/c}}{{/b}}", "",
     "0 Sec a @0 body=\n0 Inv b @12 body={{#c}}{{/c}}\n1 Sec c @18 body=\n"},
    {"UnclosedTagKeepsClosingNodes", "{{#a}}x{{/a}}{{#b}}{{", "Unclosed tag at 19",
     "0 Sec a @0 body=x\n1 Text x @6\n1 End a @7\n0 Sec b @13\n"},
    {"InvalidDelimitersKeepOpenSections", "{{#a}}x{{#b}}y{{=x=}}", "Invalid set delimiter tag at 14",
     "0 Sec a @0\n1 Text x @6\n1 Sec b @7\n2 Text y @13\n"},
    {"CheckStopsAtFirstFailure", "{{#a}}{{/a}}{{#b}}x{{/c}}{{#d}}{{/d}}", "Unclosed section \"b\" at 12",
     "0 Sec a @0 body=\n0 Sec b @12 body=x\n1 Text x @18\n1 End c @19\n0 Sec d @25 body=\n1 End d @31\n"},
    {"UnopenedKeepsStrayNode", "{{#a}}{{/a}}x{{/a}}", "Unopened section \"a\" at 13",
     "0 Sec a @0 body=\n1 End a @6\n0 Text x @12\n0 End a @13\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScanTree, testing::ValuesIn(treeCases),
                         [](const testing::TestParamInfo<TreeCase>& info) { return info.param.name; });

// Many children at several depths, more than any buffer starts with.
TEST(ScanTree, WideAndDeepSections) {
    std::string input;
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        input += "{{#s}}";
        for (int k = 0; k < 40; ++k) {
            input += "t{{v}}";
        }
        input += "{{#s}}{{#s}}in{{/s}}{{/s}}{{/s}}";
        expected += std::string(40, 'V') + "in";
    }
    Engine engine(input);
    ASSERT_EQ(engine.errorMessage(), "");
    std::size_t nodes = 0;
    Engine::walkChildren(
        [&nodes](Component& node, int) {
            EXPECT_NE(node.tag.type, Tag::SectionEnd);
            ++nodes;
            return Engine::Continue;
        },
        engine.rootComponent());
    EXPECT_EQ(nodes, 3u * (1 + 80 + 3));
    ASSERT_EQ(engine.rootComponent().children.size(), 3u);
    EXPECT_EQ(engine.rootComponent().children[1].children.size(), 81u);
    Data root(Data::Object);
    root.set("s", Data(Data::True));
    root.set("v", Data(std::string("V")));
    std::string withoutText = engine.render(root);
    withoutText.erase(std::remove(withoutText.begin(), withoutText.end(), 't'), withoutText.end());
    EXPECT_EQ(withoutText, expected);
}

// Delimiters of every length, with near misses before each match.
TEST(ScanTree, DelimiterSearch) {
    Data root(Data::Object);
    root.set("x", Data(std::string("X")));
    for (const std::string& open : {std::string("<"), std::string("<%"), std::string("<<<<<<<<"),
                                    std::string("<<<<<<<<<"), std::string("<<<<<<<<<<<<<<<<<<<<")}) {
        const std::string close(open.size(), '>');
        const std::string miss = open.substr(0, open.size() - 1);
        Engine engine("{{=" + open + " " + close + "=}}" + miss + "a" + open + " x " + close + miss + close + "b" +
                      open + "x" + close);
        ASSERT_EQ(engine.errorMessage(), "") << open;
        EXPECT_EQ(engine.render(root), miss + "aX" + miss + close + "bX") << open;
    }
}

// Needles longer than eight bytes, over two letters so that near misses
// abound, against std::string::find from every offset.
TEST(LongNeedle, FindsWhatStringFindFinds) {
    unsigned state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7fff;
    };
    for (int round = 0; round < 200; ++round) {
        std::string needle;
        const std::size_t length = 9 + next() % 24;
        for (std::size_t i = 0; i < length; ++i) {
            needle += next() % 4 == 0 ? 'b' : 'a';
        }
        // Pieces of the needle, whole or cut short, between single letters.
        std::string haystack;
        while (haystack.size() < 400) {
            haystack +=
                next() % 2 == 0 ? needle.substr(0, 1 + next() % needle.size()) : std::string(1, "ab"[next() % 2]);
        }
        const Mustache::detail::Searcher<std::string> searcher(needle);
        for (std::size_t from = 0; from <= haystack.size() + 1; ++from) {
            ASSERT_EQ(searcher.find(haystack, from), haystack.find(needle, from))
                << "needle " << needle << " from " << from << " in " << haystack;
        }
    }
}

// Counts the comparisons that a search makes through its string's traits.
std::size_t comparisons = 0;

struct CountingTraits : std::char_traits<char> {
    static bool eq(char a, char b) {
        ++comparisons;
        return a == b;
    }
    static const char* find(const char* s, std::size_t n, const char& c) {
        for (std::size_t i = 0; i < n; ++i) {
            ++comparisons;
            if (s[i] == c) {
                return s + i;
            }
        }
        return nullptr;
    }
};

using CountedString = std::basic_string<char, CountingTraits>;

// A needle of one repeated byte, with texts that almost match it again and
// again: preparing the needle and searching cost in proportion to its length
// (a set-delimiter tag may set delimiters of 200,000 bytes), not its square.
TEST(LongNeedle, ComparisonsGrowWithLength) {
    const auto cost = [](std::size_t n) {
        const CountedString needle(n, 'L');
        CountedString haystack;
        for (int i = 0; i < 3; ++i) {
            haystack += CountedString(n - 1, 'L') + CountedString(1, 'x');
        }
        haystack += needle;
        comparisons = 0;
        const Mustache::detail::Searcher<CountedString> searcher(needle);
        EXPECT_EQ(searcher.find(haystack, 0), 3 * n);
        return comparisons;
    };
    const std::size_t small = cost(50000);
    const std::size_t large = cost(200000);
    ASSERT_GT(small, 0u);
    EXPECT_LE(static_cast<double>(large), 4.5 * static_cast<double>(small))
        << small << " comparisons at 50000 bytes, " << large << " at 200000";
}

// A failing text parsed with a caller's Context leaves the delimiters as its
// set-delimiter tags left them, as without the second scan.
TEST(ScanTree, FailedParseKeepsDelimitersItSet) {
    Engine engine;
    Engine::Context ctx;
    engine.parse("{{=[ ]=}}[#x]", ctx);
    EXPECT_EQ(engine.errorMessage(), "Unclosed section \"x\" at 9");
    EXPECT_EQ(ctx.delimiterSet.begin, "[");
    EXPECT_EQ(ctx.delimiterSet.end, "]");
    Engine other;
    Engine::Context second;
    other.parse("{{=[ ]=}}[={{ }}=]{{#x}}", second);
    EXPECT_EQ(other.errorMessage(), "Unclosed section \"x\" at 18");
    EXPECT_TRUE(second.delimiterSet.isDefault());
}

TEST(DataMove, SetMovesOnlyWhenAdded) {
    Data object(Data::Object);
    Data value(std::string("first"));
    object.set("k", std::move(value));
    EXPECT_EQ(value.getType(), Data::Invalid);
    ASSERT_NE(object.get("k"), nullptr);
    EXPECT_EQ(object.get("k")->getString(), "first");

    Data second(std::string("second"));
    object.set("k", std::move(second));
    EXPECT_EQ(second.getType(), Data::String);
    EXPECT_EQ(second.getString(), "second");
    EXPECT_EQ(object.get("k")->getString(), "first");

    Data notObject(Data::List);
    Data kept(std::string("kept"));
    notObject.set("k", std::move(kept));
    EXPECT_EQ(kept.getType(), Data::String);
}

TEST(DataMove, PushBackMovesIntoListsOnly) {
    Data list(Data::List);
    Data element(Data::Object);
    element.set("n", Data(std::string("v")));
    const Data* member = element.get("n");
    list.pushBack(std::move(element));
    EXPECT_EQ(element.getType(), Data::Invalid);
    ASSERT_EQ(list.getList().size(), 1u);
    // The payload moved: the member is the same value, not a copy.
    EXPECT_EQ(list.getList()[0].get("n"), member);

    Data notList(Data::Object);
    Data kept(std::string("kept"));
    notList.pushBack(std::move(kept));
    EXPECT_EQ(kept.getType(), Data::String);
}

} // namespace
