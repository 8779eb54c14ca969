// SPDX-License-Identifier: MIT
// Allocation failures injected at every allocation of a render in turn: the
// std::bad_alloc reaches the caller, nothing is left open or half written, and
// the next call renders as if nothing had happened.

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "qorvmustache/engine.hpp"
#include "qorvmustache/qorvmustache.hpp"
#include "support/counting_new.hpp"
#include "support/temporary_directory.hpp"
#include "support/values.hpp"

namespace {

std::size_t openDescriptors() {
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

// The names in the working directory.
std::vector<std::string> entries() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(".")) {
        while (const dirent* entry = readdir(dir)) {
            names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class AllocationFailure : public qorvtest::InTemporaryDirectory {
protected:
    void SetUp() override {
        InTemporaryDirectory::SetUp();
        std::ofstream("page.mustache") << "<h1>{{title}}</h1>\n\n\n<ul>\n  {{#items}}{{>item}}{{/items}}\n</ul>\n";
        std::ofstream("item.mustache") << "<li>{{name}}</li>\n<b>{{.}}</b>\n";
        Json::Value document(Json::objectValue);
        document["title"] = "A & B";
        for (int i = 0; i < 3; ++i) {
            Json::Value item(Json::objectValue);
            item["name"] = "n" + std::to_string(i);
            document["items"].append(item);
        }
        documents_.push_back(document);
    }
    void TearDown() override {
        qorvtest::heap::failAt = 0;
        InTemporaryDirectory::TearDown();
    }

    // Runs `call` with its allocation number n failing, for n = 1, 2, ...
    // until a run makes fewer than n allocations, so that nothing failed in
    // it; runs `check` after each, with no allocation failing. Returns how
    // many runs had an allocation fail.
    template <typename Call, typename Check> std::uint64_t failEveryAllocation(Call call, Check check) {
        using namespace qorvtest::heap;
        for (std::uint64_t n = 1;; ++n) {
            const std::uint64_t before = allocations;
            failAt = before + n;
            try {
                call();
            } catch (const std::bad_alloc&) {
                EXPECT_GE(allocations - before, n);
            }
            failAt = 0;
            const std::uint64_t made = allocations - before;
            check();
            if (made < n) {
                return n - 1;
            }
        }
    }
    template <typename Call> std::uint64_t failEveryAllocation(Call call) {
        return failEveryAllocation(call, [] {});
    }

    std::vector<Json::Value> documents_;
};

TEST_F(AllocationFailure, RenderMustacheToFileClosesAndKeepsTheFile) {
    std::ofstream("out.txt") << "previous content";
    std::ostringstream expectedStream;
    ASSERT_TRUE(QORV::RenderMustacheToStream("page", documents_, expectedStream));
    const std::string expected = expectedStream.str();
    const std::size_t descriptors = openDescriptors();
    const std::vector<std::string> names = entries();

    bool lastRendered = false;
    const std::uint64_t failures = failEveryAllocation(
        [&] {
            lastRendered = false;
            lastRendered = QORV::RenderMustacheToFile("page", documents_, "out.txt");
        },
        [&] {
            // Never a part of the text: the old content, or all of the new one.
            const std::string now = contents("out.txt");
            EXPECT_TRUE(now == "previous content" || now == expected) << now;
            EXPECT_TRUE(!lastRendered || now == expected);
            // No new file is left beside the output.
            EXPECT_EQ(entries(), names);
        });
    EXPECT_GT(failures, 20u);
    EXPECT_TRUE(lastRendered);
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(contents("out.txt"), expected);
}

TEST_F(AllocationFailure, RenderMustacheToStreamWritesNothingOnFailure) {
    std::ostringstream expectedStream;
    ASSERT_TRUE(QORV::RenderMustacheToStream("page", documents_, expectedStream));
    const std::size_t descriptors = openDescriptors();
    std::string last;
    const std::uint64_t failures = failEveryAllocation([&] {
        last.clear();
        std::ostringstream attempt;
        const bool rendered = QORV::RenderMustacheToStream("page", documents_, attempt);
        // The one insertion either completes or leaves the stream bad; a
        // throw before it leaves the stream empty.
        if (rendered && attempt.good()) {
            last = attempt.str();
        } else {
            EXPECT_TRUE(!attempt.good() || attempt.str().empty());
        }
    });
    EXPECT_GT(failures, 20u);
    EXPECT_EQ(last, expectedStream.str());
    EXPECT_EQ(openDescriptors(), descriptors);
}

TEST_F(AllocationFailure, EngineStaysUsable) {
    using namespace qorvtest;
    using Engine = Mustache::Mustache<std::string>;
    const Data root = object({{"l", list({text("x & y"), text("z")})}, {"p", partial("<{{.}}>")}});
    Engine engine("{{#l}}{{>p}}{{{.}}}{{/l}}");
    ASSERT_EQ(engine.errorMessage(), "");
    const std::string expected = "<x &amp; y>x & y<z>z";

    Engine::Context ctx;
    ctx.push(&root);
    std::string last;
    const std::uint64_t failures = failEveryAllocation([&] {
        last.clear();
        last = engine.render(ctx);
    });
    EXPECT_EQ(last, expected);
    EXPECT_GT(failures, 0u);
    ASSERT_EQ(ctx.items.size(), 1u);
    EXPECT_EQ(ctx.items[0], &root);
    EXPECT_EQ(engine.errorMessage(), "");
    EXPECT_EQ(engine.render(root), expected);

    std::string message = "unset";
    EXPECT_GT(failEveryAllocation([&] { message = Engine("{{#a}}{{b}}{{/a}}x").errorMessage(); }), 0u);
    EXPECT_EQ(message, "");
}

} // namespace
