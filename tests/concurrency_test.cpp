// SPDX-License-Identifier: MIT
// Several threads render at once through the engine and through the front
// end; built with ThreadSanitizer in CI. The threads share only the library's
// two compiled expressions, which they all reach for the first time together.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "qorvmustache/engine.hpp"
#include "qorvmustache/qorvmustache.hpp"
#include "support/temporary_directory.hpp"

namespace {

using Engine = Mustache::Mustache<std::string>;
using Data = Mustache::Data<std::string>;

class Concurrency : public qorvtest::InTemporaryDirectory {
protected:
    void SetUp() override {
        InTemporaryDirectory::SetUp();
        // The indented partial makes the loader apply its expression; the
        // blank lines make the clean-up apply the other one.
        write("page.mustache", "<ul>\n{{#items}}\n  {{>item}}\n\n\n{{/items}}</ul>\n");
        write("item.mustache", "<li>{{name}}</li>\n<i>{{n}}</i>\n");
    }
    static void write(const std::string& name, const std::string& text) {
        std::ofstream(name, std::ios::binary) << text;
    }
};

// Each thread renders its own documents and its own engine object, many
// times, and checks every text it gets.
TEST_F(Concurrency, ThreadsRenderAtOnceThroughBothInterfaces) {
    const unsigned threads = 8;
    const int rounds = 40;
    std::atomic<unsigned> waiting{threads};
    std::atomic<int> failures{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            const std::string name = "t" + std::to_string(t);
            std::vector<Json::Value> documents(1, Json::Value(Json::objectValue));
            for (int i = 0; i < 3; ++i) {
                Json::Value item(Json::objectValue);
                item["name"] = name;
                item["n"] = i;
                documents[0]["items"].append(item);
            }
            std::string expected = "<ul>\n\n";
            for (int i = 0; i < 3; ++i) {
                expected += "  <li>" + name + "</li>\n  <i>" + std::to_string(i) + "</i>\n\n";
            }
            expected += "</ul>\n";

            Data root(Data::Object);
            root.set("name", Data(name));
            root.set("wrap", Data(Data::LambdaType([](const std::string& body) { return Data("[" + body + "]"); })));
            root.set("p", Data(Data::PartialType([] { return std::string("<{{name}}>"); })));
            Engine engine("{{#wrap}}{{name}}{{/wrap}}{{>p}}{{^missing}}&{{/missing}}");
            const std::string engineExpected = "[" + name + "]<" + name + ">&";

            // Start together, so that the first uses of the expressions race.
            --waiting;
            while (waiting.load() != 0) {
                std::this_thread::yield();
            }
            for (int round = 0; round < rounds; ++round) {
                std::ostringstream out;
                if (!QORV::RenderMustacheToStream("page", documents, out) || out.str() != expected) {
                    ++failures;
                }
                if (engine.render(root) != engineExpected || !engine.isValid()) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : pool) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
