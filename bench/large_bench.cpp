// SPDX-License-Identifier: MIT
// Large inputs: time and peak heap of the engine (parse and render into a
// string) and of the front end (RenderMustacheToStream on files) for each
// workload at two sizes, so that a cost that does not double with the input
// stands out. After the Google Benchmark table it prints each pair with the
// ratios of its time and of its peak.
//
// Peak heap is the high-water mark of the bytes held through the global
// operator new, which this program replaces (alloc_count.cpp): libstdc++, jsoncpp, Boost and
// the library resolve to it too. It is measured from the live bytes at the
// start of each iteration, so inputs built beforehand do not count.
#include <benchmark/benchmark.h>

#include <json/json.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "alloc_count.hpp"
#include "harness.hpp"
#include "qorvmustache/engine.hpp"
#if defined(QORV_BENCH_HAVE_FRONTEND)
#include "qorvmustache/qorvmustache.hpp"
#endif

namespace {

using Data = Mustache::Data<std::string>;
using Engine = Mustache::Mustache<std::string>;

// ---------------------------------------------------------------- inputs

// Prose of `bytes` bytes in lines of about 70; every `ampEvery` words one is
// an ampersand (0: none), so that escaping has something to do.
std::string prose(std::size_t bytes, std::size_t ampEvery = 0) {
    std::string out = qorvbench::prose(bytes, 12345, 70, ampEvery);
    out.resize(bytes);
    return out;
}

// About `bytes` of prose with a variable after every kilobyte and a run of
// blank lines after every ten.
std::string largeTemplate(std::size_t bytes) {
    const std::string block = prose(1000);
    std::string out;
    out.reserve(bytes + 2000);
    for (std::size_t i = 0; out.size() < bytes; ++i) {
        out += block;
        out += (i % 2 == 0) ? "{{title}}\n" : "{{{title}}}\n";
        if (i % 10 == 9) {
            out += "\n  \n\n";
        }
    }
    return out;
}

const char* const listTemplate = "<ul>\n{{#items}}  <li id=\"{{id}}\">{{name}}</li>\n{{/items}}</ul>\n";

Data listData(std::size_t n) {
    Data items(Data::List);
    for (std::size_t i = 0; i < n; ++i) {
        Data item(Data::Object);
        item.set("id", Data(std::to_string(i)));
        item.set("name", Data("item & " + std::to_string(i)));
        items.pushBack(item);
    }
    Data root(Data::Object);
    root.set("items", items);
    return root;
}

Json::Value listJson(std::size_t n) {
    Json::Value items(Json::arrayValue);
    items.resize(static_cast<Json::ArrayIndex>(n));
    for (std::size_t i = 0; i < n; ++i) {
        Json::Value& item = items[static_cast<Json::ArrayIndex>(i)];
        item["id"] = static_cast<Json::UInt64>(i);
        item["name"] = "item & " + std::to_string(i);
    }
    Json::Value document(Json::objectValue);
    document["items"] = std::move(items);
    return document;
}

std::string partialTags(std::size_t n) {
    std::string out;
    out.reserve(n * 8);
    for (std::size_t i = 0; i < n; ++i) {
        out += "{{>p}}\n";
    }
    return out;
}

const char* const smallPartial = "<b>{{title}}</b>";

// `depth` sections around `body`: every section keeps its body's raw text.
std::string nestedSections(std::size_t depth, const std::string& body) {
    std::string out;
    for (std::size_t i = 0; i < depth; ++i) {
        out += "{{#on}}";
    }
    out += body;
    for (std::size_t i = 0; i < depth; ++i) {
        out += "{{/on}}";
    }
    return out;
}

// A stream that counts what it receives and keeps nothing, so that the
// output itself adds nothing to the front end's peak.
class CountingBuffer : public std::streambuf {
public:
    std::size_t bytes = 0;

protected:
    int_type overflow(int_type c) override {
        ++bytes;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        bytes += static_cast<std::size_t>(n);
        return n;
    }
};

// ---------------------------------------------------------------- measuring

struct Figures {
    std::string workload; // the pair's name, e.g. "engine/list"
    std::string size;     // e.g. "1000000 elements"
    double sizeValue = 0;
    double seconds = 0; // per iteration
    double peakBytes = 0;
    std::size_t outputBytes = 0;
};
std::vector<Figures> figures;

// A case: `prepare` builds its inputs (not measured) and returns the work,
// which does the case once and returns the number of bytes of output. The
// inputs are built when the case runs and freed when it ends, so that the
// heap holds nothing of the other cases.
using Work = std::function<std::size_t()>;

void registerCase(const std::string& workload, const std::string& size, double sizeValue, int iterations,
                  std::function<Work()> prepare) {
    benchmark::RegisterBenchmark(
        (workload + "/" + size).c_str(),
        [workload, size, sizeValue, prepare](benchmark::State& state) {
            const Work run = prepare();
            double peak = 0;
            double total = 0;
            std::size_t output = 0;
            for (auto _ : state) {
                const std::uint64_t base = qorvbench::liveByteCount();
                qorvbench::resetHighWater();
                const auto start = std::chrono::steady_clock::now();
                output = run();
                total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                peak = std::max(peak, static_cast<double>(qorvbench::highWaterBytes() - base));
                benchmark::DoNotOptimize(output);
            }
            const double seconds = total / static_cast<double>(state.iterations());
            state.counters["peak_MB"] = peak / 1e6;
            state.counters["out_MB"] = static_cast<double>(output) / 1e6;
            figures.push_back({workload, size, sizeValue, seconds, peak, output});
        })
        ->Iterations(iterations)
        ->Unit(benchmark::kMillisecond);
}

std::size_t parseAndRender(const std::string& text, const Data& data) {
    Engine engine(text);
    if (!engine.isValid()) {
        throw std::runtime_error(engine.errorMessage());
    }
    const std::string out = engine.render(data);
    if (!engine.isValid()) {
        throw std::runtime_error(engine.errorMessage());
    }
    return out.size();
}

#if defined(QORV_BENCH_HAVE_FRONTEND)
std::size_t renderFile(const std::string& path, std::vector<Json::Value>& documents) {
    CountingBuffer buffer;
    std::ostream out(&buffer);
    if (!QORV::RenderMustacheToStream(path, documents, out)) {
        throw std::runtime_error("RenderMustacheToStream failed for " + path);
    }
    return buffer.bytes;
}
#endif

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }

    auto titleData = [] {
        Data data(Data::Object);
        data.set("title", Data("A title & more"));
        return data;
    };

    // Engine: parse and render into a string.
    for (std::size_t mb : {50, 100}) {
        registerCase("engine/template", std::to_string(mb) + " MB", static_cast<double>(mb), 2, [mb, titleData] {
            auto text = std::make_shared<std::string>(largeTemplate(mb * 1000000));
            auto data = std::make_shared<Data>(titleData());
            return Work([text, data] { return parseAndRender(*text, *data); });
        });
    }
    for (std::size_t n : {500000, 1000000}) {
        registerCase("engine/list", std::to_string(n) + " elements", static_cast<double>(n), 2, [n] {
            auto data = std::make_shared<Data>(listData(n));
            return Work([data] { return parseAndRender(listTemplate, *data); });
        });
    }
    for (std::size_t mb : {5, 10}) {
        registerCase("engine/string", std::to_string(mb) + " MB", static_cast<double>(mb), 5, [mb] {
            auto data = std::make_shared<Data>(Data::Object);
            data->set("v", Data(prose(mb * 1000000, 7)));
            return Work([data] { return parseAndRender("<p>{{v}}</p>\n<p>{{{v}}}</p>\n", *data); });
        });
    }
    for (std::size_t n : {50000, 100000}) {
        registerCase("engine/partials", std::to_string(n) + " tags", static_cast<double>(n), 3, [n, titleData] {
            auto text = std::make_shared<std::string>(partialTags(n));
            auto data = std::make_shared<Data>(titleData());
            data->set("p", Data(Data::PartialType([] { return std::string(smallPartial); })));
            return Work([text, data] { return parseAndRender(*text, *data); });
        });
    }
    // Each section keeps the raw text of its body: nested sections around a
    // large body hold depth times the body.
    for (std::size_t depth : {Engine::maxNesting / 2, Engine::maxNesting}) {
        registerCase("engine/nested-sections-1MB", std::to_string(depth) + " deep", static_cast<double>(depth), 2,
                     [depth] {
                         auto text = std::make_shared<std::string>(nestedSections(depth, prose(1000000)));
                         auto data = std::make_shared<Data>(Data::Object);
                         data->set("on", Data(Data::True));
                         return Work([text, data] { return parseAndRender(*text, *data); });
                     });
    }

