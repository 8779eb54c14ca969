// SPDX-License-Identifier: MIT
#include <algorithm>
#include <clocale>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qorvmustache/engine.hpp"
#include "support/tree_dump.hpp"
#include "support/values.hpp"

namespace {

using Engine = Mustache::Mustache<std::string>;
using Component = Engine::Component;
using Tag = Engine::Tag;
using qorvtest::dumpTree;

// One template and the exact dump expected from it. In the dump each line holds a node's depth,
// its kind, its quoted name or text, and after @ the byte offset where it begins in the input. A
// section adds body= with its raw source, and a set-delimiter tag adds set= with the new pair.
struct TreeCase {
    const char* name;
    std::string input;
    std::string tree;
};

// Names the row where GoogleTest would print its bytes.
void PrintTo(const TreeCase& row, std::ostream* out) {
    *out << row.name;
}

class ParserTree : public testing::TestWithParam<TreeCase> {};

// The constructor parses and keeps any failure as a message. Both checks are EXPECT, so a failing
// row prints the error and the tree together.
TEST_P(ParserTree, BuildsTree) {
    Engine engine(GetParam().input);
    EXPECT_EQ(engine.errorMessage(), "");
    EXPECT_EQ(dumpTree(engine), GetParam().tree);
}

// Offsets count input bytes, so a changed input shifts every later @. In SetDelimiters the first
// tag takes 11 bytes, which puts <%a%> at 11; that takes 5, so the text {{b}} starts at 16. In
// StandaloneLinesKeepWhitespace the newlines around the section tags stay in the text nodes: the
// one at 8 opens the body and the one at 17 follows the closer.
const TreeCase treeCases[] = {
    {"Empty", "", ""},
    {"TextOnly", "plain\ntext {", "0 Text 'plain\\ntext {' @0\n"},
    {"StandaloneLinesKeepWhitespace", "a\n{{#s}}\nb\n{{/s}}\n",
     "0 Text 'a\\n' @0\n0 Section 's' @2 body='\\nb\\n'\n1 Text '\\nb\\n' @8\n0 Text '\\n' @17\n"},
    {"VariableTrimmed", "{{ name }}", "0 Variable 'name' @0\n"},
    {"VariableInnerSpaceKept", "{{a b}}", "0 Variable 'a b' @0\n"},
    {"VariableEmpty", "{{}}", "0 Variable '' @0\n"},
    {"VariableWhitespaceOnly", "{{ \t\n }}", "0 Variable '' @0\n"},
    {"TripleClosedByThreeBraces", "{{{a}} }}}", "0 Unescaped 'a}}' @0\n"},
    {"VariableKeepsBrace", "{{ {a}}x", "0 Variable '{a' @0\n0 Text 'x' @7\n"},
    {"TripleTrimmed", "{{{ name }}}", "0 Unescaped 'name' @0\n"},
    {"TripleKeepsKindCharacter", "{{{#x}}}", "0 Unescaped '#x' @0\n"},
    {"Ampersand", "{{& name}}", "0 Unescaped 'name' @0\n"},
    {"TripleEmpty", "{{{}}}", "0 Unescaped '' @0\n"},
    {"TripleThenBrace", "{{{a}}}}", "0 Unescaped 'a' @0\n0 Text '}' @7\n"},
    {"OpeningInsideTagIsName", "{{a {{b}}", "0 Variable 'a {{b' @0\n"},
    {"Comment", "{{!  note }}", "0 Comment 'note' @0\n"},
    {"Partial", "x{{> part }}", "0 Text 'x' @0\n0 Partial 'part' @1\n"},
    {"EmptySectionName", "{{#}}x{{/}}", "0 Section '' @0 body='x'\n1 Text 'x' @5\n"},
    {"Section", "{{#a}}x{{/a}}", "0 Section 'a' @0 body='x'\n1 Text 'x' @6\n"},
    {"InvertedSection", "{{^a}}x{{/a}}", "0 Inverted 'a' @0 body='x'\n1 Text 'x' @6\n"},
    {"KindCharacterThenSpaces", "{{#  a  }}{{/ a}}", "0 Section 'a' @0 body=''\n"},
    {"NestedSections", "{{#a}}1{{#b}}2{{/b}}3{{/a}}",
     "0 Section 'a' @0 body='1{{#b}}2{{/b}}3'\n1 Text '1' @6\n1 Section 'b' @7 body='2'\n2 Text '2' @13\n"
     "1 Text '3' @20\n"},
    {"SetDelimiters", "{{=<% %>=}}<%a%>{{b}}",
     "0 Delimiters '' @0 set=<%,%>\n0 Variable 'a' @11\n0 Text '{{b}}' @16\n"},
    {"SetDelimitersSpacedForm", "{{= <% %> =}}<%a%>", "0 Delimiters '' @0 set=<%,%>\n0 Variable 'a' @13\n"},
    {"SetDelimitersTwoSpaces", "{{=<%  %>=}}<%a%>", "0 Delimiters '' @0 set=<%,%>\n0 Variable 'a' @12\n"},
    {"ShortestSetDelimiters", "{{=| |=}}|a|", "0 Delimiters '' @0 set=|,|\n0 Variable 'a' @9\n"},
    {"NoTripleWithOtherDelimiters", "{{=<% %>=}}<%{a}%><%={{ }}=%>{{{b}}}",
     "0 Delimiters '' @0 set=<%,%>\n0 Variable '{a}' @11\n0 Delimiters '' @18 set={{,}}\n0 Unescaped 'b' @29\n"},
    {"TripleSetDelimiters", "{{{=<% %>=}}}<%a%>", "0 Delimiters '' @0 set=<%,%>\n0 Variable 'a' @13\n"},
    {"EndDelimiterMayHoldSpaces", "{{=[ ] ]=}}[a] ]", "0 Delimiters '' @0 set=[,] ]\n0 Variable 'a' @11\n"},
    {"DelimiterInsideSectionBody", "{{#s}}{{=[ ]=}}[/s]",
     "0 Section 's' @0 body='{{=[ ]=}}'\n1 Delimiters '' @6 set=[,]\n"},
    {"LongDelimiters", "{{=<<<<<<<<<< >>>>>>>>>>=}}x<<<<<<<<<<a>>>>>>>>>>y",
     "0 Delimiters '' @0 set=<<<<<<<<<<,>>>>>>>>>>\n0 Text 'x' @27\n0 Variable 'a' @28\n0 Text 'y' @49\n"},
};

// The row's name becomes the last part of the test's name, as in
// Cases/ParserTree.BuildsTree/Empty. GoogleTest needs these to be unique within a table and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ParserTree, testing::ValuesIn(treeCases),
                         [](const testing::TestParamInfo<TreeCase>& info) { return info.param.name; });

