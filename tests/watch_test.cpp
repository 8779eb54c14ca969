// SPDX-License-Identifier: MIT
// The watched render: what it tells of tags whose names resolve to nothing,
// and the closing tag that a failed parse did not match.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qorvmustache/engine.hpp"
#include "support/values.hpp"

namespace {

using Engine = Mustache::Mustache<std::string>;

using namespace qorvtest;

// One event as "Kind Type name@position", followed for a tag inside a
// partial's or a lambda's text by "<name@position" of each tag that brought
// the text in, innermost first, and by "#" and the depth of the stack.
std::string describe(const Engine::WatchEvent& event) {
    static const char* const kinds[] = {"Missing", "Hidden", "Loaded"};
    static const char* const types[] = {"None",     "Variable", "UnescapedVariable", "SectionBegin", "SectionEnd",
                                        "Inverted", "Comment",  "Partial",           "SetDelimiter"};
    std::string line = std::string(kinds[event.kind]) + ' ' + types[event.tag->tag.type] + ' ' + event.tag->tag.name +
                       '@' + std::to_string(event.tag->position);
    for (const Engine::Source* source = event.source; source != nullptr; source = source->parent) {
        line += " <" + source->tag->tag.name + '@' + std::to_string(source->tag->position);
    }
    return line + " #" + std::to_string(event.context->items.size());
}

struct WatchCase {
    const char* name;
    std::string input;
    Data data;
    std::string output;
    std::vector<std::string> events;
};

void PrintTo(const WatchCase& row, std::ostream* out) {
    *out << row.name;
}

class Watch : public testing::TestWithParam<WatchCase> {};

TEST_P(Watch, TellsUnresolvedTags) {
    const WatchCase& c = GetParam();
    Engine engine(c.input);
    ASSERT_EQ(engine.errorMessage(), "");
    std::vector<std::string> events;
    const std::string output = engine.renderWatched(c.data, [&](const Engine::WatchEvent& event) {
        events.push_back(describe(event));
        // Each Missing event is for a name that the stack does not resolve.
        if (event.kind == Engine::WatchEvent::Missing && event.tag->tag.type != Engine::Tag::Partial) {
            EXPECT_EQ(event.context->get(event.tag->tag.name), nullptr);
        }
    });
    EXPECT_EQ(output, c.output);
    EXPECT_EQ(events, c.events);
    // A watch changes nothing of the render.
    Engine plain(c.input);
    EXPECT_EQ(plain.render(c.data), c.output);
}

const WatchCase watchCases[] = {
    {"Variable",
     "a{{x}}b{{{y}}}{{&z}}",
     object({}),
     "ab",
     {"Missing Variable x@1 #1", "Missing UnescapedVariable y@7 #1", "Missing UnescapedVariable z@14 #1"}},
    {"Sections",
     "{{#s}}S{{/s}}{{^t}}T{{/t}}",
     object({}),
     "T",
     {"Missing SectionBegin s@0 #1", "Missing Inverted t@13 #1"}},
    // A name that is found, whatever it holds, is not told; nor are the tags
    // of a section that does not render.
    {"Found",
     "{{x}}{{#f}}{{gone}}{{/f}}{{^f}}{{x}}{{/f}}{{#o}}{{x}}{{/o}}{{a.b}}",
     object({{"x", text("X")}, {"f", no}, {"o", object({})}, {"a", object({{"b", yes}})}}),
     "XXX",
     {}},
    {"DottedName", "{{a.b}}", object({{"a", object({{"c", text("c")}})}}), "", {"Missing Variable a.b@0 #1"}},
    {"Partials", "{{>p}}{{>h}}", object({{"h", text("H")}}), "", {"Missing Partial p@0 #1", "Hidden Partial h@6 #1"}},
    {"InsidePartial",
     "ab{{>p}}",
     object({{"p", partial("c{{y}}")}}),
     "abc",
     {"Loaded Partial p@2 #1", "Missing Variable y@1 <p@2 #1"}},
    {"NestedPartial",
     "{{>p}}",
     object({{"p", partial("-{{>q}}")}, {"q", partial("{{#s}}{{/s}}")}}),
     "-",
     {"Loaded Partial p@0 #1", "Loaded Partial q@1 <p@0 #1", "Missing SectionBegin s@0 <q@1 <p@0 #1"}},
    // Each element's pass tells again, with the element on the stack.
    {"ListSection",
     "{{#l}}[{{n}}]{{/l}}",
     object({{"l", list({object({}), object({{"n", text("1")}}), object({})})}}),
     "[][1][]",
     {"Missing Variable n@7 #2", "Missing Variable n@7 #2"}},
    {"Lambdas",
     "{{lam}}{{#wrap}}({{z}}){{/wrap}}",
     object({{"lam", returns("{{y}}")}, {"wrap", lambda([](const std::string& in) { return Data(in); })}}),
     "()",
     {"Missing Variable y@0 <lam@0 #1", "Missing Variable z@1 <wrap@7 #1"}},
    {"LambdaInPartial",
     "{{>p}}",
     object({{"p", partial("x{{lam}}")}, {"lam", returns("{{y}}")}}),
     "x",
     {"Loaded Partial p@0 #1", "Missing Variable y@0 <lam@1 <p@0 #1"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Watch, testing::ValuesIn(watchCases),
                         [](const testing::TestParamInfo<WatchCase>& info) { return std::string(info.param.name); });

TEST(Watch, OutputFunctionFormAndEmptyWatcher) {
    Engine engine("<{{x}}{{>p}}>");
    const Data root = object({{"p", partial("{{y}}")}});
    Engine::Context ctx;
    ctx.push(&root);
    std::string out;
    std::vector<std::string> events;
    engine.renderWatched([&](const std::string& piece) { out += piece; }, ctx,
                         [&](const Engine::WatchEvent& event) { events.push_back(describe(event)); });
    EXPECT_EQ(out, "<>");
    EXPECT_EQ(events, (std::vector<std::string>{"Missing Variable x@1 #1", "Loaded Partial p@6 #1",
                                                "Missing Variable y@0 <p@6 #1"}));
    EXPECT_EQ(engine.renderWatched(root, Engine::Watcher()), "<>");
}

// The partial's text as the watcher sees it is the text its function
// returned, also when the render took its tree from the texts parsed before.
TEST(Watch, SourceHoldsPartialText) {
    Engine engine("{{>p}}{{>p}}");
    std::vector<std::string> texts;
    engine.renderWatched(object({{"p", partial("ab{{c}}")}}), [&](const Engine::WatchEvent& event) {
        if (event.kind == Engine::WatchEvent::Loaded) {
            texts.push_back("loaded " + *event.text);
        } else {
            texts.push_back(event.source->text->substr(event.tag->position));
            EXPECT_EQ(event.source->value->getType(), Data::Partial);
        }
    });
    EXPECT_EQ(texts, (std::vector<std::string>{"loaded ab{{c}}", "{{c}}", "loaded ab{{c}}", "{{c}}"}));
}

struct ClosingCase {
    const char* name;
    std::string input;
    std::string closer; // "name@position", or empty for none
};

void PrintTo(const ClosingCase& row, std::ostream* out) {
    *out << row.name;
}

class UnmatchedClosingTag : public testing::TestWithParam<ClosingCase> {};

TEST_P(UnmatchedClosingTag, FindsCloser) {
    const ClosingCase& c = GetParam();
    const Engine engine(c.input);
    const Engine::Component* closer = engine.unmatchedClosingTag();
    EXPECT_EQ(closer == nullptr ? std::string() : closer->tag.name + '@' + std::to_string(closer->position), c.closer);
    if (closer != nullptr) {
        EXPECT_EQ(closer->tag.type, Engine::Tag::SectionEnd);
    }
}

const ClosingCase closingCases[] = {
    {"Mismatch", "{{^ntp}}\n x\n{{/ntpp}}\n", "ntpp@12"},
    {"AfterMatchedSections", "{{#a}}{{#b}}{{/b}}{{/a}}{{#c}}x{{/d}}{{#e}}{{/e}}", "d@31"},
    // /a closes b and /b closes a: the check fails at a, closed by /b.
    {"Crossed", "{{#a}}{{#b}}{{/a}}{{/b}}", "b@18"},
    {"InsideUnclosed", "{{#s}}{{#t}}{{/u}}", "u@12"},
    {"OtherDelimiters", "{{=<% %>=}}<%#a%>x<%/b%>", "b@18"},
    {"NoCloser", "{{#a}}x", ""},
    {"Unopened", "{{/a}}", ""},
    {"Valid", "{{#a}}{{/a}}", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, UnmatchedClosingTag, testing::ValuesIn(closingCases),
                         [](const testing::TestParamInfo<ClosingCase>& info) { return std::string(info.param.name); });

} // namespace