#if defined(QORV_BENCH_HAVE_FRONTEND)
    // Front end: files in a directory of our own, which is the working
    // directory because partials are found relative to it, until the end of
    // main. Each case writes its files before it runs.
    const qorvbench::ScratchDirectory dir("/tmp/qorvmustache-large-XXXXXX");
    const auto file = &qorvbench::ScratchDirectory::write;
    auto documents = [](Json::Value document) {
        return std::make_shared<std::vector<Json::Value>>(1, std::move(document));
    };
    Json::Value title(Json::objectValue);
    title["title"] = "A title & more";

    for (std::size_t mb : {50, 100}) {
        registerCase("frontend/template", std::to_string(mb) + " MB", static_cast<double>(mb), 1,
                     [mb, file, documents, title] {
                         const std::string name = "template-" + std::to_string(mb) + ".mustache";
                         file(name, largeTemplate(mb * 1000000));
                         auto docs = documents(title);
                         return Work([name, docs] { return renderFile(name, *docs); });
                     });
    }
    for (std::size_t n : {500000, 1000000}) {
        registerCase("frontend/list", std::to_string(n) + " elements", static_cast<double>(n), 1, [n, file, documents] {
            file("list.mustache", listTemplate);
            auto docs = documents(listJson(n));
            return Work([docs] { return renderFile("list.mustache", *docs); });
        });
    }
    for (std::size_t mb : {5, 10}) {
        registerCase("frontend/string", std::to_string(mb) + " MB", static_cast<double>(mb), 3, [mb, file, documents] {
            file("string.mustache", "<p>{{v}}</p>\n<p>{{{v}}}</p>\n");
            Json::Value document(Json::objectValue);
            document["v"] = prose(mb * 1000000, 7);
            auto docs = documents(std::move(document));
            return Work([docs] { return renderFile("string.mustache", *docs); });
        });
    }
    for (std::size_t n : {50000, 100000}) {
        registerCase("frontend/partials", std::to_string(n) + " tags", static_cast<double>(n), 1,
                     [n, file, documents, title] {
                         const std::string name = "partials-" + std::to_string(n) + ".mustache";
                         file("p", smallPartial);
                         file(name, partialTags(n));
                         auto docs = documents(title);
                         return Work([name, docs] { return renderFile(name, *docs); });
                     });
    }
    // Partial openers without their closers: the loader registers every
    // "{{>" up to the one "}}" at the end, each under the rest of the text as
    // its name, so the names add up to the square of the text.
    for (std::size_t n : {5000, 10000}) {
        registerCase("frontend/unclosed-partial-openers", std::to_string(n) + " openers", static_cast<double>(n), 1,
                     [n, file, documents, title] {
                         const std::string name = "openers-" + std::to_string(n) + ".mustache";
                         std::string text;
                         for (std::size_t i = 0; i < n; ++i) {
                             text += "{{>";
                         }
                         file(name, text + "}}");
                         auto docs = documents(title);
                         return Work([name, docs] { return renderFile(name, *docs); });
                     });
    }
