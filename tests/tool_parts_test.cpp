// SPDX-License-Identifier: MIT
// The program's YAML reader and --set options, on texts in memory.
#include <chrono>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "render_set.hpp"
#include "set_option.hpp"
#include "yaml_data.hpp"

namespace {

using qorvtool::DataError;

// Passed to both readYaml and parseSetting. The bracket counts and the 512 in expected messages
// are written out by hand, so a new value here means changing those rows too.
constexpr std::size_t maxDepth = 512;

// The documents as compact JSON, one line each.
std::string compact(const std::vector<Json::Value>& documents) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::string text;
    for (const Json::Value& document : documents) {
        text += Json::writeString(builder, document) + "\n";
    }
    return text;
}

// "LINE:COLUMN: message", lines ending at line feeds, columns in bytes.
std::string located(const std::string& text, const DataError& error) {
    // error.offset counts bytes from 0, lines and columns from 1. In the DuplicateKey row the
    // second a is at offset 15: the loop passes three line feeds, the last at 14, so line is 4,
    // start is 15 and the column is 15 - 15 + 1 = 1. An offset equal to the text's length works
    // too, as for a list still open at the end.
    std::size_t line = 1;
    std::size_t start = 0;
    for (std::size_t i = 0; i < error.offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            start = i + 1;
        }
    }
    return std::to_string(line) + ":" + std::to_string(error.offset - start + 1) + ": " + error.message;
}

// The documents of a YAML text, or its error.
std::string readYaml(const std::string& text) {
    std::vector<Json::Value> documents;
    DataError error;
    if (!qorvtool::readYaml(text, maxDepth, documents, error)) {
        return located(text, error);
    }
    return compact(documents);
}

// Nine levels of nine aliases each: 9^9 values if expanded.
std::string aliasBomb() {
    std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x]\n";
    for (int level = 1; level <= 9; ++level) {
        const std::string previous = "*a" + std::to_string(level - 1);
        text += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
        for (int i = 0; i < 9; ++i) {
            text += (i == 0 ? "" : ", ") + previous;
        }
        text += "]\n";
    }
    return text;
}

// The name becomes part of a GoogleTest test name, so it must be unique among the rows and hold no
// spaces or punctuation.
struct YamlCase {
    const char* name;
    std::string yaml;
    std::string expected; // compact documents, or LINE:COLUMN: message
};

// Nested empty lists look the same in YAML and in compact JSON, so deep512 is both input and
// expected output. Both strings must stay above yamlCases, which copies them: variables of one
// file are initialized in the order of their definitions.
const std::string deep512 = std::string(512, '[') + std::string(512, ']');
const std::string deep513 = std::string(513, '[') + std::string(513, ']');

