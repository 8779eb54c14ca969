// SPDX-License-Identifier: MIT
// Hostile files, names and paths through the front end. Each render runs in a
// forked child under a watchdog (support/child_process.hpp), so that a render
// that blocks or never ends fails its row instead of hanging the suite; the
// child sends the result and its log lines (support/log_capture.hpp) back
// through a pipe.

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qorvmustache/qorvmustache.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/temporary_directory.hpp"

namespace {

namespace fs = std::filesystem;
using qorvtest::InTemporaryDirectory;

using Lines = std::vector<std::string>;

// Seconds a child may take; the slowest row needs milliseconds.
constexpr unsigned watchdogSeconds = 5;

struct Outcome {
    bool ok = false;
    std::string text;
    Lines log;
};

using qorvtest::putString;
using qorvtest::takeString;

// The user that the permission cases run as when the tests run as root.
constexpr uid_t nobody = 65534;

// Runs `render` in a child process that the watchdog ends after
// watchdogSeconds; with `asNobody`, a child of root gives up its rights first.
// Sets `skipped` when the child could not change its user.
Outcome guarded(const std::function<bool(std::ostream&)>& render, bool asNobody = false, bool* skipped = nullptr) {
    const qorvtest::ChildOutcome child = qorvtest::runInChild(
        [&](int out) {
            std::string message;
            if (asNobody && getuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)) {
                message = "S";
            } else {
                const qorvtest::LogCapture log;
                std::ostringstream text;
                const bool ok = render(text);
                message = ok ? "1" : "0";
                putString(message, text.str());
                for (const std::string& line : log.lines()) {
                    putString(message, line);
                }
            }
            return qorvtest::writeAll(out, message) ? 0 : 3;
        },
        watchdogSeconds);
    if (child.signal != 0) {
        ADD_FAILURE() << child.ending();
        return {};
    }
    EXPECT_EQ(child.exitCode, 0) << child.ending();
    const std::string& received = child.output;
    Outcome outcome;
    if (received == "S") {
        if (skipped != nullptr) {
            *skipped = true;
        }
        return outcome;
    }
    outcome.ok = !received.empty() && received[0] == '1';
    std::size_t pos = 1;
    EXPECT_TRUE(takeString(received, pos, outcome.text)) << "truncated report";
    std::string line;
    while (pos < received.size() && takeString(received, pos, line)) {
        outcome.log.push_back(line);
    }
    return outcome;
}

Outcome renderGuarded(const std::string& templatePath, bool asNobody = false, bool* skipped = nullptr) {
    return guarded(
        [&templatePath](std::ostream& out) {
            std::vector<Json::Value> contexts;
            return QORV::RenderMustacheToStream(templatePath, contexts, out);
        },
        asNobody, skipped);
}

// What a case puts into its directory before the render.
enum class Kind { File, Directory, Fifo, Link, Socket, Unreadable };

struct Entry {
    std::string path;
    Kind kind;
    std::string content = std::string(); // a file's text, a link's target
};

