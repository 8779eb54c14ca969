// SPDX-License-Identifier: MIT
// Tests of the rendering front end on real files. Every test runs in a fresh
// temporary directory (names resolve from the working directory), and the log
// lines are caught by the syslog defined below, which the library's calls
// reach instead of the C library's.

// The checking build of <syslog.h> turns syslog into an inline wrapper, which
// the definition below would clash with.
#undef _FORTIFY_SOURCE

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qorvmustache/qorvmustache.hpp"
#include "support/log_capture.hpp"
#include "support/temporary_directory.hpp"

namespace {

// Runs the rendering front end on real files and compares the text, the result of the call and the
// log lines. The syslog functions defined here take the place of the C library's; they format each
// call through record into one list for the whole process, which the fixture clears before each
// test. The fixture's render helper turns JSON texts into documents and also checks that output
// arrives in one piece or not at all. Tables of cases cover clean-up, partials and merging, and
// single tests cover failures, the log handler and output files. Log lines are compared in full,
// so a change to their wording or number must be made here too.
struct LogLine {
    int priority;
    std::string text;
};

// The list is built at the first call, so a line logged while other statics are still being set up
// finds it ready.
std::vector<LogLine>& logLines() {
    static std::vector<LogLine> lines;
    return lines;
}

// Formats like syslog: %m becomes the text of errno as it was on entry.
void record(int priority, const char* format, va_list args) {
    // Saved before anything else, because the string work below may allocate and change errno.
    const int error = errno;
    std::string expanded;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == '%') {
            // Both signs are copied, because the result is used as a format again. Taking them as
            // a pair also keeps the m of %%m from being read as %m.
            expanded += "%%";
            ++p;
        } else if (p[0] == '%' && p[1] == 'm') {
            // The error text becomes part of a format, so a percent sign in it has to be doubled.
            for (const char* e = std::strerror(error); *e != '\0'; ++e) {
                expanded += *e == '%' ? "%%" : std::string(1, *e);
            }
            ++p;
        } else {
            expanded += *p;
        }
    }
    va_list copy;
    // The measuring call uses up the argument list it reads, so it works on a copy and args stays
    // fresh for the second call.
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, expanded.c_str(), copy);
    va_end(copy);
    std::string text(static_cast<std::size_t>(size), '\0');
    // The size passed includes the terminating zero, which falls on the string's own terminator,
    // so text holds just the message.
    std::vsnprintf(&text[0], text.size() + 1, expanded.c_str(), args);
    logLines().push_back({priority, text});
}

} // namespace

// C linkage gives this function the plain name syslog, so the library's calls are bound to it.
extern "C" void syslog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    record(priority, format, args);
    va_end(args);
}

// What a library built with _FORTIFY_SOURCE calls instead.
extern "C" void __syslog_chk(int priority, int, const char* format, ...) {
    // The unnamed argument is the checking flag of the fortified call. It has no effect on the
    // text and is dropped.
    va_list args;
    va_start(args, format);
    record(priority, format, args);
    va_end(args);
}

namespace {

namespace fs = std::filesystem;

// Records every piece that reaches the stream.
class PieceBuffer : public std::streambuf {
public:
    std::vector<std::string> pieces;

protected:
    // The buffer has no put area, so each block written to the stream arrives here whole and the
    // number of pieces is the number of writes. A write of no bytes adds an empty piece.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pieces.emplace_back(s, static_cast<std::size_t>(n));
        return n;
    }
    // Without a put area a single character comes here and is recorded as a piece of its own. The
    // result must differ from eof, which would tell the stream that the write failed.
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            pieces.emplace_back(1, traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }
};

// text is the first piece that reached the stream, or empty when there was none, so ok is needed
// to tell an empty rendering from a failed one.
struct Rendered {
    bool ok;
    std::string text;
};

Json::Value parseJson(const std::string& text) {
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    std::istringstream in(text);
    // A fatal assertion needs a function that returns void, so a bad text is only reported here
    // and the test goes on with what was parsed.
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << text << ": " << errors;
    return value;
}

