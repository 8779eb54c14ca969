// SPDX-License-Identifier: MIT
// What differs on the 32-bit big-endian PowerPC target: size_t and npos are
// 32 bits wide, char is unsigned, the byte order is reversed and stacks are
// small. The same tests run natively and under qemu-ppc, so they also show
// that both targets print the same.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qorvmustache/engine.hpp"
#include "qorvmustache/impl/stack_room.hpp"
#include "support/stack_thread.hpp"
#include "support/values.hpp"

namespace {

using Engine = Mustache::Mustache<std::string>;
using namespace qorvtest;

// One line of fixtures/messages.txt (its header describes the fields).
struct MessageCase {
    std::string name;
    std::size_t filler = 0;
    std::string text;
    std::string message;
    std::string problem; // why the line could not be read, if it could not
};

// Undoes the fixture's escapes; false on an unknown one.
bool unescape(const std::string& field, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        if (++i == field.size()) {
            return false;
        }
        switch (field[i]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            const std::string hex = field.substr(i + 1, 2);
            if (hex.size() != 2 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                return false;
            }
            out += static_cast<char>(std::stoi(hex, nullptr, 16));
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

std::vector<MessageCase> messageCases() {
    std::vector<MessageCase> cases;
    std::ifstream in(QORV_MESSAGES_FIXTURE, std::ios::binary);
    if (!in) {
        MessageCase missing;
        missing.name = "FixtureMissing";
        missing.problem = std::string("cannot open ") + QORV_MESSAGES_FIXTURE;
        return {missing};
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::vector<std::string> fields = splitTabs(line);
        MessageCase row;
        row.name = fields[0];
        if (fields.size() != 4 || fields[1].empty() || fields[1].find_first_not_of("0123456789") != std::string::npos ||
            !unescape(fields[2], row.text) || !unescape(fields[3], row.message)) {
            row.name = "Line" + std::to_string(number);
            row.problem = "malformed line " + std::to_string(number) + ": " + line;
        } else {
            row.filler = std::stoul(fields[1]);
        }
        cases.push_back(row);
    }
    return cases;
}

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const MessageCase& row, std::ostream* out) {
    *out << row.name;
}

class PlatformMessages : public testing::TestWithParam<MessageCase> {};

TEST_P(PlatformMessages, MatchFixture) {
    const MessageCase& row = GetParam();
    ASSERT_EQ(row.problem, "");
    const std::string text = std::string(row.filler, 'x') + row.text;
    std::string message;
    // On the devices' stack: the nesting cases are the deepest renders there are.
    stacktest::runOnStack(stacktest::testStack, [&text, &message] {
        Engine engine(text);
        if (engine.isValid()) {
            engine.render(
                object({{"self", Data(Data::PartialType([&text] { return text; }))}, {"again", returns("{{again}}")}}));
        }
        message = engine.errorMessage();
    });
    EXPECT_EQ(message, row.message);
}

INSTANTIATE_TEST_SUITE_P(Fixture, PlatformMessages, testing::ValuesIn(messageCases()),
                         [](const testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

TEST(Platform, PositionsPastSixteenAndTwentyFourBits) {
    const std::size_t far = (std::size_t(1) << 24) + 84;
    std::string text = std::string(70000, 'x') + "{{a}}";
    text += std::string(far - text.size(), 'y') + "{{#b}}{{c}}{{/b}}";
    Engine engine(text);
    ASSERT_EQ(engine.errorMessage(), "");
    const Engine::Component& root = engine.rootComponent();
    ASSERT_EQ(root.children.size(), 4u);
    EXPECT_EQ(root.children[1].position, 70000u);
    EXPECT_EQ(root.children[2].position, 70005u);
    EXPECT_EQ(root.children[3].position, far);
    ASSERT_EQ(root.children[3].children.size(), 1u);
    EXPECT_EQ(root.children[3].children[0].position, far + 6);
    ASSERT_TRUE(root.children[3].tag.sectionText);
    EXPECT_EQ(*root.children[3].tag.sectionText, "{{c}}");

    const Data data = object({{"a", qorvtest::text("A")}, {"b", yes}, {"c", qorvtest::text("C")}});
    EXPECT_EQ(engine.render(data), std::string(70000, 'x') + "A" + std::string(far - 70005, 'y') + "C");
}

TEST(Platform, SizesPastSixteenBits) {
    const std::size_t count = 70000;
    std::string specials;
    std::string escaped;
    for (std::size_t i = 0; i < count; ++i) {
        specials += "<&\"";
        escaped += "&lt;&amp;&quot;";
    }
    EXPECT_EQ(Mustache::escape(specials), escaped);

    Data list(Data::List);
    for (std::size_t i = 0; i < count; ++i) {
        list.pushBack(Data(std::to_string(i % 10)));
    }
    const Data data = object({{"list", list}, {"specials", text(specials)}});
    std::string digits;
    for (std::size_t i = 0; i < count; ++i) {
        digits += std::to_string(i % 10);
    }
    Engine engine("{{#list}}{{.}}{{/list}}|{{specials}}|{{{specials}}}");
    EXPECT_EQ(engine.render(data), digits + "|" + escaped + "|" + specials);
}

TEST(Platform, BytesAboveSevenBitsPassThrough) {
    // char is unsigned on PowerPC and signed on x86: no byte may be taken for
    // whitespace, a delimiter or a special character by its sign.
    std::string bytes;
    for (int c = 0; c < 256; ++c) {
        if (c != '{') {
            bytes += static_cast<char>(c);
        }
    }
    const std::string name = "\xa0\x85n\xe9\xff";
    const Data data = object({{name, text(bytes)}});
    Engine engine(bytes + "{{ " + name + " }}{{{\t" + name + "\n}}}");
    ASSERT_EQ(engine.errorMessage(), "");
    EXPECT_EQ(engine.render(data), bytes + Mustache::escape(bytes) + bytes);
    EXPECT_EQ(Mustache::trim(std::string(" \t\xa0x\x85\n")), "\xa0x\x85");
}

TEST(Platform, DeepestNestingRendersOnDeviceStack) {
    // maxNesting sections (the innermost one inverted), each over its own
    // object: every level must see its own value, the innermost lookup goes
    // through the whole stack, and all of it fits the devices' thread stack.
    const std::size_t depth = Engine::maxNesting;
    std::string text;
    std::string expected;
    for (std::size_t level = 1; level < depth; ++level) {
        text += "{{#a}}<{{n}}";
        expected += "<" + std::to_string(level);
    }
    text += "{{^none}}!{{/none}}";
    expected += "!";
    for (std::size_t level = 1; level < depth; ++level) {
        text += "{{/a}}>";
        expected += ">";
    }
    Data chain(Data::Object);
    for (std::size_t level = depth - 1; level >= 1; --level) {
        Data outer(Data::Object);
        outer.set("n", Data(std::to_string(level)));
        if (level + 1 < depth) {
            outer.set("a", chain);
        }
        chain = std::move(outer);
    }
    const Data data = object({{"a", chain}});
    std::string out;
    std::string message;
    const std::size_t used = stacktest::runOnStack(stacktest::testStack, [&] {
        Engine engine(text);
        out = engine.render(data);
        message = engine.errorMessage();
    });
    EXPECT_EQ(message, "");
    EXPECT_EQ(out, expected);
    RecordProperty("stackBytes", std::to_string(used));
}

// The check that a render makes at each level of nesting, with its addresses
// worked out once per render, answers as the room below the frame does: on
// the thread's own stack with room to spare and just too little, for bounds
// that could not be read (0, 0), for bounds that the frame lies outside of,
// and for a stack smaller than the reserve.
TEST(Platform, StackCheckAnswersAsTheRoomBelowTheFrame) {
    using Mustache::detail::StackBounds;
    using Mustache::detail::StackCheck;
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const StackBounds own = StackBounds::ofThisThread();
    const std::vector<StackBounds> stacks{
        own, {0, 0}, {here + 4096, here + 8192}, {here - 8192, here - 4096}, {here - 4096, here + 64}};
    for (const StackBounds& stack : stacks) {
        const std::size_t room = stack.room();
        std::vector<std::size_t> reserves{0, 1, 4095, 4096, 4097, std::size_t{96} << 10};
        if (room < std::numeric_limits<std::size_t>::max()) {
            reserves.insert(reserves.end(), {room - 1, room, room + 1});
        }
        for (const std::size_t reserve : reserves) {
            EXPECT_EQ(StackCheck(stack, reserve).hasRoom(), stack.room() >= reserve)
                << std::hex << stack.low << "-" << stack.high << " at " << here << std::dec << ", reserve " << reserve;
        }
    }
    EXPECT_LT(own.room(), std::numeric_limits<std::size_t>::max()) << "the thread's stack bounds were not read";
}

} // namespace