void make(const Entry& entry) {
    switch (entry.kind) {
    case Kind::File:
    case Kind::Unreadable: {
        std::ofstream(entry.path, std::ios::binary) << entry.content;
        if (entry.kind == Kind::Unreadable) {
            ASSERT_EQ(chmod(entry.path.c_str(), 0), 0);
        }
        break;
    }
    case Kind::Directory: fs::create_directories(entry.path); break;
    case Kind::Fifo: ASSERT_EQ(mkfifo(entry.path.c_str(), 0644), 0) << entry.path; break;
    case Kind::Link: fs::create_symlink(entry.content, entry.path); break;
    case Kind::Socket: {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(entry.path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, entry.path.c_str(), entry.path.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        break;
    }
    }
}

// The template is the file "t" unless the case names another path.
struct HostileCase {
    const char* name;
    std::vector<Entry> files;
    bool ok;
    std::string text;
    Lines log;
    std::string templatePath = "t";
};

void PrintTo(const HostileCase& c, std::ostream* out) {
    *out << c.name;
}

std::string caseName(const testing::TestParamInfo<HostileCase>& info) {
    return info.param.name;
}

class Hostile : public InTemporaryDirectory, public testing::WithParamInterface<HostileCase> {};

TEST_P(Hostile, EndsWithExactResultAndLog) {
    const HostileCase& c = GetParam();
    for (const Entry& entry : c.files) {
        make(entry);
    }
    const Outcome outcome = renderGuarded(c.templatePath);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_EQ(outcome.log, c.log);
}

const std::string load = "qorvmustache:88 Failed to load ";

// Files that are not regular files: refused without being read, and for a
// FIFO without blocking in its open.
const HostileCase specialFileCases[] = {
    {"FifoPartial", {{"t", Kind::File, "[{{>q}}]"}, {"q", Kind::Fifo}}, true, "[]", {load + "q [Not a regular file]"}},
    {"FifoPartialFallsBackToSuffix",
     {{"t", Kind::File, "[{{>q}}]"}, {"q", Kind::Fifo}, {"q.mustache", Kind::File, "Q"}},
     true,
     "[Q]",
     {}},
    {"DevZeroPartial", {{"t", Kind::File, "[{{>/dev/zero}}]"}}, true, "[]", {load + "/dev/zero [Not a regular file]"}},
    {"LinkToUrandom",
     {{"t", Kind::File, "[{{>u}}]"}, {"u", Kind::Link, "/dev/urandom"}},
     true,
     "[]",
     {load + "u [Not a regular file]"}},
    {"SocketPartial",
     {{"t", Kind::File, "[{{>s}}]"}, {"s", Kind::Socket}},
     true,
     "[]",
     {load + "s [Not a regular file]"}},
    {"DirectoryPartial",
     {{"t", Kind::File, "[{{>d}}]"}, {"d", Kind::Directory}},
     true,
     "[]",
     {load + "d [Is a directory]"}},
    {"TemplateLinkToDevZero",
     {{"t", Kind::Link, "/dev/zero"}},
     false,
     "",
     {"qorvmustache:168 t is not a regular file"}},
    {"FifoTemplateWithSuffix",
     {{"t", Kind::Fifo}, {"t.mustache", Kind::File, "x"}},
     false,
     "",
     {"qorvmustache:168 t is not a regular file"}},
    // "sub/s\0x" must not open "sub/s".
    {"NulInPartialName",
     {{"t", Kind::File, std::string("[{{>sub/s\0x}}]", 14)}, {"sub/s", Kind::File, "S"}},
     true,
     "[]",
     {load + "sub/s#000x [Invalid argument]"}},
    {"NulInTemplatePath",
     {{"t", Kind::File, "T"}},
     false,
     "",
     {"qorvmustache:164 Failed to stat file t#000x [Invalid argument]"},
     std::string("t\0x", 3)},
};
INSTANTIATE_TEST_SUITE_P(SpecialFiles, Hostile, testing::ValuesIn(specialFileCases), caseName);

// The error of the first attempt, unless that was "No such file or
// directory": then the error of the attempt with ".mustache".
const HostileCase errnoCases[] = {
    {"PartialLinkLoop",
     {{"t", Kind::File, "[{{>loop}}]"}, {"loop", Kind::Link, "loop"}},
     true,
     "[]",
     {load + "loop [Too many levels of symbolic links]"}},
    {"PartialUnderFile",
     {{"t", Kind::File, "[{{>f/x}}]"}, {"f", Kind::File, "F"}},
     true,
     "[]",
     {load + "f/x [Not a directory]"}},
    {"PartialMissingSuffixedIsDirectory",
     {{"t", Kind::File, "[{{>m}}]"}, {"m.mustache", Kind::Directory}},
     true,
     "[]",
     {load + "m [Is a directory]"}},
    {"PartialMissingBoth", {{"t", Kind::File, "[{{>m}}]"}}, true, "[]", {load + "m [No such file or directory]"}},
    {"TemplateLinkLoop",
     {{"t", Kind::Link, "t"}},
     false,
     "",
     {"qorvmustache:164 Failed to stat file t [Too many levels of symbolic links]"}},
    {"TemplateLinkLoopWithSuffix", {{"t", Kind::Link, "t"}, {"t.mustache", Kind::File, "x"}}, true, "x", {}},
    {"TemplateUnderFile",
     {{"f", Kind::File, "F"}},
     false,
     "",
     {"qorvmustache:164 Failed to stat file f/t [Not a directory]"},
     "f/t"},
    {"TemplateMissingSuffixedIsLoop",
     {{"t.mustache", Kind::Link, "t.mustache"}},
     false,
     "",
     {"qorvmustache:164 Failed to stat file t [Too many levels of symbolic links]"}},
};
INSTANTIATE_TEST_SUITE_P(Errno, Hostile, testing::ValuesIn(errnoCases), caseName);

// Control bytes from names, paths and engine messages are written as '#' and
// three octal digits; every other byte, also above 0x7f, stays.
const HostileCase escapingCases[] = {
    {"NewlineInPartialName",
     {{"t", Kind::File, "[{{>a\nFailed to flush /etc/passwd}}]"}},
     true,
     "[]",
     {load + "a#012Failed to flush /etc/passwd [No such file or directory]"}},
    {"TerminalBytesInPartialName",
     {{"t", Kind::File, "[{{>x\x1b[31m\r\a\t\x7f\xc3\xa9y}}]"}},
     true,
     "[]",
     {load + "x#033[31m#015#007#011#177\xc3\xa9y [No such file or directory]"}},
    {"ControlBytesInTemplatePath",
     {},
     false,
     "",
     {"qorvmustache:164 Failed to stat file gone#012#033[2J [No such file or directory]"},
     "gone\n\x1b[2J"},
    {"NewlineInDirectoryPath",
     {{"d\nx", Kind::Directory}},
     false,
     "",
     {"qorvmustache:168 d#012x is not a regular file"},
     "d\nx"},
    {"SectionNameInParseError",
     {{"t", Kind::File,
       "{{#a\x1b"
       "b}}"}},
     false,
     "",
     {"qorvmustache:180 t is illegal mustache format, Unclosed section \"a#033b\" at 0"}},
    {"SectionNameInPartialParseError",
     {{"t", Kind::File, "{{>p}}"}, {"p", Kind::File, "{{/x\ny}}"}},
     false,
     "",
     {"qorvmustache:184 t is illegal mustache format, Unopened section \"x#012y\" at 0"}},
};
INSTANTIATE_TEST_SUITE_P(Escaping, Hostile, testing::ValuesIn(escapingCases), caseName);

// A template that costs far more than its size when the parser does more
// than a pass over its delimiters; the watchdog bounds it.
const std::string longOpen(200000, 'L');
const std::string longClose(200000, 'R');
const HostileCase costlyCases[] = {
    {"LongDelimiters",
     {{"t", Kind::File, "{{=" + longOpen + " " + longClose + "=}}[" + longOpen + "v" + longClose + "]"}},
     true,
     "[]",
     {}},
};
INSTANTIATE_TEST_SUITE_P(Costly, Hostile, testing::ValuesIn(costlyCases), caseName);

using HostileOutput = InTemporaryDirectory;
using Permissions = InTemporaryDirectory;

TEST_F(HostileOutput, OutputPathIsEscaped) {
    const Outcome outcome = guarded([](std::ostream&) {
        std::vector<Json::Value> contexts;
        return QORV::RenderMustacheToFile("t", contexts,
                                          "no\x1b"
                                          "dir/out\n");
    });
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.log, Lines({"qorvmustache:199 Failed to open no#033dir/out#012 [No such file or directory]"}));
}

