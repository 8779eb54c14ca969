// SPDX-License-Identifier: MIT
// Large inputs cost in proportion to their size. Each case runs at a size n
// and at 4n and compares the allocations and the bytes allocated, which are
// deterministic where times are not: a cost that grows faster than the input
// (a copy of the rest of the text per tag, a registry rebuilt per partial)
// shows as a ratio well above 4.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qorvmustache/engine.hpp"
#include "support/counting_new.hpp"
#include "support/temporary_directory.hpp"
#include "support/values.hpp"
#if defined(QORV_LARGE_TEST_FRONTEND)
#include <json/json.h>

#include "qorvmustache/qorvmustache.hpp"
#endif

namespace {

using Data = Mustache::Data<std::string>;
using Engine = Mustache::Mustache<std::string>;

struct Cost {
    std::uint64_t allocations;
    std::uint64_t bytes;
};

Cost costOf(const std::function<void()>& work) {
    const std::uint64_t allocationsBefore = qorvtest::heap::allocations;
    const std::uint64_t bytesBefore = qorvtest::heap::bytes;
    work();
    return {qorvtest::heap::allocations - allocationsBefore, qorvtest::heap::bytes - bytesBefore};
}

// Runs `work` at n and at 4n: at four times the input it may cost at most
// 4.5 times as much (the rest covers rounding in the growth of buffers).
void expectLinear(const std::function<void(std::size_t)>& work, std::size_t n) {
    const Cost small = costOf([&] { work(n); });
    const Cost large = costOf([&] { work(4 * n); });
    ASSERT_GT(small.allocations, 0u);
    EXPECT_LE(static_cast<double>(large.allocations), 4.5 * static_cast<double>(small.allocations))
        << small.allocations << " allocations at " << n << ", " << large.allocations << " at " << 4 * n;
    EXPECT_LE(static_cast<double>(large.bytes), 4.5 * static_cast<double>(small.bytes))
        << small.bytes << " bytes at " << n << ", " << large.bytes << " at " << 4 * n;
}

std::string repeat(const std::string& unit, std::size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) {
        out += unit;
    }
    return out;
}

// Parses and renders one unit of every tag kind n times: text, variables in
// both forms, a section, an inverted one, a comment, a partial, a lambda and
// delimiters changed and restored.
TEST(LargeInput, ManyTagsCostInProportion) {
    const std::string unit = "text {{v}} {{{u}}} {{&u}} {{#s}}[{{.}}]{{/s}} {{^none}}no{{/none}} {{! c }}{{>p}} {{lam}}"
                             "{{=<% %>=}}<%v%><%={{ }}=%>\n";
    using namespace qorvtest;
    const Data data = object({{"v", text("a & b")},
                              {"u", text("<u>")},
                              {"s", text("in section")},
                              {"p", partial("(partial {{v}})")},
                              {"lam", returns("{{u}}")}});
    std::size_t expectedSize = 0;
    expectLinear(
        [&](std::size_t n) {
            Engine engine(repeat(unit, n));
            ASSERT_TRUE(engine.isValid()) << engine.errorMessage();
            const std::string out = engine.render(data);
            ASSERT_TRUE(engine.isValid()) << engine.errorMessage();
            if (expectedSize == 0) {
                expectedSize = out.size() / n;
            }
            EXPECT_EQ(out.size(), expectedSize * n);
        },
        2000);
    EXPECT_EQ(Engine(unit).render(data),
              "text a &amp; b <u> <u> [in section] no (partial a &amp; b) &amp;lt;u&amp;gt;a &amp; b\n");
}

// The room made for nodes follows the tags that the text holds, not its
// openers: openers that no closer follows, and tags written with the
// default delimiters after a set-delimiter tag changed them, build no nodes.
TEST(LargeInput, RoomForNodesFollowsTags) {
    std::string afterChange = "{{=<% %>=}}";
    while (afterChange.size() < (1 << 20)) {
        afterChange += "{{x}}";
    }
    const struct {
        std::string text;
        std::string error;
        std::size_t nodes;
    } cases[] = {
        {std::string(1 << 20, '{'), "Unclosed tag at 0", 0},
        {afterChange, "", 2},
    };
    for (const auto& c : cases) {
        std::size_t nodes = 0;
        std::string error;
        const Cost cost = costOf([&] {
            Engine engine(c.text);
            error = engine.errorMessage();
            nodes = engine.rootComponent().children.size();
        });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(nodes, c.nodes);
        // The text node of the second copies its text once.
        EXPECT_LT(cost.bytes, 2 * c.text.size()) << cost.bytes << " bytes allocated for " << c.text.substr(0, 20);
    }
}

