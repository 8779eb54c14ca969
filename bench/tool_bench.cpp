// SPDX-License-Identifier: MIT
// The program's render of a page that uses one partial file 200 times (the
// front end with the program's warnings watching, as a plain render runs it,
// into a string stream in place of standard output), beside the engine's parse
// and render of the same text with the partial's text held in memory. The
// difference is what the files, the conversion, the watcher and the clean-up
// cost the program.
//
//     qorvmustache_tool_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "frontend.hpp"
#include "scratch_directory.hpp"
#include "warnings.hpp"

namespace {

namespace qd = QORV::detail;
using Engine = Mustache::Mustache<std::string>;

const std::string item = "  <li class=\"item\">{{name}}: {{value}}</li>\n";

std::string page() {
    std::string text = "<ul>\n";
    for (int i = 0; i < 200; ++i) {
        text += "{{>item}}\n";
    }
    return text + "</ul>\n";
}

std::vector<Json::Value> documents() {
    Json::Value data(Json::objectValue);
    data["name"] = "widget";
    data["value"] = "42 & more";
    return {data};
}

void programRender(benchmark::State& state) {
    const qorvbench::ScratchDirectory dir("/tmp/qorvmustache-tool-bench-XXXXXX");
    dir.write("page.mustache", page());
    dir.write("item.mustache", item);
    std::vector<Json::Value> data = documents();
    const qd::render_watcher watcher = qorvtool::renderWarnings(qd::data_names_of(data));
    for (auto _ : state) {
        std::ostringstream out;
        if (!qd::render_to_stream("page.mustache", data, out, nullptr, &watcher)) {
            state.SkipWithError("the program's render failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
}

void engineParseRender(benchmark::State& state) {
    const std::string text = page();
    qd::Data data = qd::json_to_data(documents().front());
    data.set("item", qd::Data(qd::Data::PartialType([] { return item; })));
    for (auto _ : state) {
        Engine engine(text);
        std::string out = engine.render(data);
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

BENCHMARK(programRender)->Name("program render, partial file used 200 times");
BENCHMARK(engineParseRender)->Name("engine parse+render, partial in memory");

BENCHMARK_MAIN();