std::vector<Json::Value> documents(const std::vector<std::string>& texts) {
    std::vector<Json::Value> result;
    for (const auto& text : texts) {
        result.push_back(parseJson(text));
    }
    return result;
}

void writeFile(const std::string& name, const std::string& content) {
    // Binary mode keeps bytes such as \r\n exactly as the case gives them.
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << content;
    // A failure leaves this helper only; the calling test is marked as failed but carries on.
    ASSERT_TRUE(out.good()) << name;
}

std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// A fresh temporary working directory and an empty log for every test.
class FrontEnd : public qorvtest::InTemporaryDirectory {
protected:
    void SetUp() override {
        InTemporaryDirectory::SetUp();
        // The list outlives each test, so lines of the one before would otherwise be counted in
        // this one.
        logLines().clear();
    }

    // Renders `path` with the JSON `texts` into a stream; the text must reach
    // the stream in one piece on success and not at all on failure, and the
    // documents must come back unchanged.
    static Rendered render(const std::string& path, const std::vector<std::string>& texts = {}) {
        std::vector<Json::Value> docs = documents(texts);
        const std::vector<Json::Value> before = docs;
        PieceBuffer buffer;
        std::ostream out(&buffer);
        const bool ok = QORV::RenderMustacheToStream(path, docs, out);
        EXPECT_EQ(docs, before);
        // An empty rendering must still be written once: the row EmptyText expects success, and
        // with it one piece of length zero.
        EXPECT_EQ(buffer.pieces.size(), ok ? 1U : 0U);
        return {ok, buffer.pieces.empty() ? std::string() : buffer.pieces.front()};
    }

    // Gives back only the result of the call. The tests read the output file themselves, since its
    // contents matter after a failure as well.
    static bool renderToFile(const std::string& path, const std::string& output,
                             const std::vector<std::string>& texts = {}) {
        std::vector<Json::Value> docs = documents(texts);
        return QORV::RenderMustacheToFile(path, docs, output);
    }

    // The texts of the log lines so far, each checked for priority LOG_ERR.
    static std::vector<std::string> logged() {
        std::vector<std::string> texts;
        for (const auto& line : logLines()) {
            EXPECT_EQ(line.priority, LOG_ERR) << line.text;
            texts.push_back(line.text);
        }
        return texts;
    }

    // The inode number tells a file that was rewritten in place from a new file put under the same
    // name.
    static ino_t inode(const std::string& name) {
        // The word struct is needed because stat is also the name of a function.
        struct stat info {};
        EXPECT_EQ(stat(name.c_str(), &info), 0) << name;
        return info.st_ino;
    }
};

using Lines = std::vector<std::string>;

// One render of the template file t, with the partial file p and a document.
struct FileCase {
    // Becomes part of the test's name, so it must be unique in its table and made of letters and
    // digits.
    const char* name;
    std::string templ;
    std::string partial;
    std::string expected;
    std::string json = "{}";
};

// GoogleTest finds this function through the argument's type and prints the row's name instead of
// its raw bytes.
void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

class FileRender : public FrontEnd, public testing::WithParamInterface<FileCase> {};

TEST_P(FileRender, RendersExactly) {
    const FileCase& c = GetParam();
    writeFile("t", c.templ);
    writeFile("p", c.partial);
    const Rendered result = render("t", {c.json});
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.text, c.expected);
    // A partial that could not be loaded also renders as nothing. The empty log shows that rows
    // expecting no output for a tag did not get it from a failed load.
    EXPECT_EQ(logged(), Lines());
}

std::string caseName(const testing::TestParamInfo<FileCase>& info) {
    return info.param.name;
}