// Tags inside sections make no top-level nodes, so they make no room there:
// a section of thousands of tags leaves the top level with room for a few.
TEST(LargeInput, RoomForTopLevelLeavesSectionsOut) {
    std::string text = "{{#s}}";
    for (int i = 0; i < 3000; ++i) {
        text += "{{x}}";
    }
    text += "{{/s}}{{y}}";
    Engine engine(text);
    ASSERT_TRUE(engine.isValid()) << engine.errorMessage();
    ASSERT_EQ(engine.rootComponent().children.size(), 2u);
    EXPECT_EQ(engine.rootComponent().children[0].children.size(), 3000u);
    EXPECT_LT(engine.rootComponent().children.capacity(), 16u);
}

// The data is built outside the count: only the render of the list is
// measured, and it must cost the same for every element.
TEST(LargeInput, LongListCostsInProportion) {
    Engine engine("{{#items}}<li>{{name}} {{#flag}}on{{/flag}}</li>{{/items}}");
    ASSERT_TRUE(engine.isValid());
    auto makeList = [](std::size_t n) {
        Data items(Data::List);
        for (std::size_t i = 0; i < n; ++i) {
            Data item(Data::Object);
            item.set("name", Data("n<" + std::to_string(i % 10)));
            item.set("flag", Data(Data::True));
            items.pushBack(item);
        }
        Data root(Data::Object);
        root.set("items", items);
        return root;
    };
    const Data small = makeList(5000);
    const Data large = makeList(20000);
    std::string out;
    const Cost smallCost = costOf([&] { out = engine.render(small); });
    EXPECT_EQ(out.substr(0, 36), "<li>n&lt;0 on</li><li>n&lt;1 on</li>");
    const Cost largeCost = costOf([&] { out = engine.render(large); });
    EXPECT_EQ(out.size(), 4 * 18 * 5000u);
    EXPECT_LE(static_cast<double>(largeCost.allocations), 4.5 * static_cast<double>(smallCost.allocations));
    EXPECT_LE(static_cast<double>(largeCost.bytes), 4.5 * static_cast<double>(smallCost.bytes));
}

#if defined(QORV_LARGE_TEST_FRONTEND)

// Works in a temporary directory of its own, the working directory, since
// partials are found relative to it.
class LargeFileInput : public qorvtest::InTemporaryDirectory {
protected:
    static void write(const std::string& name, const std::string& text) {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out << text;
        ASSERT_TRUE(out.flush());
    }
    // The output of the front end for the template file `name`.
    static std::string render(const std::string& name, std::vector<Json::Value> documents = {}) {
        std::ostringstream out;
        EXPECT_TRUE(QORV::RenderMustacheToStream(name, documents, out)) << name;
        return out.str();
    }
};

// Every partial tag of the template is registered into the root value before
// the render, and a partial's file is read at each use of its tag. The tags
// inside the section that is never rendered are registered all the same, each
// under a name of its own, so the registry grows with the text.
TEST_F(LargeFileInput, ManyPartialTagsCostInProportion) {
    write("p", "<{{v}}>");
    write("q.mustache", "[{{>p}}]\n");
    Json::Value document(Json::objectValue);
    document["v"] = "x";
    expectLinear(
        [&](std::size_t n) {
            std::string text;
            for (std::size_t i = 0; i < n; ++i) {
                text += "{{>p}} {{>q}}{{#off}}{{>r" + std::to_string(i) + "}}{{/off}}";
            }
            write("t", text);
            EXPECT_EQ(render("t", {document}), repeat("<x> [<x>]\n", n));
        },
        500);
}

// The blank-line clean-up over many short runs and over one long one.
TEST_F(LargeFileInput, BlankLineCleanUpCostsInProportion) {
    struct Row {
        const char* name;
        std::function<std::string(std::size_t)> text;
        std::function<std::string(std::size_t)> expected;
    };
    const Row rows[] = {
        {"many runs", [](std::size_t n) { return repeat("line \t\n\n \n", n); },
         [](std::size_t n) { return repeat("line\n\n", n); }},
        {"one long run", [](std::size_t n) { return "a" + repeat(" \t\r\n\n", n) + "  b\n"; },
         [](std::size_t) { return std::string("a\n\n  b\n"); }},
        {"long blank lines",
         [](std::size_t n) { return repeat("x" + std::string(200, ' ') + "\n" + std::string(200, '\t') + "\ny\n", n); },
         [](std::size_t n) { return repeat("x\n\ny\n", n); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        expectLinear(
            [&](std::size_t n) {
                write("t", row.text(n));
                EXPECT_EQ(render("t"), row.expected(n));
            },
            2000);
    }
}

#endif

} // namespace