struct ErrorCase {
    const char* name;
    std::string input;
    std::string message;
};

// Names the row where GoogleTest would print its bytes.
void PrintTo(const ErrorCase& row, std::ostream* out) {
    *out << row.name;
}

class ParserError : public testing::TestWithParam<ErrorCase> {};

// An invalid template has to show in both places: the exact message, and isValid() turning false.
TEST_P(ParserError, ReportsFirstError) {
    Engine engine(GetParam().input);
    EXPECT_EQ(engine.errorMessage(), GetParam().message);
    EXPECT_FALSE(engine.isValid());
}

// Closers pair with sections by nesting, and names are compared afterwards, outer section first.
// In CrossedClosers {{/a}} ends b and {{/b}} ends a, so a at 0 is reported; in InnerUnclosed a
// matches its closer and the fault is b at 6. A closer with no section open is found during the
// scan itself, which is why FirstErrorWins names offset 0 and not the unclosed tag after it.
const ErrorCase errorCases[] = {
    {"UnclosedTag", "ab{{x", "Unclosed tag at 2"},
    {"OpenBracesAtEnd", "abc{{", "Unclosed tag at 3"},
    {"TripleNeedsThreeBraces", "{{{a}}", "Unclosed tag at 0"},
    {"UnclosedTagWithOtherDelimiters", "{{=<% %>=}}<%a}}", "Unclosed tag at 11"},
    {"SetDelimiterCutAtFirstCloser", "{{={{ }}=}}", "Invalid set delimiter tag at 0"},
    {"SetDelimiterTabSeparator", "{{=<%\t%>=}}", "Invalid set delimiter tag at 0"},
    {"SetDelimiterEmpty", "{{=}}", "Invalid set delimiter tag at 0"},
    {"SetDelimiterTwoEquals", "{{==}}", "Invalid set delimiter tag at 0"},
    {"SetDelimiterNoSpace", "{{=<%%>=}}", "Invalid set delimiter tag at 0"},
    {"SetDelimiterNoClosingEquals", "{{=<% %>}}", "Invalid set delimiter tag at 0"},
    {"SetDelimiterLaterInText", "x\n{{=a  =}}", "Invalid set delimiter tag at 2"},
    {"UnclosedSectionAtEnd", "{{#a}}x", "Unclosed section \"a\" at 0"},
    {"UnclosedSectionAlone", "{{#a}}", "Unclosed section \"a\" at 0"},
    {"SectionClosedByOtherName", "{{#a}}x{{/b}}", "Unclosed section \"a\" at 0"},
    {"CrossedClosers", "{{#a}}{{#b}}{{/a}}{{/b}}", "Unclosed section \"a\" at 0"},
    {"InnerUnclosed", "{{#a}}{{#b}}{{/c}}{{/a}}", "Unclosed section \"b\" at 6"},
    {"OuterReportedFirst", "{{#a}}{{#b}}{{/a}}", "Unclosed section \"a\" at 0"},
    {"NamesCaseSensitive", "{{#A}}x{{/a}}", "Unclosed section \"A\" at 0"},
    {"UnopenedSection", "{{/a}}", "Unopened section \"a\" at 0"},
    {"UnopenedAfterClosed", "{{#a}}{{/a}}{{/a}}", "Unopened section \"a\" at 12"},
    {"UnopenedTrimmedName", "x {{/  b c }}", "Unopened section \"b c\" at 2"},
    {"FirstErrorWins", "{{/a}}{{x", "Unopened section \"a\" at 0"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParserError, testing::ValuesIn(errorCases),
                         [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// The caller's Context supplies the delimiters the parse starts with and receives those in force
// when it ends. Under <% %> the triple braces are plain text at 5, the set-delimiter tag is at 12,
// and [c] follows at 21.
TEST(Parser, ParseWithCallersContextKeepsDelimiters) {
    Engine::Context ctx;
    ctx.delimiterSet.begin = "<%";
    ctx.delimiterSet.end = "%>";
    Engine engine;
    engine.parse("<%a%>{{{b}}}<%=[ ]=%>[c]", ctx);
    EXPECT_EQ(engine.errorMessage(), "");
    EXPECT_EQ(dumpTree(engine),
              "0 Variable 'a' @0\n0 Text '{{{b}}}' @5\n0 Delimiters '' @12 set=[,]\n0 Variable 'c' @21\n");
    EXPECT_EQ(ctx.delimiterSet.begin, "[");
    EXPECT_EQ(ctx.delimiterSet.end, "]");

    // A rejected tag leaves the delimiters of the tags before it.
    Engine::Context other;
    Engine failing;
    // The first tag is 11 bytes long and takes effect. The second holds one delimiter and no
    // separating space, so it is refused at 11 and <% stays in force.
    failing.parse("{{=<% %>=}}<%=x=%>", other);
    EXPECT_EQ(failing.errorMessage(), "Invalid set delimiter tag at 11");
    EXPECT_EQ(other.delimiterSet.begin, "<%");
}

// Calls the reader directly with what stands between a tag's delimiters, both equals signs
// included. One equals sign comes off each end, and the first run of spaces parts the two
// delimiters: "=a= =b==" gives "a=" and "=b=", and "=a b c=" gives "a" and "b c". A tab does not
// separate, so it may become part of a delimiter.
TEST(Parser, SetDelimiterTagReader) {
    struct Case {
        std::string contents;
        bool valid;
        std::string begin;
        std::string end;
    };
    const Case cases[] = {
        {"=| |=", true, "|", "|"},     {"= <% %> =", true, "<%", "%>"}, {"=<%   %>=", true, "<%", "%>"},
        {"=a b c=", true, "a", "b c"}, {"=a \tb=", true, "a", "\tb"},   {"=a= =b==", true, "a=", "=b="},
        {"=ab=", false, "", ""},       {"=a\tb=", false, "", ""},       {"=a b", false, "", ""},
        {"=   =", false, "", ""},
    };
    for (const Case& c : cases) {
        Engine::DelimiterSet set;
        EXPECT_EQ(Engine::parseSetDelimiterTag(c.contents, set), c.valid) << c.contents;
        // A refused tag must leave the set as it was, here the default braces, so that a caller
        // never sees half of a new pair.
        EXPECT_EQ(set.begin, c.valid ? c.begin : "{{") << c.contents;
        EXPECT_EQ(set.end, c.valid ? c.end : "}}") << c.contents;
    }
}

TEST(Parser, DelimiterSetDefaults) {
    Engine::DelimiterSet set;
    EXPECT_EQ(set.begin, "{{");
    EXPECT_EQ(set.end, "}}");
    EXPECT_TRUE(set.isDefault());
    // Changing one of the two delimiters is enough to make the set no longer the default.
    set.end = "}}}";
    EXPECT_FALSE(set.isDefault());
    Engine::Context ctx;
    EXPECT_TRUE(ctx.delimiterSet.isDefault());
    EXPECT_TRUE(ctx.items.empty());
}

// Pins the numeric value of each kind, so that inserting or reordering enumerators fails here. A
// new kind has to take a number after 8 to keep these.
TEST(Parser, TagKindNumbersAreFixed) {
    EXPECT_EQ(static_cast<int>(Tag::None), 0);
    EXPECT_EQ(static_cast<int>(Tag::Variable), 1);
    EXPECT_EQ(static_cast<int>(Tag::UnescapedVariable), 2);
    EXPECT_EQ(static_cast<int>(Tag::SectionBegin), 3);
    EXPECT_EQ(static_cast<int>(Tag::SectionEnd), 4);
    EXPECT_EQ(static_cast<int>(Tag::InvertedSectionBegin), 5);
    EXPECT_EQ(static_cast<int>(Tag::Comment), 6);
    EXPECT_EQ(static_cast<int>(Tag::Partial), 7);
    EXPECT_EQ(static_cast<int>(Tag::SetDelimiter), 8);
    EXPECT_EQ(sizeof(Tag::Type), 4u);
    // A node that was not parsed from text has npos as its position, which no real offset can
    // equal; 0 would look like the start of the template.
    EXPECT_EQ(Engine::Component().position, std::string::npos);
}

TEST(Parser, TrimUsesCurrentLocaleClassification) {
    EXPECT_EQ(Mustache::trim(std::string(" \t\n\v\f\rab c\r\n ")), "ab c");
    EXPECT_EQ(Mustache::trim(std::string(" \t ")), "");
    EXPECT_EQ(Mustache::trim(std::string("")), "");
    // Bytes above 127 are not space in the classic locale.
    EXPECT_EQ(Mustache::trim(std::string("\xa0x\xa0")), "\xa0x\xa0");
    // setlocale returns null when a locale is not installed, so the second name is tried only if
    // the first is missing, and the block is skipped if both are.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr || std::setlocale(LC_CTYPE, "en_US.ISO-8859-1") != nullptr) {
        // Whether byte 0xa0 counts as a space depends on the locale that was found, so the
        // expected result is asked of isspace and not fixed.
        const bool nbspIsSpace = std::isspace(0xa0) != 0;
        EXPECT_EQ(Mustache::trim(std::string("\xa0x")), nbspIsSpace ? "x" : "\xa0x");
        // The locale belongs to the whole process; without this the tests that run later would
        // classify characters differently.
        std::setlocale(LC_CTYPE, "C");
    }
}

// The tree is a holding b (which holds x) and y, followed by z and c at the top. walkChildren
// starts below the root, so the root is not recorded.
TEST(Parser, WalkStopAndSkip) {
    Engine engine("{{#a}}{{#b}}x{{/b}}y{{/a}}z{{c}}");
    ASSERT_EQ(engine.errorMessage(), "");
    std::vector<std::string> seen;
    auto record = [&seen](Component& node) { seen.push_back(node.isText() ? node.text : node.tag.name); };

    Engine::walkChildren(
        [&](Component& node, int) {
            record(node);
            // Skip leaves out the children of b, so x is missing, but the walk goes on with b's
            // sibling y.
            return node.tag.name == "b" ? Engine::Skip : Engine::Continue;
        },
        engine.rootComponent());
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "y", "z", "c"}));

    seen.clear();
    Engine::walkChildren(
        [&](Component& node, int) {
            record(node);
            // Stop ends the whole walk, not just the current level: z and c lie outside a and are
            // still not visited.
            return node.text == "y" ? Engine::Stop : Engine::Continue;
        },
        engine.rootComponent());
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "x", "y"}));

    // A callback may change the children of the node it is given before they are visited.
    seen.clear();
    // The callback gets the engine's own nodes, so clearing a's children alters the engine's tree
    // for good. This walk therefore comes last; the two before it need b, x and y in place.
    Engine::walkChildren(
        [&](Component& node, int) {
            record(node);
            if (node.tag.name == "a") {
                node.children.clear();
            }
            return Engine::Continue;
        },
        engine.rootComponent());
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "z", "c"}));
}