// White space holding two or more line feeds becomes exactly two, and blanks after its last line
// feed stay. In BlanksInsideRun the blanks after a and between the feeds go, while the two before
// b remain. A carriage return counts as white space, but a single line end is left alone, as in
// SingleCrLfKept. The clean-up sees the rendered text: in RenderedBlankLines the section adds
// three line feeds to the one after a, and the four become two.
const FileCase cleanUpCases[] = {
    {"FourLineFeeds", "a\n\n\n\nb", "", "a\n\nb"},
    {"BlanksInsideRun", "a  \n \t \n  b", "", "a\n\n  b"},
    {"CrLfPair", "a\r\n\r\nb", "", "a\n\nb"},
    {"CrLfThree", "a\r\n\r\n\r\nb", "", "a\n\nb"},
    {"SingleCrLfKept", "a \r\nb", "", "a \r\nb"},
    {"SingleLineFeedKeepsBlank", "a \nb", "", "a \nb"},
    {"OneEmptyLineKept", "a\n\nb", "", "a\n\nb"},
    {"RunAtEnd", "a\n\n\n", "", "a\n\n"},
    {"RunAtStart", "\n\n\nx", "", "\n\nx"},
    {"WhiteSpaceOnly", " \t\n\n ", "", "\n\n "},
    {"FormFeedAndVerticalTab", "a\n\f\v\nb", "", "a\n\nb"},
    {"TwoRuns", "a\n\n\nb\n \n\nc", "", "a\n\nb\n\nc"},
    {"EmptyText", "", "", ""},
    {"ControlByteBetweenRuns", "a\n \n\n\x01\n\t\nb", "", "a\n\n\x01\n\nb"},
    {"ControlByteBetweenFeeds", "a\n\x01\nb", "", "a\n\x01\nb"},
    {"HighBytesAroundRun", "\xa0\n \n\xff", "", "\xa0\n\n\xff"},
    {"BlanksAfterRunKept", "a\n\n  \n \t b", "", "a\n\n \t b"},
    {"RenderedBlankLines", "a\n{{#l}}\n{{/l}}b", "", "a\n\nb", R"({"l": [1, 2, 3]})"},
    {"IndentedEmptyLines", "x\n  {{>p}}\ny", "1\n\n\n2", "x\n  1\n\n  2\ny"},
    {"IndentedBlankLine", "x\n  {{>p}}\ny", "1\n \n2\n", "x\n  1\n\n  2\n\ny"},
    {"IndentedCrLfLines", "x\n  {{>p}}\ny", "1\r\n\r\n2\r\n", "x\n  1\n\n  2\n\ny"},
};
// The same test body runs on two tables; the prefixes CleanUp and Partials keep their test names
// apart.
INSTANTIATE_TEST_SUITE_P(CleanUp, FileRender, testing::ValuesIn(cleanUpCases), caseName);

const FileCase partialCases[] = {
    {"TagAtStartOfText", "{{>p}}", "1\n2\n3", "1\n2\n3"},
    {"BlanksFromStartOfText", "  {{>p}}", "1\n2\n3", "  1\n  2\n  3"},
    {"TabAndSpaceAfterLineFeed", "x\n\t {{>p}}", "1\n2\n3", "x\n\t 1\n\t 2\n\t 3"},
    {"TextBeforeTag", "x {{>p}}", "1\n2\n3", "x 1\n2\n3"},
    {"CarriageReturnBeforeBlanks", "x\r  {{>p}}", "1\n2\n3", "x\r  1\n2\n3"},
    {"EmptyLinesAndFinalLineFeed", "  {{>p}}", "l1\nl2\n\nl4\n", "  l1\n  l2\n\n  l4\n"},
    {"CarriageReturnLineIndented", "\t{{>p}}", "a\n\rz\nb", "\ta\n\t\rz\n\tb"},
    {"FirstRegistrationWins", "{{>p}}\n  {{>p}}", "1\n2", "1\n2\n  1\n2"},
    {"RegisteredFromComment", "{{!\n  {{>p}}\n{{>p}}", "1\n2", "\n1\n  2"},
    {"NameTrimmed", "{{>  p  }}", "1\n2", "1\n2"},
    {"BlankBeforeAngleNotRegistered", "{{ >p}}", "1", ""},
    {"OtherDelimitersNotRegistered", "{{=<% %>=}}<%>p%>", "1", ""},
    {"DataMemberWins", "[{{>p}}]", "1", "[]", R"({"p": "data"})"},
    {"RootNotObject", "[{{>p}}]", "1", "[]", "[1]"},
    {"EmptyPartialFile", "[{{>p}}]", "", "[]"},
    {"PartialSeesData", "{{#l}}{{>p}}{{/l}}", "<{{n}}>", "<a><b>", R"({"l": [{"n": "a"}, {"n": "b"}]})"},
    {"NotRenderedNotRead", "{{#no}}{{>gone}}{{/no}}{{^no}}{{>p}}{{/no}}", "1", "1"},
};
INSTANTIATE_TEST_SUITE_P(Partials, FileRender, testing::ValuesIn(partialCases), caseName);