// In AliasPastTheLimit the anchored node itself fits, with 500 lists around it and 12 of its own.
// The alias stands inside 506 lists, so its 12 more reach 518. The error belongs to the alias: 500
// brackets, 3 bytes of anchor, 25 of node, 2 of separator and 6 brackets precede it, which makes
// column 537.
const YamlCase yamlCases[] = {
    // Core schema: only these plain forms are not strings.
    {"CoreSchemaTypes",
     "yes: yes\nhex: 0x1F\noct: 0o17\nexp: 1e3\nlead: 012\nneg: -3\ndot: .5\nnul: ~\nempty:\nt: True\nf: FALSE\n"
     "on: on\nver: 1.2.3\nstr: \"12\"\nsq: 'true'\nblock: |\n  two\n  lines\n",
     R"({"block":"two\nlines\n","dot":0.5,"empty":null,"exp":1000.0,"f":false,"hex":31,"lead":12,"neg":-3,)"
     R"("nul":null,"oct":15,"on":"on","sq":"true","str":"12","t":true,"ver":"1.2.3","yes":"yes"})"
     "\n"},
    {"IntegersPastSixtyFourBitsAreReals",
     "[9223372036854775807, 18446744073709551615, 18446744073709551616, -9223372036854775808]",
     "[9223372036854775807,18446744073709551615,1.8446744073709552e+19,-9223372036854775808]\n"},
    {"Tags", "[!!str 12, !!int \"7\", !!float 1, !!null '', ! 12, !!bool true]", "[\"12\",7,1.0,null,\"12\",true]\n"},
    {"KeysAreTheirText", "1: a\ntrue: b\n~: c\n", "{\"1\":\"a\",\"true\":\"b\",\"~\":\"c\"}\n"},
    {"Anchors", "base: &b {x: 1, y: [a, b]}\ncopy: *b\nname: &n N\nagain: *n\n",
     R"({"again":"N","base":{"x":1,"y":["a","b"]},"copy":{"x":1,"y":["a","b"]},"name":"N"})"
     "\n"},
    // The later node with a name is the one that an alias names.
    {"AnchorRedefined", "[&a [1, &a 2], *a]", "[[1,2],2]\n"},
    {"SeveralDocuments", "a: 1\n---\nb: 2\n--- 3\n", "{\"a\":1}\n{\"b\":2}\n3\n"},
    {"EmptyStreamHasNoDocument", "# nothing\n", ""},
    {"EmptyDocumentAddsNothing", "a: 1\n---\n", "{\"a\":1}\n"},
    {"NullDocument", "--- ~\n--- !!null\n", "null\nnull\n"},
    {"EscapesAndTabs", "a: \"\\e\\x00\\u00e9\"\nb: x\ty\n", "{\"a\":\"\\u001b\\u0000\\u00e9\",\"b\":\"x\\ty\"}\n"},
    {"NestingAtTheLimit", deep512, deep512 + "\n"},
    {"NestingPastTheLimit", deep513, "1:513: Arrays and objects nested more than 512 levels deep."},
    {"AliasPastTheLimit",
     std::string(500, '[') + "&a [[[[[[[[[[[[1]]]]]]]]]]]], " + std::string(6, '[') + "*a" + std::string(6, ']') +
         std::string(500, ']'),
     "1:537: Arrays and objects nested more than 512 levels deep."},
    {"AliasBomb", aliasBomb(), "6:10: Aliases expand to more than 100000 values."},
    {"DuplicateKey", "a: 1\nb:\n  c: 2\na: 3\n", "4:1: Duplicate key: 'a'"},
    {"DuplicateKeyOfAnotherStyle", "1: x\n\"1\": y\n", "2:1: Duplicate key: '1'"},
    {"DuplicateKeyThroughAlias", "&k name: 1\n*k : 2\n", "2:1: Duplicate key: 'name'"},
    {"CollectionKey", "? [a]\n: 1\n", "1:3: A key must be a scalar: JSON object member names are strings."},
    {"MergeKey", "d: &d {a: 1}\ne:\n  <<: *d\n",
     "3:3: Merge keys (<<) are not part of YAML 1.2: write the members, or quote the key for a member named <<."},
    {"UnknownAlias", "a: *nope\n", "1:4: Alias '*nope' names no anchor before it in its document."},
    {"AnchorsEndWithTheirDocument", "a: &x 1\n---\nb: *x\n",
     "3:4: Alias '*x' names no anchor before it in its document."},
    {"RecursiveAlias", "&a [1, *a]", "1:8: Alias '*a' stands inside the node that it names."},
    {"UnsupportedTag", "a: !color red\n", "1:4: Tag '!color' is not supported: JSON data have no such type."},
    {"TagThatDoesNotFit", "a: !!int 1.5\n", "1:4: '1.5' is not a value of !!int."},
    {"Infinity", "a: .inf\n", "1:4: '.inf' is not a number that JSON data can hold; quote it to keep it as text."},
    {"NumberTooLarge", "a: 1e999\n", "1:4: '1e999' is not a number."},
    {"HexTooLarge", "a: 0x10000000000000000\n", "1:4: '0x10000000000000000' does not fit in 64 bits."},
    // Columns count bytes, as for JSON.
    {"GrammarErrorAfterMultibyte", "ü: [é, \"x\" y]\n",
     "1:14: did not find expected ',' or ']' while parsing a flow sequence"},
    {"GrammarErrorAfterByteOrderMark",
     "\xef\xbb\xbf"
     "a: [1\n",
     "2:1: did not find expected ',' or ']' while parsing a flow sequence"},
    {"ControlCharacter", "a: x\x1b[2J\n", "1:5: Unescaped control character in a string."},
    {"ControlCharacterInAComment", "a: 1 # \x07\n", "1:8: Unescaped control character in a string."},
    {"Delete", "a: x\x7f\n", "1:5: control characters are not allowed"},
    {"InvalidUtf8", "a: \"\xc3\x28\"\n", "1:5: Invalid UTF-8 in a string."},
};