// walkComponent visits the node it is given first, at the depth given, and
// answers Stop only when the callback stopped the walk.
TEST(Parser, WalkComponentStartsAtTheNode) {
    Engine engine("{{#a}}{{#b}}x{{/b}}y{{/a}}z");
    ASSERT_EQ(engine.errorMessage(), "");
    using Seen = std::vector<std::pair<std::string, int>>;
    Seen seen;
    std::string stopAt;
    // stopAt is captured by reference, so one visitor serves both walks and changes its answer
    // when the string is reassigned. Stop is tested before Skip.
    const auto visit = [&](Component& node, int depth) {
        seen.emplace_back(node.isText() ? node.text : node.tag.name, depth);
        return node.text == stopAt ? Engine::Stop : node.tag.name == "b" ? Engine::Skip : Engine::Continue;
    };
    stopAt = "none";
    // Depths count on from the 3 passed in: a is at 3, its children b and y at 4. Skip at b only
    // prunes x and is not passed up as the result, so the finished walk answers Continue.
    EXPECT_EQ(Engine::walkComponent(visit, engine.rootComponent().children.front(), 3), Engine::Continue);
    EXPECT_EQ(seen, (Seen{{"a", 3}, {"b", 4}, {"y", 4}}));
    seen.clear();
    stopAt = "y";
    // Without a depth argument the walk starts at 0, and the root comes first with its empty name.
    EXPECT_EQ(Engine::walkComponent(visit, engine.rootComponent()), Engine::Stop);
    EXPECT_EQ(seen, (Seen{{"", 0}, {"a", 1}, {"b", 2}, {"y", 2}}));
}