TEST_F(FrontEnd, NestedPartialsAccumulateIndentation) {
    writeFile("t", "  {{>a}}\n");
    writeFile("a", "A1\n\t{{>b}}\nA3\n");
    writeFile("b", "B1\n {{>c}}\n");
    writeFile("c", "C1\nC2");
    const Rendered result = render("t");
    EXPECT_TRUE(result.ok);
    // Each level adds its blanks to those outside it: two for a, a tab for b and one blank for c,
    // so C2 follows blank, blank, tab, blank. The empty line after C2 comes from the line feed
    // that ends b and the one after its tag in a.
    EXPECT_EQ(result.text, "  A1\n  \tB1\n  \t C1\n  \t C2\n\n  A3\n\n");
    EXPECT_EQ(logged(), Lines());
}

TEST_F(FrontEnd, MissingPartialInListLogsOncePerElement) {
    writeFile("t", "{{#l}}[{{>gone}}]{{/l}}");
    const Rendered result = render("t", {R"({"l": [1, 2, 3]})"});
    EXPECT_TRUE(result.ok);
    // A partial that cannot be loaded gives empty text and does not fail the call; only the log
    // tells of it, once for each use.
    EXPECT_EQ(result.text, "[][][]");
    const std::string line = "qorvmustache:88 Failed to load gone [No such file or directory]";
    EXPECT_EQ(logged(), Lines({line, line, line}));
}

TEST_F(FrontEnd, FilesAreFoundByNameThenWithSuffix) {
    writeFile("both", "plain");
    writeFile("both.mustache", "suffixed");
    writeFile("only.mustache", "only");
    writeFile("t", "{{>both}} {{>only}}");
    // When both files exist, the plain name wins over the one with the suffix.
    EXPECT_EQ(render("t").text, "plain only");

    // The template itself makes the same fallback, even onto a doubled suffix.
    writeFile("x.mustache.mustache", "doubled");
    // The file x.mustache does not exist, so the suffix is added to the full name and
    // x.mustache.mustache is read.
    EXPECT_EQ(render("x.mustache").text, "doubled");
    EXPECT_EQ(render("only").text, "only");

    fs::create_symlink("t", "link");
    EXPECT_EQ(render("link").text, "plain only");
    EXPECT_EQ(logged(), Lines());
}

TEST_F(FrontEnd, PartialNamesResolveFromWorkingDirectory) {
    fs::create_directory("sub");
    writeFile("sub/t", "{{>p}}|{{>sub/p}}");
    writeFile("sub/p", "inner");
    writeFile("p", "outer");
    // The directory of the template plays no part: {{>p}} in sub/t reads ./p, and sub/p must be
    // named in full.
    EXPECT_EQ(render("sub/t").text, "outer|inner");
    EXPECT_EQ(render(fs::current_path().string() + "/sub/t").text, "outer|inner");
    EXPECT_EQ(logged(), Lines());
}

TEST_F(FrontEnd, TagInsideTagNameIsRegisteredToo) {
    // The inner "{{>y" registers y first, with no indentation; the later tag
    // with its two blanks does not replace it.
    writeFile("t", "{{>x{{>y}}\n  {{>y}}");
    // The engine ends a tag at the first closing braces, so the first tag asks for a file with
    // exactly this name.
    writeFile("x{{>y", "XY");
    writeFile("y", "1\n2");
    EXPECT_EQ(render("t").text, "XY\n  1\n2");
    EXPECT_EQ(logged(), Lines());
}

