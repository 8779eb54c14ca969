// SPDX-License-Identifier: MIT
// Inputs of a few kilobytes that once took gigabytes, crashed on the stacks
// that embedded C libraries give their threads, or multiplied the log. Each
// row runs in a forked child under a watchdog and a memory limit: RLIMIT_AS
// where it works, and always a bound on the child's peak resident size from
// its resource usage (an emulator such as qemu-user ignores a guest's
// RLIMIT_AS, and sanitizers reserve far more address space than they use).
// The stack rows render on threads with 128 KiB and 256 KiB stacks.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "qorvmustache/engine.hpp"
#include "qorvmustache/qorvmustache.hpp"
#include "support/child_process.hpp"
#include "support/log_capture.hpp"
#include "support/stack_thread.hpp"
#include "support/temporary_directory.hpp"

namespace {

using Engine = Mustache::Mustache<std::string>;
using Data = Mustache::Data<std::string>;
using Lines = std::vector<std::string>;

constexpr std::size_t kib = 1024;
constexpr std::size_t mib = kib * kib;

#ifdef QORV_TEST_EMULATED
// What qemu-user itself keeps resident besides the guest.
constexpr std::size_t runtimeBytes = 96 * mib;
constexpr unsigned watchdogSeconds = 120;
#else
constexpr std::size_t runtimeBytes = stacktest::sanitized ? 256 * mib : 16 * mib;
constexpr unsigned watchdogSeconds = 30;
#endif

// What a row's render gave: its result, its text and its log lines.
struct Outcome {
    bool ok = false;
    std::string text;
    Lines log;
};

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

const std::vector<Json::Value>& deepContexts();

// Runs `render` in a child limited to `memoryBytes` (plus the runtime's own)
// and watchdogSeconds; with `stack`, on a thread with a stack of that size.
// Fails the test when the child is killed, crashes or goes past the bound;
// the child reports its peak resident size (getrusage) with its outcome.
Outcome inChild(std::size_t memoryBytes, std::size_t stack, const std::function<Outcome()>& render) {
    const std::size_t bound = memoryBytes + runtimeBytes;
    const qorvtest::ChildOutcome child = qorvtest::runInChild(
        [&](int out) {
#ifndef QORV_TEST_EMULATED
            if (!stacktest::sanitized) {
                const rlimit limit{bound, bound};
                setrlimit(RLIMIT_AS, &limit);
            }
#endif
            // Read here, on the child's own stack.
            deepContexts();
            Outcome outcome;
            if (stack == 0) {
                outcome = render();
            } else {
                stacktest::runOnStack(stack, [&outcome, &render] { outcome = render(); });
            }
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            std::string message = outcome.ok ? "1" : "0";
            // ru_maxrss is in KiB.
            qorvtest::putString(message, std::to_string(static_cast<std::size_t>(usage.ru_maxrss) * kib));
            qorvtest::putString(message, outcome.text);
            for (const std::string& line : outcome.log) {
                qorvtest::putString(message, line);
            }
            return qorvtest::writeAll(out, message) ? 0 : 3;
        },
        watchdogSeconds);
    Outcome outcome;
    EXPECT_EQ(child.exitCode, 0) << child.ending();
    if (child.exitCode != 0 || child.output.empty()) {
        return outcome;
    }
    outcome.ok = child.output[0] == '1';
    std::size_t pos = 1;
    std::string peak;
    EXPECT_TRUE(qorvtest::takeString(child.output, pos, peak) && qorvtest::takeString(child.output, pos, outcome.text))
        << "truncated report";
    EXPECT_LE(std::stoull(peak.empty() ? "0" : peak), bound) << "peak resident size";
    for (std::string line; qorvtest::takeString(child.output, pos, line);) {
        outcome.log.push_back(line);
    }
    return outcome;
}

// Renders the template file `path` with `json` (none when empty) through
// the library, with the log lines it wrote.
Outcome renderFile(const std::string& path, std::vector<Json::Value> contexts) {
    const qorvtest::LogCapture log;
    std::ostringstream out;
    Outcome outcome;
    outcome.ok = QORV::RenderMustacheToStream(path, contexts, out);
    outcome.text = out.str();
    outcome.log = log.lines();
    return outcome;
}

Outcome renderFile(const std::string& path, const std::string& json = std::string()) {
    std::vector<Json::Value> contexts;
    if (!json.empty()) {
        Json::Value document;
        std::istringstream(json) >> document;
        contexts.push_back(document);
    }
    return renderFile(path, std::move(contexts));
}

// Renders `text` through the engine; the engine's message is the one line of
// the log.
Outcome renderEngine(const std::string& text, const Data& data) {
    Engine engine(text);
    Outcome outcome;
    outcome.text = engine.render(data);
    outcome.ok = engine.errorMessage().empty();
    if (!outcome.ok) {
        outcome.log.push_back(engine.errorMessage());
    }
    return outcome;
}

std::string repeat(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// `count` sections nested in each other, named s, around `inner`.
std::string nestedSections(std::size_t count, const std::string& inner) {
    return repeat("{{#s}}", count) + inner + repeat("{{/s}}", count);
}

// The object {"a": ...} nested `depth` deep around 1.
std::string nestedJson(std::size_t depth) {
    return repeat("{\"a\":", depth) + "1" + repeat("}", depth);
}

struct Row {
    const char* name;
    std::size_t memoryBytes; // the bound, besides the runtime's own
    std::size_t stack;       // the render's thread stack; 0 for the process's own
    std::function<Outcome()> render;
    std::function<void(const Outcome&)> check;
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

// Data 512 deep, read by the caller on its own stack: reading it, and
// destroying it, is the caller's part (the program's reader bounds the
// depth by its own stack).
const std::vector<Json::Value>& deepContexts() {
    static const std::vector<Json::Value>* contexts = [] {
        Json::Value document;
        std::istringstream(nestedJson(512)) >> document;
        return new std::vector<Json::Value>{document};
    }();
    return *contexts;
}

void expectNestedTooDeeply(const Outcome& outcome, const std::string& line) {
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.log, Lines{line});
}

// The log line of a template that recursion stopped.
const char* const selfTooDeep =
    "qorvmustache:184 self.mustache is illegal mustache format, Partials nested too deeply at 0";

std::vector<Row> stackRows(std::size_t stack) {
    // A partial of the engine that includes itself.
    const auto selfData = [] {
        Data data(Data::Object);
        data.set("self", Data(Data::PartialType([] { return std::string("{{>self}}"); })));
        return data;
    };
    return {
        {"SelfPartialFile", 8 * mib, stack,
         [] {
             writeFile("self.mustache", "{{>self.mustache}}");
             return renderFile("self.mustache");
         },
         [](const Outcome& o) { expectNestedTooDeeply(o, selfTooDeep); }},
        // 384 partial files, each including the next: as deep as the count
        // allows; a small stack ends it earlier.
        {"PartialChain", 8 * mib, stack,
         [] {
             for (int i = 0; i < 384; ++i) {
                 writeFile("c" + std::to_string(i), i < 383 ? "{{>c" + std::to_string(i + 1) + "}}" : "end");
             }
             writeFile("chain.mustache", "{{>c0}}");
             return renderFile("chain.mustache");
         },
         [](const Outcome& o) {
             if (o.ok) {
                 EXPECT_EQ(o.text, "end");
                 EXPECT_EQ(o.log, Lines{});
             } else {
                 expectNestedTooDeeply(o, "qorvmustache:184 chain.mustache is illegal mustache format, Partials "
                                          "nested too deeply at 0");
             }
         }},
        // Data as deep as accepted on a large stack: converted and rendered,
        // or refused, never a crash.
        {"DeepData", 8 * mib, stack,
         [] {
             writeFile("t.mustache", "{{#a}}{{#a}}{{a.a}}{{/a}}{{/a}}");
             return renderFile("t.mustache", deepContexts());
         },
         [](const Outcome& o) {
             if (o.ok) {
                 EXPECT_EQ(o.text, "");
             } else {
                 EXPECT_EQ(o.log, Lines{"qorvmustache:172 Data for t.mustache nested too deeply"});
             }
         }},
        {"EnginePartial", 8 * mib, stack, [selfData] { return renderEngine("{{>self}}", selfData()); },
         [](const Outcome& o) { expectNestedTooDeeply(o, "Partials nested too deeply at 0"); }},
        {"EngineLambda", 8 * mib, stack,
         [] {
             Data data(Data::Object);
             data.set("lam", Data(Data::LambdaType([](const std::string&) { return Data("{{lam}}"); })));
             return renderEngine("{{lam}}", data);
         },
         [](const Outcome& o) { expectNestedTooDeeply(o, "Lambdas nested too deeply at 0"); }},
        {"EngineSections", 8 * mib, stack,
         [] {
             Data data(Data::Object);
             data.set("s", Data(Data::True));
             return renderEngine(nestedSections(384, "x"), data);
         },
         [](const Outcome& o) {
             if (o.ok) {
                 EXPECT_EQ(o.text, "x");
             } else {
                 EXPECT_EQ(o.log.size(), 1u);
                 EXPECT_EQ(o.log[0].rfind("Sections nested too deeply at ", 0), 0u) << o.log[0];
             }
         }},
        // At the deepest level that the stack allows, each partial's text
        // holds as many sections as a parse allows, whose parse and tree
        // need stack of their own.
        // Each level keeps its tree (about 1 MB) while the levels below it
        // render.
        {"DeepPartialWithDeepSections", 400 * mib, stack,
         [] {
             // A new text at each level, so that each is parsed there.
             auto level = std::make_shared<int>(0);
             Data data(Data::Object);
             data.set("self", Data(Data::PartialType([level] {
                          return nestedSections(383, "") + "{{>self}}" + std::to_string(++*level);
                      })));
             return renderEngine("{{>self}}", data);
         },
         [](const Outcome& o) { expectNestedTooDeeply(o, "Partials nested too deeply at 4596"); }},
    };
}

std::vector<Row> fileRows() {
    return {
        // Each indentation makes another text of one partial whose 380 nested
        // sections each keep a copy of their body: the trees, not the texts,
        // are what the cache must count.
        {"CacheCountsTrees", 64 * mib, 0,
         [] {
             const std::string partial = nestedSections(380, "x") + "\nend";
             std::filesystem::create_directory("cb");
             std::string page;
             for (int k = 0; k < 40; ++k) {
                 writeFile("cb/p" + std::to_string(k), partial);
                 page += std::string(static_cast<std::size_t>(k), ' ') + "{{>cb/p" + std::to_string(k) + "}}\n";
             }
             writeFile("cache.mustache", page);
             return renderFile("cache.mustache", "{\"s\": true}");
         },
         [](const Outcome& o) {
             std::string expected;
             for (int k = 0; k < 40; ++k) {
                 const std::string indent(static_cast<std::size_t>(k), ' ');
                 expected += indent + "x\n" + indent + "end\n";
             }
             EXPECT_TRUE(o.ok);
             EXPECT_EQ(o.text, expected);
         }},
        // A regular file without end: read up to the limit, then refused.
        {"PagemapPartial", 96 * mib, 0,
         [] {
             writeFile("t.mustache", "<{{>/proc/self/pagemap}}>");
             return renderFile("t.mustache");
         },
         [](const Outcome& o) {
             EXPECT_TRUE(o.ok);
             EXPECT_EQ(o.text, "<>");
             EXPECT_EQ(o.log, Lines{"qorvmustache:88 Failed to load /proc/self/pagemap [File too large]"});
         }},
        {"PagemapTemplate", 96 * mib, 0, [] { return renderFile("/proc/self/pagemap"); },
         [](const Outcome& o) {
             EXPECT_FALSE(o.ok);
             EXPECT_EQ(o.log, Lines{"qorvmustache:88 Failed to load /proc/self/pagemap [File too large]"});
         }},
        // A file whose size reads as 0 and that ends is read whole.
        {"ProcFileRead", 16 * mib, 0,
         [] {
             writeFile("t.mustache", "{{>/proc/self/status}}");
             return renderFile("t.mustache");
         },
         [](const Outcome& o) {
             EXPECT_TRUE(o.ok);
             EXPECT_EQ(o.text.rfind("Name:", 0), 0u) << o.text.substr(0, 40);
             EXPECT_NE(o.text.find("\nVmPeak:"), std::string::npos);
         }},
        // 60 KB of "{{>" before one "}}": each would name the rest of the
        // text. Names longer than a path can be are left out; this one is
        // also the parser's name for the whole tag, which renders nothing.
        {"OpenersWithoutCloser", 32 * mib, 0,
         [] {
             writeFile("open.mustache", repeat("{{>", 20000) + "}}");
             return renderFile("open.mustache");
         },
         [](const Outcome& o) {
             EXPECT_TRUE(o.ok);
             EXPECT_EQ(o.text, "");
             EXPECT_EQ(o.log, Lines{});
         }},
        // A name that fits a path is still loaded, and logged cut; one byte
        // more and it can name no file: nothing registered, nothing logged.
        {"NameLengthBound", 16 * mib, 0,
         [] {
             writeFile("t.mustache",
                       "{{>" + std::string(PATH_MAX - 1, 'A') + "}}|{{>" + std::string(PATH_MAX, 'B') + "}}");
             return renderFile("t.mustache");
         },
         [](const Outcome& o) {
             EXPECT_TRUE(o.ok);
             EXPECT_EQ(o.text, "|");
             EXPECT_EQ(o.log,
                       Lines{"qorvmustache:88 Failed to load " + std::string(256, 'A') + "... [File name too long]"});
         }},
        // A failing partial with a long name in a list of 10,000: one line per
        // use, each with the name cut to 256 bytes.
        {"LogAmplification", 64 * mib, 0,
         [] {
             writeFile("amp.mustache", "{{#l}}{{>" + std::string(4000, 'A') + "}}{{/l}}");
             std::string list = "{\"l\": [0";
             for (int i = 1; i < 10000; ++i) {
                 list += ",0";
             }
             return renderFile("amp.mustache", list + "]}");
         },
         [](const Outcome& o) {
             EXPECT_TRUE(o.ok);
             ASSERT_EQ(o.log.size(), 10000u);
             const std::string line =
                 "qorvmustache:88 Failed to load " + std::string(256, 'A') + "... [File name too long]";
             std::size_t same = 0;
             for (const std::string& logged : o.log) {
                 same += logged == line ? 1 : 0;
             }
             EXPECT_EQ(same, o.log.size());
         }},
    };
}

class BoundedResources : public qorvtest::InTemporaryDirectory, public testing::WithParamInterface<Row> {};

TEST_P(BoundedResources, StaysWithinItsLimits) {
    const Row& row = GetParam();
    row.check(inChild(row.memoryBytes, row.stack, row.render));
}

std::vector<Row> allRows() {
    std::vector<Row> rows = fileRows();
    for (const std::size_t stack : {128 * kib, 256 * kib}) {
        for (Row& row : stackRows(stack)) {
            rows.push_back(row);
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Inputs, BoundedResources, testing::ValuesIn(allRows()),
                         [](const testing::TestParamInfo<Row>& info) {
                             const std::size_t stack = info.param.stack;
                             return std::string(info.param.name) +
                                    (stack == 0 ? std::string() : "Stack" + std::to_string(stack / kib) + "KiB");
                         });

} // namespace