TEST(Parser, CopiesShareSectionTextAndDelimiters) {
    Engine engine("{{=[ ]=}}[#s]x[/s]");
    ASSERT_EQ(engine.errorMessage(), "");
    const Component copy = engine.rootComponent();
    ASSERT_EQ(copy.children.size(), 2u);
    EXPECT_EQ(copy.children[0].tag.delimiterSet, engine.rootComponent().children[0].tag.delimiterSet);
    EXPECT_EQ(copy.children[1].tag.sectionText, engine.rootComponent().children[1].tag.sectionText);
    // The child nodes themselves are duplicated: the copy's text node has its own address, so
    // changing one tree's children does not touch the other's.
    EXPECT_NE(&copy.children[1].children[0], &engine.rootComponent().children[1].children[0]);
}

// Exactly maxNesting open sections are accepted and one more is refused. Each {{#a}} is 6 bytes,
// so the extra tag starts at limit * 6. It is an inverted section, which shows that both kinds
// count towards the limit.
TEST(Parser, NestingBeyondLimitIsAnError) {
    const std::size_t limit = Engine::maxNesting;
    std::string deepest;
    for (std::size_t i = 0; i < limit; ++i) {
        deepest += "{{#a}}";
    }
    std::string closers;
    for (std::size_t i = 0; i < limit; ++i) {
        closers += "{{/a}}";
    }
    EXPECT_EQ(Engine(deepest + closers).errorMessage(), "");
    EXPECT_EQ(Engine(deepest + "{{^b}}" + closers).errorMessage(),
              "Sections nested too deeply at " + std::to_string(limit * 6));
}

