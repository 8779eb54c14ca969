// SPDX-License-Identifier: MIT
// The front end with data nested without bound and with a failing stream.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <ios>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "qorvmustache/qorvmustache.hpp"
#include "support/temporary_directory.hpp"
#include "support/stack_thread.hpp"

namespace {

class FrontendRobustness : public qorvtest::InTemporaryDirectory {
protected:
    void SetUp() override {
        InTemporaryDirectory::SetUp();
        std::ofstream("t.mustache") << "x{{a.a.a}}{{#a}}{{>p}}{{/a}}";
        std::ofstream("p") << "[{{b}}]";
    }
    // A document whose member a holds objects `depth` levels deep.
    static std::vector<Json::Value> nested(std::size_t depth) {
        std::vector<Json::Value> documents(1, Json::Value(Json::objectValue));
        Json::Value* current = &documents[0];
        for (std::size_t i = 0; i < depth; ++i) {
            current = &(*current)["a"];
            *current = Json::Value(Json::objectValue);
        }
        (*current)["b"] = "end";
        return documents;
    }
};

// Data nested deeper than the conversion allows is refused before it is
// merged; at the bound it renders. Both run on the device's stack, while the
// caller's value of 100,000 levels is built and destroyed (by jsoncpp's own
// recursion) on a large one.
TEST_F(FrontendRobustness, DeepDataIsRefusedWithinSmallStack) {
    struct Row {
        std::size_t depth;
        bool rendered;
        std::string output;
    };
    const Row rows[] = {{1, true, "x[end]"}, {511, true, "x[]"}, {512, false, ""}, {100000, false, ""}};
    for (const Row& row : rows) {
        stacktest::runOnStack(std::size_t(64) << 20, [&] {
            std::vector<Json::Value> documents = nested(row.depth);
            bool rendered = false;
            std::ostringstream out;
            stacktest::runOnStack(stacktest::testStack,
                                  [&] { rendered = QORV::RenderMustacheToStream("t", documents, out); });
            EXPECT_EQ(rendered, row.rendered) << row.depth;
            EXPECT_EQ(out.str(), row.output) << row.depth;
        });
    }
}

// A stream buffer whose every write fails.
class FailingBuffer : public std::streambuf {
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST_F(FrontendRobustness, StreamExceptionPassesThrough) {
    FailingBuffer buffer;
    std::ostream out(&buffer);
    out.exceptions(std::ios::badbit | std::ios::failbit);
    std::vector<Json::Value> documents = nested(1);
    EXPECT_THROW(QORV::RenderMustacheToStream("t", documents, out), std::ios::failure);
    // The library is unharmed: the next call renders.
    std::ostringstream good;
    EXPECT_TRUE(QORV::RenderMustacheToStream("t", documents, good));
    EXPECT_EQ(good.str(), "x[end]");
}

} // namespace