#endif

    benchmark::RunSpecifiedBenchmarks();

    // One row per case and size (the fastest of repeated runs), the second
    // size of a case compared with its first.
    std::vector<Figures> rows;
    for (const Figures& f : figures) {
        auto same = std::find_if(rows.begin(), rows.end(),
                                 [&f](const Figures& r) { return r.workload == f.workload && r.size == f.size; });
        if (same == rows.end()) {
            rows.push_back(f);
        } else {
            same->seconds = std::min(same->seconds, f.seconds);
            same->peakBytes = std::max(same->peakBytes, f.peakBytes);
        }
    }
    std::printf("\n%-32s %-18s %12s %12s %12s %12s %12s\n", "case", "size", "time", "peak heap", "size ratio",
                "time ratio", "peak ratio");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Figures& f = rows[i];
        auto first = std::find_if(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(i),
                                  [&f](const Figures& r) { return r.workload == f.workload; });
        char timeText[32];
        char peakText[32];
        std::snprintf(timeText, sizeof timeText, "%.1f ms", f.seconds * 1e3);
        std::snprintf(peakText, sizeof peakText, "%.1f MB", f.peakBytes / 1e6);
        if (first == rows.begin() + static_cast<std::ptrdiff_t>(i)) {
            std::printf("%-32s %-18s %12s %12s\n", f.workload.c_str(), f.size.c_str(), timeText, peakText);
        } else {
            std::printf("%-32s %-18s %12s %12s %12.2f %12.2f %12.2f\n", f.workload.c_str(), f.size.c_str(), timeText,
                        peakText, f.sizeValue / first->sizeValue, f.seconds / first->seconds,
                        first->peakBytes > 0 ? f.peakBytes / first->peakBytes : 0.0);
        }
    }

    benchmark::Shutdown();
    return 0;
}