// No time is measured; a search that starts over at each byte would show as a test that takes far
// too long.
TEST(Parser, LongTextsAreLinear) {
    // A delimiter-like run that never closes must not be searched again and
    // again: a few MB of it parse at once.
    std::string text(4 << 20, '{');
    EXPECT_EQ(Engine(text).errorMessage(), "Unclosed tag at 0");
    std::string delimiters = "{{=<" + std::string(1000, 'x') + " " + std::string(1000, 'y') + ">=}}";
    std::string body;
    // Each piece matches the first 1000 bytes of the 1001-byte opening delimiter and then has z
    // where an x is needed. The 2000 near misses must come out as a single text node after the
    // delimiter node.
    for (int i = 0; i < 2000; ++i) {
        body += "<" + std::string(999, 'x') + "z";
    }
    Engine engine(delimiters + body);
    EXPECT_EQ(engine.errorMessage(), "");
    ASSERT_EQ(engine.rootComponent().children.size(), 2u);
    EXPECT_EQ(engine.rootComponent().children[1].text, body);
}

struct ScanCase {
    const char* name;
    std::string input;
    std::string message;
    std::string tree;
};

// Names the row where GoogleTest would print its bytes.
void PrintTo(const ScanCase& row, std::ostream* out) {
    *out << row.name;
}