TEST_F(FrontEnd, EmptyPartialNameTriesSuffixOnly) {
    writeFile("t", "[{{>}}]");
    EXPECT_EQ(render("t").text, "[]");
    EXPECT_EQ(logged(), Lines({"qorvmustache:88 Failed to load  [No such file or directory]"}));

    logLines().clear();
    // The empty name followed by the suffix gives this file name.
    writeFile(".mustache", "hidden");
    EXPECT_EQ(render("t").text, "[hidden]");
    EXPECT_EQ(logged(), Lines());
}

TEST_F(FrontEnd, UnreadablePartialIsFailedLoad) {
    // A directory is not a file to read: the name with ".mustache" is tried,
    // and the directory's own error is the one reported.
    fs::create_directory("d");
    fs::create_directory("e");
    fs::create_directory("e.mustache");
    writeFile("d.mustache", "from suffix");
    writeFile("t", "[{{>.}}][{{>d}}][{{>e}}]");
    const Rendered result = render("t");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.text, "[][from suffix][]");
    // For the name . the second try, ..mustache, fails because there is no such file, yet the line
    // reports the error of the first try.
    EXPECT_EQ(logged(), Lines({"qorvmustache:88 Failed to load . [Is a directory]",
                               "qorvmustache:88 Failed to load e [Is a directory]"}));
}

TEST_F(FrontEnd, MissingTemplate) {
    writeFile("p", "x");
    const Rendered result = render("nope", {R"({"a": 1})"});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(logged(), Lines({"qorvmustache:164 Failed to stat file nope [No such file or directory]"}));
}

// Data nested as deep as the bound (512 levels of arrays and objects on a
// large stack) renders; one level more is refused with its log line,
// whichever document holds it, alone or merged with others.
TEST_F(FrontEnd, DataNestedPastTheBoundIsRefused) {
    writeFile("t", "{{#a}}in{{/a}}");
    // Depth 2 with the object opener gives {"a":{"a":1}}: the innermost value is a number and adds
    // no level.
    const auto nested = [](std::size_t depth, const std::string& open, const std::string& close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) {
            text += open;
        }
        text += "1";
        for (std::size_t i = 0; i < depth; ++i) {
            text += close;
        }
        return text;
    };
    const std::string fits = nested(512, R"({"a":)", "}");
    // The JSON reader's default nesting limit is 1000, so this text still parses and the refusal
    // comes from the front end.
    const std::string deep = nested(513, R"({"a":)", "}");
    // The outer object counts as a level: 511 arrays inside it make 512 and fit, 512 make 513 and
    // do not. In the row with deep first, merging would replace the nested member by 1, yet the
    // call is still refused, so each document counts as it was given.
    const struct {
        std::vector<std::string> documents;
        bool ok;
    } cases[] = {
        {{fits}, true},
        {{deep}, false},
        {{R"({"b": 1})", fits}, true},
        {{R"({"b": 1})", deep}, false},
        {{deep, R"({"a": 1})"}, false},
        {{R"({"a":)" + nested(511, "[", "]") + "}"}, true},
        {{R"({"a":)" + nested(512, "[", "]") + "}"}, false},
    };
    for (const auto& c : cases) {
        logLines().clear();
        const Rendered result = render("t", c.documents);
        EXPECT_EQ(result.ok, c.ok) << c.documents.size() << " documents, the last " << c.documents.back().size()
                                   << " bytes";
        EXPECT_EQ(result.text, c.ok ? "in" : "");
        EXPECT_EQ(logged(), c.ok ? Lines() : Lines({"qorvmustache:172 Data for t nested too deeply"}));
    }
}

TEST_F(FrontEnd, TemplateThatIsNotRegularFile) {
    fs::create_directory("d");
    writeFile("d.mustache", "regular");
    fs::create_directory("x.mustache");
    ASSERT_EQ(mkfifo("f", 0600), 0);
    // A template that exists under its plain name gets no second try, so d fails although
    // d.mustache is a regular file. x is found only with its suffix, but the log gives the name as
    // it was passed. f is a pipe without a writer, and the call must return rather than wait for
    // one.
    for (const char* name : {"d", "x", "f"}) {
        logLines().clear();
        EXPECT_FALSE(render(name).ok) << name;
        EXPECT_EQ(logged(), Lines({std::string("qorvmustache:168 ") + name + " is not a regular file"}));
    }
}