class YamlRead : public testing::TestWithParam<YamlCase> {};

TEST_P(YamlRead, GivesTheDocumentsOrTheError) {
    // GTEST_SKIP returns from the test, so a build without libyaml shows these rows as skipped,
    // not failed.
    if (!qorvtool::yamlSupported()) {
        GTEST_SKIP() << "built without libyaml";
    }
    EXPECT_EQ(readYaml(GetParam().yaml), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, YamlRead, testing::ValuesIn(yamlCases),
                         [](const testing::TestParamInfo<YamlCase>& info) { return std::string(info.param.name); });

// Looks at names alone, so it needs no skip without libyaml. The extension must come last, be in
// lower case and have something before it.
TEST(YamlRead, NamesThatAreYaml) {
    EXPECT_TRUE(qorvtool::isYamlName("site.yaml"));
    EXPECT_TRUE(qorvtool::isYamlName("dir/site.yml"));
    EXPECT_FALSE(qorvtool::isYamlName(".yaml"));
    EXPECT_FALSE(qorvtool::isYamlName("site.yaml.json"));
    EXPECT_FALSE(qorvtool::isYamlName("site.YAML"));
}

// The value of one --set, as compact JSON, or its usage error.
std::string parsed(const std::string& argument) {
    qorvtool::Setting s;
    std::string problem;
    if (!qorvtool::parseSetting(argument, maxDepth, s, problem)) {
        return problem;
    }
    std::string names;
    for (const std::string& name : s.names) {
        // The brackets make the split visible: net.wan.mtu gives <net><wan><mtu>, an unsplit name
        // would give <net.wan.mtu>.
        names += "<" + name + ">";
    }
    return names + " " + compact({s.value});
}

// Text that is not JSON is no error but becomes a string as a whole, as the unclosed [1,2 and the
// array with a comment do. The first = ends the path, so eq=a=b has the value a=b.
TEST(SetOption, ValueIsJsonWhenItIsJson) {
    const std::pair<const char*, const char*> rows[] = {
        {"net.wan.mtu=1500", "<net><wan><mtu> 1500\n"},
        {"on=true", "<on> true\n"},
        {"q=\"x y\"", "<q> \"x y\"\n"},
        {"l=[1, 2]", "<l> [1,2]\n"},
        {"o={\"a\": null}", "<o> {\"a\":null}\n"},
        {"s=hello", "<s> \"hello\"\n"},
        {"e=", "<e> \"\"\n"},
        {"eq=a=b", "<eq> \"a=b\"\n"},
        {"broken=[1,2", "<broken> \"[1,2\"\n"},
        {"comment=[1 /* c */]", "<comment> \"[1 /* c */]\"\n"},
        {"yes=yes", "<yes> \"yes\"\n"},
    };
    for (const auto& [argument, expected] : rows) {
        EXPECT_EQ(parsed(argument), expected) << argument;
    }
}

// Names and values keep the rule for strings of data, as data files do: raw
// control bytes and invalid UTF-8 are refused, escaped ones and JSON's
// white space between tokens are not.
TEST(SetOption, TextRule) {
    // Columns count bytes of the whole argument, path and = included: the \xc0 in the fourth row
    // is byte 10. A line feed inside plain text is refused, while the one after the comma in the
    // l= row stands between JSON tokens. A control byte in the path is shown as #001, so the
    // message holds no raw one.
    const std::pair<std::string, std::string> rows[] = {
        {"x=e\x1b[31m", "--set x: column 4: Unescaped control character in a string."},
        {"x=a\nb", "--set x: column 4: Unescaped control character in a string."},
        {"x=\"\xff\"", "--set x: column 4: Invalid UTF-8 in a string."},
        {"x=[\"a\", \"\xc0\xaf\"]", "--set x: column 10: Invalid UTF-8 in a string."},
        {"x=\xff", "--set x: column 3: Invalid UTF-8 in a string."},
        {"a\x01.b=1", "--set a#001.b: column 2: Unescaped control character in a string."},
        {"l=[1,\n\"\\u001b\"]", "<l> [1,\"\\u001b\"]\n"},
        {"s=caf\xc3\xa9", "<s> \"caf\\u00e9\"\n"},
    };
    for (const auto& [argument, expected] : rows) {
        EXPECT_EQ(parsed(argument), expected) << argument;
    }
}

TEST(SetOption, PathErrors) {
    EXPECT_EQ(parsed("novalue"), "--set takes PATH=VALUE, not 'novalue'");
    for (const char* argument : {"=1", "a..b=1", ".a=1", "a.=1"}) {
        // The path is the text before the first =, which is empty for =1. The message quotes the
        // whole argument first, then this path.
        const std::string path = std::string(argument).substr(0, std::string(argument).find('='));
        EXPECT_EQ(parsed(argument), "--set " + std::string(argument) + ": the path '" + path + "' has an empty name");
    }
    // Names in the path count towards the limit, since each wraps the value in one more object: 2
    // names and 511 lists make 513. With 510 lists the next check reaches exactly 512 and passes.
    const std::string deep = "a.b=" + std::string(511, '[') + std::string(511, ']');
    EXPECT_EQ(parsed(deep), "--set a.b: arrays and objects nested more than 512 levels deep");
    EXPECT_EQ(parsed("a.b=" + std::string(510, '[') + std::string(510, ']')).substr(0, 9), "<a><b> [[");
    // The brackets are not closed, so this is not JSON, yet the depth error comes before the
    // fallback to a string that broken=[1,2 gets.
    EXPECT_EQ(parsed("a=" + std::string(2000, '[')), "--set a: arrays and objects nested more than 512 levels deep");
}

// The --set options applied in order after the documents; the documents
// appended, or the first error.
std::string applied(std::vector<Json::Value> documents, const std::vector<std::string>& arguments) {
    // Marks where the given documents end, so the result shows just what the options appended.
    const std::size_t before = documents.size();
    for (const std::string& argument : arguments) {
        qorvtool::Setting s;
        std::string problem;
        // addSetting needs the Setting that parseSetting fills, and || skips it when parsing
        // failed. Whichever fails leaves its message in problem, and later options are not tried.
        if (!qorvtool::parseSetting(argument, maxDepth, s, problem) || !qorvtool::addSetting(documents, s, problem)) {
            return problem;
        }
    }
    return compact(std::vector<Json::Value>(documents.begin() + static_cast<std::ptrdiff_t>(before), documents.end()));
}

// jsoncpp's >> throws on a syntax error, so a malformed literal fails the calling test.
Json::Value json(const std::string& text) {
    Json::Value value;
    std::istringstream in(text);
    in >> value;
    return value;
}

TEST(SetOption, PathRunsThroughObjectsOnly) {
    // Each option appends a document of its own, even when an earlier one set the same path.
    EXPECT_EQ(applied({}, {"net.wan.mtu=1500", "net.wan={\"up\": true}"}),
              "{\"net\":{\"wan\":{\"mtu\":1500}}}\n{\"net\":{\"wan\":{\"up\":true}}}\n");
    // A null on the path counts like an absent member, while the string in the next check blocks
    // it.
    EXPECT_EQ(applied({json(R"({"net": {"wan": null}})")}, {"net.wan.mtu=1"}), "{\"net\":{\"wan\":{\"mtu\":1}}}\n");
    EXPECT_EQ(applied({json(R"({"net": {"wan": "ppp0"}})")}, {"net.wan.mtu=1"}),
              "--set net.wan.mtu: the data member net.wan is a string, not an object");
    EXPECT_EQ(applied({json(R"({"net": [1]})")}, {"net.x=1"}),
              "--set net.x: the data member net is an array, not an object");
    EXPECT_EQ(applied({json("[1]")}, {"a=1"}), "--set a: the data are an array, not an object");
    // A later object replaces the string, a later number the object.
    EXPECT_EQ(applied({json(R"({"net": "x"})"), json(R"({"net": {}})")}, {"net.a=1"}), "{\"net\":{\"a\":1}}\n");
    EXPECT_EQ(applied({json(R"({"net": {}})"), json(R"({"net": 4})")}, {"net.a=1"}),
              "--set net.a: the data member net is a number, not an object");
    // The array does no harm here, unlike the lone [1] above, because a later object replaces it.
    // The path then stops at wan, which holds true.
    EXPECT_EQ(applied({json("[1]"), json(R"({"net": {"wan": true}})")}, {"net.wan.x=1"}),
              "--set net.wan.x: the data member net.wan is a boolean, not an object");
    // An earlier --set counts like a document; the last name may be anything.
    EXPECT_EQ(applied({}, {"net=5", "net.x=1"}), "--set net.x: the data member net is a number, not an object");
    EXPECT_EQ(applied({json(R"({"net": 5})")}, {"net=6"}), "{\"net\":6}\n");
}

} // namespace