// Unreadable files need a user without root's rights: a child of root
// becomes nobody, which needs the directory to be open to others.
TEST_F(Permissions, DeniedIsReported) {
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    make({"t", Kind::File, "[{{>secret}}]"});
    make({"secret", Kind::Unreadable, "S"});
    make({"secret.mustache", Kind::File, "from suffix"});
    make({"closed.mustache", Kind::Unreadable, "C"});
    make({"locked", Kind::Directory});
    make({"locked/t", Kind::File, "L"});
    ASSERT_EQ(chmod("locked", 0600), 0);

    bool skipped = false;
    const Outcome partial = renderGuarded("t", true, &skipped);
    if (skipped) {
        GTEST_SKIP() << "cannot run as an unprivileged user";
    }
    EXPECT_TRUE(partial.ok);
    // A first attempt that fails, for whatever reason, is followed by the
    // name with ".mustache".
    EXPECT_EQ(partial.text, "[from suffix]");
    EXPECT_EQ(partial.log, Lines());

    // The unreadable file is the one found: its error is the one reported.
    const Outcome closed = renderGuarded("closed", true);
    EXPECT_FALSE(closed.ok);
    EXPECT_EQ(closed.log, Lines({load + "closed [Permission denied]"}));

    make({"p", Kind::Unreadable, "P"});
    make({"u", Kind::File, "[{{>p}}]"});
    const Outcome unreadable = renderGuarded("u", true);
    EXPECT_TRUE(unreadable.ok);
    EXPECT_EQ(unreadable.text, "[]");
    EXPECT_EQ(unreadable.log, Lines({load + "p [Permission denied]"}));

    const Outcome locked = renderGuarded("locked/t", true);
    EXPECT_FALSE(locked.ok);
    EXPECT_EQ(locked.log, Lines({"qorvmustache:164 Failed to stat file locked/t [Permission denied]"}));
    ASSERT_EQ(chmod("locked", 0755), 0);
}

} // namespace