TEST_F(FrontEnd, TemplateThatDoesNotParse) {
    writeFile("p", "x");
    writeFile("section", "a {{#s}} b {{>p}}");
    writeFile("tag", "x {{y");
    EXPECT_FALSE(render("section").ok);
    EXPECT_FALSE(render("tag").ok);
    // The number at the end is the byte offset of the opening braces: both "a " and "x " put them
    // at 2.
    EXPECT_EQ(logged(), Lines({"qorvmustache:180 section is illegal mustache format, Unclosed section \"s\" at 2",
                               "qorvmustache:180 tag is illegal mustache format, Unclosed tag at 2"}));
}

TEST_F(FrontEnd, PartialThatDoesNotParseFailsTheCall) {
    writeFile("t", "before {{#l}}{{>bad}}{{/l}} after");
    writeFile("bad", "ok {{/s}}");
    const Rendered result = render("t", {R"({"l": [1, 2]})"});
    EXPECT_FALSE(result.ok);
    // The line names the template of the call, but the offset counts in the partial's text, where
    // "ok " puts the tag at 3. There is one line for two elements, because the first error ends
    // the render.
    EXPECT_EQ(logged(), Lines({"qorvmustache:184 t is illegal mustache format, Unopened section \"s\" at 3"}));
}

TEST_F(FrontEnd, SelfIncludingPartialFailsTheCall) {
    // The engine bounds the nesting; the loader itself keeps no record.
    writeFile("t", "{{>self}}");
    writeFile("self", "x{{>self}}");
    EXPECT_FALSE(render("t").ok);
    // The offset is that of the tag in self, after its x; in t the tag stands at 0.
    EXPECT_EQ(logged(), Lines({"qorvmustache:184 t is illegal mustache format, Partials nested too deeply at 1"}));
}

TEST_F(FrontEnd, TemplateThatCannotBeReadFailsTheCall) {
    // Permission bits do not stop root; /proc/self/mem is a regular file that
    // opens for anyone's own process, and reading its first page fails (EIO).
    struct stat info {};
    if (stat("/proc/self/mem", &info) != 0 || !S_ISREG(info.st_mode)) {
        GTEST_SKIP() << "no /proc/self/mem";
    }
    // The link gives the file a name in the working directory. The front end follows it, finds a
    // regular file and fails only when it reads.
    fs::create_symlink("/proc/self/mem", "t");
    const Rendered result = render("t");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(logged(), Lines({"qorvmustache:88 Failed to load t [Input/output error]"}));
}

// Drops what it is given. The test below needs it only for its address.
void otherHandler(int, const char*) {}

// Puts syslog back as the library's log when a test ends, however it ends.
struct RestoreLog {
    ~RestoreLog() { QORV::SetLogHandler(nullptr); }
};

TEST_F(FrontEnd, LogHandlerTakesLinesInsteadOfSyslog) {
    // Locals are destroyed in reverse order, so this one runs after log is gone and has the last
    // word on the handler.
    const RestoreLog restore;
    // Each call returns the handler it replaces; nullptr stands for syslog.
    EXPECT_EQ(QORV::SetLogHandler(otherHandler), nullptr);
    const qorvtest::LogCapture log;
    writeFile("t", "[{{>gone}}][{{>a\nb}}]");
    // The name of the second partial holds a line feed, which is 12 in octal and so appears as
    // #012 in the log.
    EXPECT_TRUE(render("t").ok);
    EXPECT_FALSE(render("missing").ok);
    // The lines as syslog would write them: %m expanded, control bytes escaped.
    const Lines expected = {
        "qorvmustache:88 Failed to load gone [No such file or directory]",
        "qorvmustache:88 Failed to load a#012b [No such file or directory]",
        "qorvmustache:164 Failed to stat file missing [No such file or directory]",
    };
    EXPECT_EQ(log.lines(), expected);
    EXPECT_EQ(log.priorities(), std::vector<int>(3, LOG_ERR));
    EXPECT_EQ(logged(), Lines());

    // The capture had installed its own handler, which this call gives back. The next two calls
    // return otherHandler and then nullptr, which shows that syslog is in place again.
    EXPECT_EQ(QORV::SetLogHandler(otherHandler), &qorvtest::LogCapture::handler);
    EXPECT_EQ(QORV::SetLogHandler(nullptr), &otherHandler);
    EXPECT_EQ(QORV::SetLogHandler(nullptr), nullptr);
    EXPECT_FALSE(render("missing").ok);
    // The handler was removed before the last render, so the capture stays at three lines and the
    // fourth goes to syslog.
    EXPECT_EQ(log.lines().size(), 3U);
    EXPECT_EQ(logged(), Lines({expected[2]}));
}