// Instantiated tests run under the suite name Cases/ScanTree, so the plain tests named ScanTree
// further down form a suite of their own.
class ScanTree : public testing::TestWithParam<ScanCase> {};

// The tree and message left by a parse, valid or not: closing nodes are gone
// only where the section check removed them.
TEST_P(ScanTree, LeavesTree) {
    const ScanCase& c = GetParam();
    Engine engine(c.input);
    EXPECT_EQ(engine.errorMessage(), c.message);
    EXPECT_EQ(dumpTree(engine), c.tree);
}

// The section check runs after a complete scan and removes closing nodes as it goes. An unclosed
// tag or a stray closer ends the scan first, so the End nodes stay. In CheckStopsAtFirstFailure a
// loses its End, b fails on the name c, and d, not yet reached, keeps its End. A body is recorded
// when the closer is scanned, so a section still open has none.
const ScanCase scanCases[] = {
    {"SiblingAndNestedSections", "{{#a}}1{{#b}}2{{/b}}3{{#c}}4{{/c}}5{{/a}}6{{#d}}7{{/d}}", "",
     "0 Section 'a' @0 body='1{{#b}}2{{/b}}3{{#c}}4{{/c}}5'\n1 Text '1' @6\n1 Section 'b' @7 body='2'\n2 Text '2' @13\n"
     "1 Text '3' @20\n1 Section 'c' @21 body='4'\n2 Text '4' @27\n1 Text '5' @34\n0 Text '6' @41\n"
     "0 Section 'd' @42 body='7'\n1 Text '7' @48\n"},
    {"EmptySections", "{{#a}}{{/a}}{{^b}}{{#c}}{{/c}}{{/b}}", "",
     "0 Section 'a' @0 body=''\n0 Inverted 'b' @12 body='{{#c}}{{/c}}'\n1 Section 'c' @18 body=''\n"},
    {"UnclosedTagKeepsClosingNodes", "{{#a}}x{{/a}}{{#b}}{{", "Unclosed tag at 19",
     "0 Section 'a' @0 body='x'\n1 Text 'x' @6\n1 End 'a' @7\n0 Section 'b' @13\n"},
    {"InvalidDelimitersKeepOpenSections", "{{#a}}x{{#b}}y{{=x=}}", "Invalid set delimiter tag at 14",
     "0 Section 'a' @0\n1 Text 'x' @6\n1 Section 'b' @7\n2 Text 'y' @13\n"},
    {"CheckStopsAtFirstFailure", "{{#a}}{{/a}}{{#b}}x{{/c}}{{#d}}{{/d}}", "Unclosed section \"b\" at 12",
     "0 Section 'a' @0 body=''\n0 Section 'b' @12 body='x'\n1 Text 'x' @18\n1 End 'c' @19\n"
     "0 Section 'd' @25 body=''\n1 End 'd' @31\n"},
    {"UnopenedKeepsStrayNode", "{{#a}}{{/a}}x{{/a}}", "Unopened section \"a\" at 13",
     "0 Section 'a' @0 body=''\n1 End 'a' @6\n0 Text 'x' @12\n0 End 'a' @13\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ScanTree, testing::ValuesIn(scanCases),
                         [](const testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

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
    // Each outer section gives 1 node for itself, 80 for its forty text and variable pairs, and 3
    // for the two inner sections and their text: 84, or 252 in all. Its direct children are the 80
    // and one inner section, hence 81 below.
    EXPECT_EQ(nodes, 3u * (1 + 80 + 3));
    ASSERT_EQ(engine.rootComponent().children.size(), 3u);
    EXPECT_EQ(engine.rootComponent().children[1].children.size(), 81u);
    std::string withoutText = engine.render(qorvtest::object({{"s", qorvtest::yes}, {"v", qorvtest::text("V")}}));
    // Dropping every t leaves the forty values and "in", neither of which contains that letter.
    withoutText.erase(std::remove(withoutText.begin(), withoutText.end(), 't'), withoutText.end());
    EXPECT_EQ(withoutText, expected);
}

// Delimiters of every length, with near misses before each match.
TEST(ScanTree, DelimiterSearch) {
    const qorvtest::Data root = qorvtest::object({{"x", qorvtest::text("X")}});
    // The lengths are 1, 2, 8, 9 and 20 bytes, so both sides of the eight-byte boundary are
    // covered.
    for (const std::string& open : {std::string("<"), std::string("<%"), std::string("<<<<<<<<"),
                                    std::string("<<<<<<<<<"), std::string("<<<<<<<<<<<<<<<<<<<<")}) {
        const std::string close(open.size(), '>');
        // The opening delimiter less its last byte, empty when the delimiter is one byte long. It
        // must stay text, as must the closing delimiter that stands outside a tag after it.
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
    // A fixed seed gives the same needles and haystacks on each run, so a failure can be repeated.
    unsigned state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so 15 higher bits are used,
        // giving 0 to 32767.
        return (state >> 16) & 0x7fff;
    };
    for (int round = 0; round < 200; ++round) {
        std::string needle;
        // Lengths run from 9 to 32 bytes.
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
        // Goes one past the end on purpose: find must answer npos there, as std::string does, and
        // not read beyond the text.
        for (std::size_t from = 0; from <= haystack.size() + 1; ++from) {
            ASSERT_EQ(searcher.find(haystack, from), haystack.find(needle, from))
                << "needle " << needle << " from " << from << " in " << haystack;
        }
    }
}

// Counts the comparisons that a search makes through its string's traits.
std::size_t comparisons = 0;

// Hides eq and find of the standard traits, and a string type built on it calls these instead. The
// inherited compare is not counted, so a search that relied on it would seem to cost nothing.
struct CountingTraits : std::char_traits<char> {
    static bool eq(char a, char b) {
        ++comparisons;
        return a == b;
    }
    // Counts each byte it looks at, the match included: a hit at index i adds i + 1, and a miss
    // adds n.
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
    // The haystack is three blocks of n bytes, each n - 1 matching bytes and then an x, followed
    // by the needle itself, so the first match is at 3 * n.
    const auto cost = [](std::size_t n) {
        const CountedString needle(n, 'L');
        CountedString haystack;
        for (int i = 0; i < 3; ++i) {
            haystack += CountedString(n - 1, 'L') + CountedString(1, 'x');
        }
        haystack += needle;
        // Reset once the strings are built and before the searcher is made, so that the cost of
        // preparing the needle is included.
        comparisons = 0;
        const Mustache::detail::Searcher<CountedString> searcher(needle);
        EXPECT_EQ(searcher.find(haystack, 0), 3 * n);
        return comparisons;
    };
    const std::size_t small = cost(50000);
    const std::size_t large = cost(200000);
    // With no comparisons counted, the ratio check below would pass as 0 <= 0 and prove nothing.
    ASSERT_GT(small, 0u);
    // The needle grows four times. Linear work grows about four times too and squared work about
    // sixteen, so 4.5 leaves a little room and still tells them apart.
    EXPECT_LE(static_cast<double>(large), 4.5 * static_cast<double>(small))
        << small << " comparisons at 50000 bytes, " << large << " at 200000";
}

// A failing text parsed with a caller's Context leaves the delimiters as its
// set-delimiter tags left them, as without the second scan.
TEST(ScanTree, FailedParseKeepsDelimitersItSet) {
    Engine engine;
    Engine::Context ctx;
    // The unclosed section is noticed only after the whole text has been read, so the tag before
    // it has already changed the Context. That tag is 9 bytes long, which gives the 9 in the
    // message.
    engine.parse("{{=[ ]=}}[#x]", ctx);
    EXPECT_EQ(engine.errorMessage(), "Unclosed section \"x\" at 9");
    EXPECT_EQ(ctx.delimiterSet.begin, "[");
    EXPECT_EQ(ctx.delimiterSet.end, "]");
    Engine other;
    Engine::Context second;
    // Two 9-byte tags, the second setting the braces again, put the section at 18 and leave the
    // Context with the default pair.
    other.parse("{{=[ ]=}}[={{ }}=]{{#x}}", second);
    EXPECT_EQ(other.errorMessage(), "Unclosed section \"x\" at 18");
    EXPECT_TRUE(second.delimiterSet.isDefault());
}

} // namespace