namespace {

// A set of fake jobs: odd ones fail when `failOdd`, each prints one line;
// what the set printed and did, in order.
std::string runSet(std::size_t count, bool failOdd, bool commitFails = false) {
    std::vector<qorvtool::RenderTarget> targets;
    for (std::size_t i = 0; i < count; ++i) {
        targets.push_back({"t" + std::to_string(i), "o" + std::to_string(i)});
    }
    std::string printed;
    qorvtool::RenderSteps steps;
    // Jobs may run at the same time, so this callback writes only to its own report; appending to
    // printed here would be a data race.
    steps.prepare = [&](std::size_t i, qorvtool::JobReport& report) {
        // Later jobs finish first, so the order printed is not the order run.
        std::this_thread::sleep_for(std::chrono::milliseconds(count - i));
        // A negative priority marks plain output; the print step puts "log: " before lines of
        // priority 0 or more.
        report.lines.push_back({-1, "job " + std::to_string(i)});
        report.ready = !(failOdd && i % 2 == 1);
        // Job 2 throws after adding its line and setting ready, so the exception must count as a
        // failure whatever the report says, and the line must still be printed.
        if (i == 2 && failOdd) {
            throw std::bad_alloc();
        }
    };
    steps.discard = [&] { printed += "[discard]\n"; };
    steps.commit = [&](std::vector<qorvtool::ReportLine>& lines) {
        lines.push_back({3, "committed"});
        return !commitFails;
    };
    steps.print = [&](const qorvtool::ReportLine& line) {
        printed += (line.priority >= 0 ? "log: " : "") + line.text + "\n";
    };
    steps.error = [&](const std::string& message) { printed += "error: " + message + "\n"; };
    // The exit status joins the same string, so one comparison covers output, order and result.
    const int status = qorvtool::renderSet(targets, 4, false, steps);
    return printed + "exit " + std::to_string(status);
}

TEST(RenderSet, CommitsOnlyWhenEveryJobIsReady) {
    EXPECT_EQ(runSet(3, false), "job 0\njob 1\njob 2\nlog: committed\nexit 0");
    EXPECT_EQ(runSet(2, false, true), "job 0\njob 1\nlog: committed\nexit 1");
    // A job that throws has failed, with its message after its own lines.
    EXPECT_EQ(runSet(5, true), "job 0\njob 1\njob 2\nerror: out of memory\njob 3\njob 4\n[discard]\n"
                               "error: nothing replaced: 3 of 5 templates failed: t1, t2, t3\nexit 1");
}

TEST(RenderSet, TargetsAndTheirOutputs) {
    qorvtool::RenderTarget target;
    std::string problem;
    // The split is at the first =, so an output path may contain one but a template path may not.
    ASSERT_TRUE(qorvtool::parseRenderTarget("a=b=c", target, problem));
    EXPECT_EQ(target.templatePath, "a");
    EXPECT_EQ(target.outputPath, "b=c");
    for (const char* bad : {"a", "=b", "a="}) {
        EXPECT_FALSE(qorvtool::parseRenderTarget(bad, target, problem)) << bad;
        EXPECT_EQ(problem, "--render takes TEMPLATE=OUTPUT, not '" + std::string(bad) + "'");
    }
    // Targets may share a template but not an output. The result is the repeated output path, or
    // empty when all differ.
    EXPECT_EQ(qorvtool::repeatedOutput({{"a", "x"}, {"b", "y"}, {"c", "x"}}), "x");
    EXPECT_EQ(qorvtool::repeatedOutput({{"a", "x"}, {"a", "y"}}), "");
}

} // namespace