struct ContextCase {
    const char* name;
    std::vector<std::string> json;
    std::string templ;
    std::string expected;
};

void PrintTo(const ContextCase& c, std::ostream* out) {
    *out << c.name;
}

class Contexts : public FrontEnd, public testing::WithParamInterface<ContextCase> {};

TEST_P(Contexts, MergesAndConverts) {
    const ContextCase& c = GetParam();
    writeFile("t", c.templ);
    // Shows whether partial files can be reached: rows that end with a root that is not an object
    // must not print P.
    writeFile("p", "P");
    const Rendered result = render("t", c.json);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.text, c.expected);
    EXPECT_EQ(logged(), Lines());
}

// Documents are merged in order: objects member by member, while any other value replaces what was
// there. In DeepMerge y goes from 2 to 3 and the result is 134. A document that is not an object
// replaces the whole root, and an object after it starts afresh. In Kinds false and null are
// falsy, while 0 and the empty string are not, and the largest unsigned 64-bit number keeps all
// its digits.
const ContextCase contextCases[] = {
    {"NoDocuments", {}, "[{{x}}]{{>p}}", "[]P"},
    {"DeepMerge", {R"({"a": {"x": 1, "y": 2}})", R"({"a": {"y": 3, "z": 4}})"}, "{{a.x}}{{a.y}}{{a.z}}", "134"},
    {"OtherMembersKept", {R"({"a": 1, "b": {"c": 2}})", R"({"d": 3})"}, "{{a}}{{b.c}}{{d}}", "123"},
    {"ArrayReplacesArray", {R"({"l": [1, 2]})", R"({"l": [3]})"}, "{{#l}}[{{.}}]{{/l}}", "[3]"},
    {"StringReplacesObject", {R"({"v": {"x": 1}})", R"({"v": "s"})"}, "{{v}}|{{v.x}}", "s|"},
    {"ObjectReplacesString", {R"({"v": "s"})", R"({"v": {"x": 1}})"}, "{{v}}|{{v.x}}", "|1"},
    {"NullReplacesValue", {R"({"v": 1})", R"({"v": null})"}, "{{v}}{{^v}}F{{/v}}", "F"},
    {"ArrayDocumentReplacesAll", {R"({"a": 1})", "[1, 2]"}, "{{a}}{{#.}}[{{.}}]{{/.}}[{{>p}}]", "[1][2][]"},
    {"ObjectAfterArray", {"[1, 2]", R"({"a": 1})"}, "{{a}}{{>p}}", "1P"},
    {"StringDocument", {R"({"a": 1})", R"("text")"}, "{{a}}{{.}}", "text"},
    {"Kinds",
     {R"({"t": true, "f": false, "n": null, "z": 0, "e": "", "neg": -3, "u": 18446744073709551615, "r": 1.5})"},
     "{{#t}}T{{/t}}{{^f}}F{{/f}}{{^n}}N{{/n}}{{#z}}Z{{.}}{{/z}}{{#e}}E[{{.}}]{{/e}}{{neg}}|{{u}}|{{r}}",
     "TFNZ0E[]-3|18446744073709551615|1.5"},
    {"NestedArrays", {R"({"m": [[1, 2], [3]]})"}, "{{#m}}({{#.}}{{.}}{{/.}}){{/m}}", "(12)(3)"},
    {"EmptyContainers", {R"({"l": [], "o": {}})"}, "{{^l}}L{{/l}}{{#o}}O{{/o}}", "LO"},
    {"ObjectsInArray", {R"({"l": [{"n": "a"}, {"n": "b"}]})"}, "{{#l}}{{n}}{{/l}}", "ab"},
    {"NameWithBlank", {R"({"a b": "1"})"}, "{{a b}}", "1"},
};
INSTANTIATE_TEST_SUITE_P(Json, Contexts, testing::ValuesIn(contextCases),
                         [](const testing::TestParamInfo<ContextCase>& info) { return std::string(info.param.name); });

TEST_F(FrontEnd, FileReceivesRenderedText) {
    writeFile("t", "Hello {{name}}\n\n\n{{>p}}");
    writeFile("p", "!");
    EXPECT_TRUE(renderToFile("t", "new", {R"({"name": "you"})"}));
    EXPECT_EQ(readFile("new"), "Hello you\n\n!");

    // An existing, longer file gets exactly the new text and keeps its
    // permissions and the symbolic link that leads to it.
    writeFile("old", std::string(10000, 'x'));
    // With the common umask 022 a newly made file would get 0644, so a file replaced instead of
    // rewritten would show here.
    ASSERT_EQ(chmod("old", 0640), 0);
    fs::create_symlink("old", "link");
    EXPECT_TRUE(renderToFile("t", "link", {R"({"name": "me"})"}));
    EXPECT_EQ(readFile("old"), "Hello me\n\n!");
    EXPECT_TRUE(fs::is_symlink("link"));
    EXPECT_EQ(fs::status("old").permissions(), fs::perms(0640));

    // Only the template has to be a regular file; the output may be a device.
    EXPECT_TRUE(renderToFile("t", "/dev/null"));
    EXPECT_EQ(logged(), Lines());
}

TEST_F(FrontEnd, FailedRenderLeavesFileAsItWas) {
    writeFile("bad", "{{#s}}");
    writeFile("outer", "{{>inner}}");
    writeFile("inner", "{{/s}}");
    writeFile("keep", "previous");
    const ino_t before = inode("keep");
    // The three calls fail at different stages: the template is missing, it does not parse, or a
    // partial fails during rendering. At none of them may the output have been cut or replaced
    // already.
    EXPECT_FALSE(renderToFile("missing", "keep"));
    EXPECT_FALSE(renderToFile("bad", "keep"));
    EXPECT_FALSE(renderToFile("outer", "keep"));
    EXPECT_EQ(readFile("keep"), "previous");
    EXPECT_EQ(inode("keep"), before);

    // A missing output is not created.
    EXPECT_FALSE(renderToFile("missing", "created"));
    EXPECT_FALSE(fs::exists("created"));

    const std::string stat = "qorvmustache:164 Failed to stat file missing [No such file or directory]";
    EXPECT_EQ(logged(),
              Lines({stat, "qorvmustache:180 bad is illegal mustache format, Unclosed section \"s\" at 0",
                     "qorvmustache:184 outer is illegal mustache format, Unopened section \"s\" at 0", stat}));
}

TEST_F(FrontEnd, OutputThatCannotBeOpened) {
    fs::create_directory("dir");
    // The template is missing as well, so the log shows which of the two failures is met first.
    EXPECT_FALSE(renderToFile("missing", "nodir/out"));
    EXPECT_FALSE(renderToFile("missing", "dir"));
    // The template is not examined: no stat line.
    EXPECT_EQ(logged(), Lines({"qorvmustache:199 Failed to open nodir/out [No such file or directory]",
                               "qorvmustache:199 Failed to open dir [Is a directory]"}));
}

TEST_F(FrontEnd, OutputThatCannotBeWritten) {
    // Opening this device works, but writing to it fails for want of space, so the call must also
    // check that its text got through.
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no writable /dev/full";
    }
    writeFile("t", "text");
    EXPECT_FALSE(renderToFile("t", "/dev/full"));
    EXPECT_EQ(logged(), Lines({"qorvmustache:209 Failed to flush /dev/full [No space left on device]"}));
}

} // namespace
