// Benchmarks of libqorvmustache: the engine on its own (parse, render, both),
// beside mstch on the same workloads when mstch is available, beside the cost
// of appending the same output pieces to a string, and the front end's
// RenderMustacheToStream with a breakdown of where its time goes. After the
// Google Benchmark table it prints a summary of ratios and allocation counts.
#include <benchmark/benchmark.h>

#include <json/json.h>

#include <boost/xpressive/xpressive_static.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "alloc_count.hpp"
#include "qorvmustache/engine.hpp"

#if defined(QORV_BENCH_HAVE_MSTCH)
#include <mstch/mstch.hpp>
#endif
#if defined(QORV_BENCH_HAVE_FRONTEND)
#include "qorvmustache/qorvmustache.hpp"
#endif

namespace {

using Data = Mustache::Data<std::string>;
using Engine = Mustache::Mustache<std::string>;

// ---------------------------------------------------------------- helpers

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

[[maybe_unused]] void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

Data toData(const Json::Value& value) {
    switch (value.type()) {
    case Json::objectValue: {
        Data object(Data::Object);
        for (auto it = value.begin(); it != value.end(); ++it) {
            object.set(it.key().asString(), toData(*it));
        }
        return object;
    }
    case Json::arrayValue: {
        Data list(Data::List);
        for (const Json::Value& element : value) {
            list.pushBack(toData(element));
        }
        return list;
    }
    case Json::booleanValue: return Data(value.asBool() ? Data::True : Data::False);
    case Json::nullValue: return Data(Data::False);
    default: return Data(value.asString());
    }
}

// The front end's merge: objects member by member at every depth, anything
// else replaced by the later value.
void mergeJson(Json::Value& target, const Json::Value& source) {
    if (!target.isObject() || !source.isObject()) {
        target = source;
        return;
    }
    for (auto it = source.begin(); it != source.end(); ++it) {
        mergeJson(target[it.key().asString()], *it);
    }
}

#if defined(QORV_BENCH_HAVE_MSTCH)
mstch::node toPeer(const Json::Value& value) {
    switch (value.type()) {
    case Json::objectValue: {
        mstch::map object;
        for (auto it = value.begin(); it != value.end(); ++it) {
            object.emplace(it.key().asString(), toPeer(*it));
        }
        return object;
    }
    case Json::arrayValue: {
        mstch::array list;
        for (const Json::Value& element : value) {
            list.push_back(toPeer(element));
        }
        return list;
    }
    case Json::booleanValue: return value.asBool();
    case Json::nullValue: return false;
    default: return value.asString();
    }
}
#endif

// Lorem-like prose without any byte that escaping would change.
std::string prose(std::size_t bytes, unsigned seed) {
    static const char* const words[] = {"lorem", "ipsum", "dolor", "sit",    "amet",   "consectetur", "adipiscing",
                                        "elit",  "sed",   "do",    "tempor", "labore", "magna",       "aliqua"};
    std::string out;
    out.reserve(bytes + 16);
    unsigned state = seed * 2654435761u + 1;
    std::size_t column = 0;
    while (out.size() < bytes) {
        state = state * 1103515245u + 12345u;
        const char* word = words[(state >> 16) % (sizeof(words) / sizeof(words[0]))];
        out += word;
        column += std::char_traits<char>::length(word) + 1;
        if (column > 72) {
            out += '\n';
            column = 0;
        } else {
            out += ' ';
        }
    }
    return out;
}

// ---------------------------------------------------------------- workloads

// One workload: a template and its data for this library and for the peer,
// with the counts that the allocation checks divide by.
struct Workload {
    std::string name; // e.g. "page/x1"
    std::string kind; // e.g. "page"
    std::string text; // the template
    std::string partialName;
    std::string partialText;
    Json::Value json; // the data as JSON (front end and peer)
    Data data{Data::Object};
    std::shared_ptr<int> counter = std::make_shared<int>(0); // the page's count lambda
    std::size_t textNodes = 0;
    std::size_t escapedVariables = 0; // escaped variables whose value needs escaping
#if defined(QORV_BENCH_HAVE_MSTCH)
    mstch::node peerData;
    std::map<std::string, std::string> peerPartials;
#endif
};

std::string pageDir() {
    return QORV_BENCH_PAGE_DIR;
}

// Adds what JSON cannot hold: the partial as a Partial value, and for the page
// the count lambda, which returns 1, 2, 3, ... and is reset before each render.
void finishData(Workload& w, bool withCount) {
    w.data = toData(w.json);
    if (!w.partialName.empty()) {
        const std::string text = w.partialText;
        w.data.set(w.partialName, Data(Data::PartialType([text] { return text; })));
    }
    if (withCount) {
        std::shared_ptr<int> counter = w.counter;
        w.data.set("count",
                   Data(Data::LambdaType([counter](const std::string&) { return Data(std::to_string(++*counter)); })));
    }
#if defined(QORV_BENCH_HAVE_MSTCH)
    w.peerData = toPeer(w.json);
    if (!w.partialName.empty()) {
        w.peerPartials[w.partialName] = w.partialText;
    }
    if (withCount) {
        std::shared_ptr<int> counter = w.counter;
        boost::get<mstch::map>(w.peerData).emplace("count", mstch::lambda([counter]() -> mstch::node {
                                                       return std::to_string(++*counter);
                                                   }));
    }
#endif
}

std::size_t countTextNodes(Engine& engine) {
    std::size_t count = 0;
    Engine::walkChildren(
        [&count](Engine::Component& c, int) {
            count += c.isText() ? 1 : 0;
            return Engine::Continue;
        },
        engine.rootComponent());
    return count;
}

// The page of the shared workload; at scale k its two lists of objects hold k
// times their elements.
Workload makePage(int scale) {
    Workload w;
    w.name = "page/x" + std::to_string(scale);
    w.kind = "page";
    w.text = readFile(pageDir() + "/page.mustache");
    w.partialName = "href";
    w.partialText = readFile(pageDir() + "/href.mustache");
    Json::CharReaderBuilder builder;
    std::istringstream in(readFile(pageDir() + "/data.json"));
    std::string errors;
    if (!Json::parseFromStream(builder, in, &w.json, &errors)) {
        throw std::runtime_error("data.json: " + errors);
    }
    for (const char* list : {"items", "comments"}) {
        const Json::Value original = w.json[list];
        Json::Value scaled(Json::arrayValue);
        for (int i = 0; i < scale; ++i) {
            for (const Json::Value& element : original) {
                scaled.append(element);
            }
        }
        w.json[list] = scaled;
    }
    finishData(w, true);
    return w;
}

// About `bytes` of prose with a variable every kilobyte: escaped ones whose
// values need no escaping, and unescaped ones.
std::string textHeavyTemplate(std::size_t bytes) {
    std::string out;
    unsigned seed = 0;
    while (out.size() < bytes) {
        out += prose(1000, ++seed);
        out += (seed % 2 == 0) ? "{{title}}" : "{{{author}}}";
    }
    return out;
}

Workload makeTextHeavy(std::size_t bytes) {
    Workload w;
    w.name = "text-heavy/" + std::to_string(bytes / 1000) + "KB";
    w.kind = "text-heavy";
    w.text = textHeavyTemplate(bytes);
    w.json["title"] = "A title with no special characters";
    w.json["author"] = "An author written as is";
    finishData(w, false);
    return w;
}

// Rows of table cells, each an escaped variable whose value is full of the
// characters that escaping replaces.
std::string variableDenseTemplate(std::size_t variables) {
    std::string out = "<table>\n";
    for (std::size_t i = 0; i < variables; ++i) {
        if (i % 8 == 0) {
            out += "<tr>";
        }
        out += "<td>{{v" + std::to_string(i % 16) + "}}</td>";
        if (i % 8 == 7) {
            out += "</tr>\n";
        }
    }
    out += "</table>\n";
    return out;
}

Workload makeVariableDense(std::size_t variables) {
    Workload w;
    w.name = "variable-dense/" + std::to_string(variables);
    w.kind = "variable-dense";
    w.text = variableDenseTemplate(variables);
    for (int i = 0; i < 16; ++i) {
        w.json["v" + std::to_string(i)] = "<b class=\"c" + std::to_string(i) + "\">Tom & Jerry's \"show\"</b> <&>";
    }
    w.escapedVariables = variables;
    finishData(w, false);
    return w;
}

// A list of `rows` objects three sections deep; each row shows names found
// one to four levels up the stack and dotted names of five parts.
Workload makeDeepLookup(std::size_t rows) {
    Workload w;
    w.name = "deep-lookup/" + std::to_string(rows);
    w.kind = "deep-lookup";
    w.text = "{{#l1}}{{#l2}}{{#l3}}<table>\n{{#rows}}<tr><td>{{id}}</td><td>{{name3}}</td><td>{{name2}}</td>"
             "<td>{{name1}}</td><td>{{title}}</td><td>{{site.a.b.c.d}}</td><td>{{l1.l2.l3.info.text}}</td>"
             "<td>{{site.a.b.c.e}}</td></tr>\n{{/rows}}</table>\n{{/l3}}{{/l2}}{{/l1}}";
    Json::Value root(Json::objectValue);
    root["title"] = "Deep";
    root["site"]["a"]["b"]["c"]["d"] = "five parts";
    root["site"]["a"]["b"]["c"]["e"] = "five again";
    Json::Value& l3 = root["l1"]["l2"]["l3"];
    root["l1"]["name1"] = "one";
    root["l1"]["l2"]["name2"] = "two";
    l3["name3"] = "three";
    l3["info"]["text"] = "info";
    Json::Value list(Json::arrayValue);
    for (std::size_t i = 0; i < rows; ++i) {
        Json::Value row(Json::objectValue);
        row["id"] = "row" + std::to_string(i);
        list.append(row);
    }
    l3["rows"] = list;
    w.json = root;
    finishData(w, false);
    return w;
}

// One partial in a list section of `elements` objects.
Workload makePartials(std::size_t elements) {
    Workload w;
    w.name = "partials/" + std::to_string(elements);
    w.kind = "partials";
    w.text = "<ul>\n{{#items}}{{>item}}{{/items}}</ul>\n";
    w.partialName = "item";
    w.partialText = "  <li><a href=\"{{url}}\">{{name}}</a> {{desc}}</li>\n";
    Json::Value list(Json::arrayValue);
    for (std::size_t i = 0; i < elements; ++i) {
        Json::Value item(Json::objectValue);
        item["name"] = "Item " + std::to_string(i);
        item["url"] = "#item" + std::to_string(i);
        item["desc"] = "Fish & chips <" + std::to_string(i) + ">";
        list.append(item);
    }
    w.json["items"] = list;
    finishData(w, false);
    return w;
}

// ---------------------------------------------------------------- results

struct Result {
    double seconds = 0; // real time per iteration
    std::map<std::string, double> counters;
};
std::map<std::string, Result> results;

class CapturingReporter : public benchmark::ConsoleReporter {
public:
    // Counters inline after each line: the benchmarks have different sets.
    CapturingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) {
                continue;
            }
            std::string name = run.benchmark_name();
            const std::string suffix = "/real_time";
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                name.resize(name.size() - suffix.size());
            }
            Result& r = results[name];
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            // With repetitions keep the fastest run.
            if (r.seconds == 0 || seconds < r.seconds) {
                r.seconds = seconds;
                for (const auto& counter : run.counters) {
                    r.counters[counter.first] = counter.second.value;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Allocations made by one render through the output-function form into a
// string with room reserved: the engine's own allocations, without those of
// the string that collects the output.
std::uint64_t engineAllocations(Engine& engine, Workload& w) {
    std::string sink;
    sink.reserve(engine.render(w.data).size() * 2 + 64);
    *w.counter = 0;
    Engine::Context ctx;
    ctx.push(&w.data);
    const Engine::RenderHandler handler = [&sink](const std::string& piece) { sink.append(piece); };
    const std::uint64_t before = qorvbench::allocationCount();
    engine.render(handler, ctx);
    return qorvbench::allocationCount() - before;
}

std::map<std::string, std::uint64_t> engineAllocs;

void setAllocCounter(benchmark::State& state, std::uint64_t before) {
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(qorvbench::allocationCount() - before),
                                                  benchmark::Counter::kAvgIterations);
}

// ---------------------------------------------------------------- engine benchmarks

void registerEngine(Workload& w) {
    auto engine = std::make_shared<Engine>(w.text);
    if (!engine->isValid()) {
        throw std::runtime_error(w.name + ": " + engine->errorMessage());
    }
    *w.counter = 0;
    const std::string output = engine->render(w.data);
    w.textNodes = countTextNodes(*engine);
    engineAllocs[w.name] = engineAllocations(*engine, w);

    benchmark::RegisterBenchmark((w.name + "/render/ours").c_str(), [&w, engine, output](benchmark::State& state) {
        const std::uint64_t before = qorvbench::allocationCount();
        for (auto _ : state) {
            *w.counter = 0;
            std::string out = engine->render(w.data);
            benchmark::DoNotOptimize(out.data());
        }
        setAllocCounter(state, before);
        state.counters["engine_allocs"] = static_cast<double>(engineAllocs[w.name]);
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
    });
    benchmark::RegisterBenchmark((w.name + "/parse+render/ours").c_str(), [&w, output](benchmark::State& state) {
        const std::uint64_t before = qorvbench::allocationCount();
        for (auto _ : state) {
            *w.counter = 0;
            Engine local(w.text);
            std::string out = local.render(w.data);
            benchmark::DoNotOptimize(out.data());
        }
        setAllocCounter(state, before);
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
    });
    {
        // The limit: the same output pieces appended to a new string.
        auto pieces = std::make_shared<std::vector<std::string>>();
        {
            Engine::Context ctx;
            ctx.push(&w.data);
            *w.counter = 0;
            engine->render([&pieces](const std::string& piece) { pieces->push_back(piece); }, ctx);
        }
        benchmark::RegisterBenchmark(
            (w.name + "/render/append-limit").c_str(), [pieces, output](benchmark::State& state) {
                const std::uint64_t before = qorvbench::allocationCount();
                for (auto _ : state) {
                    std::string out;
                    for (const std::string& piece : *pieces) {
                        out.append(piece);
                    }
                    benchmark::DoNotOptimize(out.data());
                }
                setAllocCounter(state, before);
                state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * output.size()));
            });
    }
#if defined(QORV_BENCH_HAVE_MSTCH)
    *w.counter = 0;
    const std::string peerOutput = mstch::render(w.text, w.peerData, w.peerPartials);
    // mstch has no separate parse: its one entry point parses and renders.
    benchmark::RegisterBenchmark((w.name + "/parse+render/mstch").c_str(), [&w, peerOutput](benchmark::State& state) {
        const std::uint64_t before = qorvbench::allocationCount();
        for (auto _ : state) {
            *w.counter = 0;
            std::string out = mstch::render(w.text, w.peerData, w.peerPartials);
            benchmark::DoNotOptimize(out.data());
        }
        setAllocCounter(state, before);
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * peerOutput.size()));
    });
#endif
}

// ---------------------------------------------------------------- parse-only

std::string repeatTo(const std::string& unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) {
        out += unit;
    }
    return out;
}

void registerParse(const std::string& name, std::string text) {
    auto shared = std::make_shared<const std::string>(std::move(text));
    {
        Engine check(*shared);
        if (!check.isValid()) {
            throw std::runtime_error(name + ": " + check.errorMessage());
        }
    }
    benchmark::RegisterBenchmark(("parse/" + name).c_str(), [shared](benchmark::State& state) {
        const std::uint64_t before = qorvbench::allocationCount();
        for (auto _ : state) {
            Engine engine(*shared);
            benchmark::DoNotOptimize(&engine);
        }
        setAllocCounter(state, before);
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * shared->size()));
    })->Unit(benchmark::kMillisecond);
}

// ---------------------------------------------------------------- end to end

#if defined(QORV_BENCH_HAVE_FRONTEND)

// A workload of the front end: template and partial as files in the working
// directory, the data as one JSON document.
struct FileWorkload {
    std::string name;
    std::string templatePath;
    std::string partialPath;
    std::string partialName;
    std::size_t partialUses = 0;
    std::vector<Json::Value> documents;
    // The data as the front end sees it: the JSON converted, with the partial
    // as a Partial value (held in memory here) and no lambda.
    Data data{Data::Object};
};

// The front end's blank-line expression, written the same way.
const boost::xpressive::sregex& blankLines() {
    namespace xp = boost::xpressive;
    static const xp::sregex re = (*xp::space >> '\n') >> +(*xp::space >> '\n');
    return re;
}

// Reads a file the way the front end's loader does: an input file stream
// read through an 8 KB buffer appended to a string until the stream ends.
// Empty when it cannot be opened.
std::string readLikeLoader(const std::string& path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.good()) {
        return std::string();
    }
    std::string content;
    char buffer[8192];
    do {
        in.read(buffer, sizeof buffer);
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
    } while (in.good());
    return content;
}

// What the loader does with a text besides reading it: find its partial tags
// and register each as a Partial value (an existing member stays).
void scanAndRegister(const std::string& text, Data& registry) {
    for (auto pos = text.find("{{>"); pos != std::string::npos; pos = text.find("{{>", pos + 1)) {
        const auto end = text.find("}}", pos + 3);
        if (end == std::string::npos) {
            break;
        }
        const std::string name = Mustache::trim(text.substr(pos + 3, end - pos - 3));
        const std::string indentation;
        Data* target = &registry;
        registry.set(name, Data(Data::PartialType([target, indentation, name] {
                         (void)target;
                         return indentation + name;
                     })));
    }
}

void registerEndToEnd(FileWorkload& f) {
    std::ostringstream probe;
    if (!QORV::RenderMustacheToStream(f.templatePath, f.documents, probe)) {
        throw std::runtime_error(f.name + ": RenderMustacheToStream failed");
    }
    const std::size_t outputSize = probe.str().size();
    benchmark::RegisterBenchmark(("e2e/" + f.name + "/call").c_str(), [&f, outputSize](benchmark::State& state) {
        const std::uint64_t before = qorvbench::allocationCount();
        for (auto _ : state) {
            std::ostringstream out;
            QORV::RenderMustacheToStream(f.templatePath, f.documents, out);
            benchmark::DoNotOptimize(out);
        }
        setAllocCounter(state, before);
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * outputSize));
    })->UseRealTime();

    // The steps of the call, each timed on its own.
    benchmark::RegisterBenchmark(("e2e/" + f.name + "/step/read").c_str(), [&f](benchmark::State& state) {
        for (auto _ : state) {
            std::string text = readLikeLoader(f.templatePath);
            benchmark::DoNotOptimize(text.data());
            for (std::size_t i = 0; i < f.partialUses; ++i) {
                // The tag names the partial without the suffix: that open fails first.
                std::string missing = readLikeLoader(f.partialName);
                std::string partial = readLikeLoader(f.partialPath);
                benchmark::DoNotOptimize(missing.data());
                benchmark::DoNotOptimize(partial.data());
            }
        }
    })->UseRealTime();
    // The least that reading the same files costs: open, one read into a
    // buffer of the file's size, close. Tells how much of the reading step is
    // the files themselves.
    benchmark::RegisterBenchmark(("e2e/" + f.name + "/step/read-minimal").c_str(), [&f](benchmark::State& state) {
        auto readMinimal = [](const std::string& path) {
            std::string content;
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                return content;
            }
            struct stat info {};
            if (::fstat(fd, &info) == 0) {
                content.resize(static_cast<std::size_t>(info.st_size));
                const ssize_t got = ::read(fd, &content[0], content.size());
                content.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
            }
            ::close(fd);
            return content;
        };
        for (auto _ : state) {
            std::string text = readMinimal(f.templatePath);
            benchmark::DoNotOptimize(text.data());
            for (std::size_t i = 0; i < f.partialUses; ++i) {
                std::string missing = readMinimal(f.partialName);
                std::string partial = readMinimal(f.partialPath);
                benchmark::DoNotOptimize(missing.data());
                benchmark::DoNotOptimize(partial.data());
            }
        }
    })->UseRealTime();
    const std::string templateText = readFile(f.templatePath);
    const std::string partialText = readFile(f.partialPath);
    benchmark::RegisterBenchmark(("e2e/" + f.name + "/step/scan+register").c_str(), [&f, templateText, partialText](
                                                                                        benchmark::State& state) {
        for (auto _ : state) {
            Data registry(Data::Object);
            scanAndRegister(templateText, registry);
            for (std::size_t i = 0; i < f.partialUses; ++i) {
                scanAndRegister(partialText, registry);
            }
            benchmark::DoNotOptimize(&registry);
        }
    })->UseRealTime();
    benchmark::RegisterBenchmark(("e2e/" + f.name + "/step/conversion").c_str(), [&f](benchmark::State& state) {
        for (auto _ : state) {
            Json::Value merged(Json::objectValue);
            for (const Json::Value& document : f.documents) {
                mergeJson(merged, document);
            }
            Data root = toData(merged);
            benchmark::DoNotOptimize(&root);
        }
    })->UseRealTime();
    benchmark::RegisterBenchmark(("e2e/" + f.name + "/step/parse-template").c_str(), [templateText](
                                                                                         benchmark::State& state) {
        for (auto _ : state) {
            Engine engine(templateText);
            benchmark::DoNotOptimize(&engine);
        }
    })->UseRealTime();
    benchmark::RegisterBenchmark(("e2e/" + f.name + "/step/parse-partials").c_str(), [&f, partialText](
                                                                                         benchmark::State& state) {
        for (auto _ : state) {
            for (std::size_t i = 0; i < f.partialUses; ++i) {
                Engine partial(partialText);
                benchmark::DoNotOptimize(&partial);
            }
        }
    })->UseRealTime();
    // Rendering with the partial held in memory; it still parses the partial at
    // every use, which the summary subtracts with the figure of the parse step.
    auto engine = std::make_shared<Engine>(templateText);
    benchmark::RegisterBenchmark(("e2e/" + f.name + "/step/render+partial-parse").c_str(),
                                 [&f, engine](benchmark::State& state) {
                                     for (auto _ : state) {
                                         std::string out = engine->render(f.data);
                                         benchmark::DoNotOptimize(out.data());
                                     }
                                 })
        ->UseRealTime();
    auto rendered = std::make_shared<const std::string>(engine->render(f.data));
    auto cleaned = std::make_shared<const std::string>(
        boost::xpressive::regex_replace(*rendered, blankLines(), std::string("\n\n")));
    benchmark::RegisterBenchmark(("e2e/" + f.name + "/step/cleanup").c_str(), [rendered](benchmark::State& state) {
        const std::string fmt = "\n\n";
        for (auto _ : state) {
            std::string out = boost::xpressive::regex_replace(*rendered, blankLines(), fmt);
            benchmark::DoNotOptimize(out.data());
        }
    })->UseRealTime();
    benchmark::RegisterBenchmark(("e2e/" + f.name + "/step/write").c_str(), [cleaned](benchmark::State& state) {
        for (auto _ : state) {
            std::ostringstream out;
            out << *cleaned;
            benchmark::DoNotOptimize(out);
        }
    })->UseRealTime();
}

#endif

// ---------------------------------------------------------------- checks and summary

// Brings the peer's output to ours where the two engines legitimately differ:
// mstch drops the lines of standalone tags (this library keeps their line
// breaks and blanks), writes ' and / as numeric entities, and shows a true
// value in a variable tag as "true" (this library shows nothing; the page's
// [a.b.c] is one).
[[maybe_unused]] std::string normalised(std::string text, bool peer, bool page) {
    if (peer) {
        for (const auto& pair :
             std::vector<std::pair<std::string, std::string>>{{"&#39;", "&apos;"}, {"&#x2F;", "/"}}) {
            std::string out;
            std::size_t from = 0;
            for (std::size_t at = text.find(pair.first); at != std::string::npos; at = text.find(pair.first, from)) {
                out.append(text, from, at - from);
                out += pair.second;
                from = at + pair.first.size();
            }
            out.append(text, from, std::string::npos);
            text = std::move(out);
        }
    }
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n' || c == '\t'; }),
               text.end());
    const std::string shownTrue = "true==true";
    const std::size_t at = text.find(shownTrue);
    if (peer && page && at != std::string::npos) {
        text.replace(at, shownTrue.size(), "==");
    }
    return text;
}

bool checkPeer(Workload& w) {
#if defined(QORV_BENCH_HAVE_MSTCH)
    Engine engine(w.text);
    *w.counter = 0;
    const std::string ours = engine.render(w.data);
    *w.counter = 0;
    const std::string peer = mstch::render(w.text, w.peerData, w.peerPartials);
    const bool page = w.kind == "page";
    const bool same = normalised(ours, false, page) == normalised(peer, true, page);
    std::printf("check %-22s ours %8zu bytes, mstch %8zu bytes: %s\n", w.name.c_str(), ours.size(), peer.size(),
                same ? "same output (see normalised())" : "OUTPUTS DIFFER");
    return same;
#else
    (void)w;
    return true;
#endif
}

double seconds(const std::string& name) {
    auto it = results.find(name);
    return it == results.end() ? 0 : it->second.seconds;
}

std::string human(double bytesPerSecond) {
    char buffer[32];
    if (bytesPerSecond >= 1e9) {
        std::snprintf(buffer, sizeof buffer, "%.2f GB/s", bytesPerSecond / 1e9);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.1f MB/s", bytesPerSecond / 1e6);
    }
    return buffer;
}

struct Row {
    std::string workload;
    std::string ours;
    std::string peer;
    double ratio;
    std::string target;
    bool pass;
};

void printRows(const std::vector<Row>& rows) {
    std::printf("\n%-40s %14s %14s %9s %10s %s\n", "workload", "ours", "peer/limit", "ratio", "target", "result");
    for (const Row& r : rows) {
        std::printf("%-40s %14s %14s %9.2f %10s %s\n", r.workload.c_str(), r.ours.c_str(), r.peer.c_str(), r.ratio,
                    r.target.c_str(),
                    r.target == "-" ? ""
                    : r.pass        ? "pass"
                                    : "FAIL");
    }
}

std::string perRender(double s) {
    char buffer[32];
    if (s >= 1e-3) {
        std::snprintf(buffer, sizeof buffer, "%.2f ms", s * 1e3);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.2f us", s * 1e6);
    }
    return buffer;
}

void ratioRow(std::vector<Row>& rows, const std::string& label, const std::string& ours, const std::string& other,
              double target, const std::string& targetText) {
    const double a = seconds(ours);
    const double b = seconds(other);
    if (a == 0 || b == 0) {
        return;
    }
    const double ratio = b / a;
    rows.push_back({label, perRender(a), perRender(b), ratio, targetText, ratio >= target});
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }

    // Workloads live for the whole run: the benchmarks hold references to them.
    std::vector<std::unique_ptr<Workload>> workloads;
    auto add = [&workloads](Workload w) -> Workload& {
        workloads.push_back(std::make_unique<Workload>(std::move(w)));
        return *workloads.back();
    };
    Workload& page1 = add(makePage(1));
    [[maybe_unused]] Workload& page10 = add(makePage(10));
    Workload& text100k = add(makeTextHeavy(100000));
    Workload& text1m = add(makeTextHeavy(1000000));
    Workload& dense2k = add(makeVariableDense(2000));
    Workload& dense20k = add(makeVariableDense(20000));
    add(makeDeepLookup(100));
    add(makeDeepLookup(1000));
    [[maybe_unused]] Workload& partials200 = add(makePartials(200));
    [[maybe_unused]] Workload& partials2000 = add(makePartials(2000));

    bool allSame = true;
    for (auto& w : workloads) {
        allSame = checkPeer(*w) && allSame;
        registerEngine(*w);
    }

    // Parse-only. The page is followed by a tag that restores the default
    // delimiters, so that every copy parses like the first.
    const std::string pageUnit = page1.text + "\n[={{ }}=]\n";
    registerParse("page-1MB", repeatTo(pageUnit, 1000000));
    registerParse("page-10MB", repeatTo(pageUnit, 10000000));
    registerParse("text-heavy-1MB", textHeavyTemplate(1000000));
    registerParse("text-heavy-10MB", textHeavyTemplate(10000000));
    registerParse("tag-dense-1MB", repeatTo(variableDenseTemplate(1000), 1000000));
    registerParse("tag-dense-10MB", repeatTo(variableDenseTemplate(1000), 10000000));

#if defined(QORV_BENCH_HAVE_FRONTEND)
    // The front end reads partials relative to the working directory: work in
    // a directory of our own that holds the files.
    char dirTemplate[] = "/tmp/qorvmustache-bench-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (dir == nullptr || chdir(dir) != 0) {
        std::perror("temporary directory");
        return 1;
    }
    const std::string workDir = dir;
    writeFile("page.mustache", page1.text);
    writeFile("href.mustache", page1.partialText);
    writeFile("list.mustache", partials200.text);
    writeFile("item.mustache", partials200.partialText);
    std::vector<std::unique_ptr<FileWorkload>> fileWorkloads;
    auto addFile = [&fileWorkloads](const std::string& name, const std::string& templ, const std::string& partial,
                                    std::size_t uses, Workload& w) {
        auto f = std::make_unique<FileWorkload>();
        f->name = name;
        f->templatePath = templ;
        f->partialPath = partial;
        f->partialName = w.partialName;
        f->partialUses = uses;
        f->documents.push_back(w.json);
        f->data = toData(w.json);
        const std::string text = w.partialText;
        f->data.set(w.partialName, Data(Data::PartialType([text] { return text; })));
        fileWorkloads.push_back(std::move(f));
    };
    // The page's count lambda cannot come from JSON: through the front end
    // its tags find nothing.
    addFile("page/x1", "page.mustache", "href.mustache", 2, page1);
    addFile("page/x10", "page.mustache", "href.mustache", 20, page10);
    addFile("partials/200", "list.mustache", "item.mustache", 200, partials200);
    addFile("partials/2000", "list.mustache", "item.mustache", 2000, partials2000);
    for (auto& f : fileWorkloads) {
        registerEndToEnd(*f);
    }
#endif

    CapturingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // ------------------------------------------------------------ summary
    std::vector<Row> rows;
#if defined(QORV_BENCH_HAVE_MSTCH)
    // The targets are set on the page as it is; at ten times its lists the
    // peer's fixed cost (its parse) weighs less, so that row shows growth.
    ratioRow(rows, "page/x1 render (parsed once)", "page/x1/render/ours", "page/x1/parse+render/mstch", 15, ">= 15");
    ratioRow(rows, "page/x1 parse+render", "page/x1/parse+render/ours", "page/x1/parse+render/mstch", 8, ">= 8");
    ratioRow(rows, "page/x10 render (parsed once)", "page/x10/render/ours", "page/x10/parse+render/mstch", 0, "-");
    ratioRow(rows, "page/x10 parse+render", "page/x10/parse+render/ours", "page/x10/parse+render/mstch", 0, "-");
    for (const char* n : {"variable-dense/2000", "variable-dense/20000", "deep-lookup/100", "deep-lookup/1000"}) {
        const std::string name = n;
        ratioRow(rows, name + " render (parsed once)", name + "/render/ours", name + "/parse+render/mstch", 5, ">= 5");
        ratioRow(rows, name + " parse+render", name + "/parse+render/ours", name + "/parse+render/mstch", 5, ">= 5");
    }
    for (const char* n : {"text-heavy/100KB", "text-heavy/1000KB", "partials/200", "partials/2000"}) {
        const std::string name = n;
        ratioRow(rows, name + " render vs mstch", name + "/render/ours", name + "/parse+render/mstch", 0, "-");
    }
#endif
    for (const auto& w : workloads) {
        const std::string name = w->name;
        const double target = w->kind == "text-heavy" ? 0.5 : 0;
        ratioRow(rows, name + " vs append limit", name + "/render/ours", name + "/render/append-limit", target,
                 target > 0 ? ">= 0.5" : "-");
    }
    printRows(rows);

    // Parse throughput, an absolute target.
    std::printf("\n%-40s %14s %14s %s\n", "parse", "throughput", "target", "result");
    for (const auto& entry : std::vector<std::pair<std::string, double>>{{"page-1MB", 200e6},
                                                                         {"page-10MB", 200e6},
                                                                         {"text-heavy-1MB", 1e9},
                                                                         {"text-heavy-10MB", 1e9},
                                                                         {"tag-dense-1MB", 0},
                                                                         {"tag-dense-10MB", 0}}) {
        const auto it = results.find("parse/" + entry.first);
        if (it == results.end()) {
            continue;
        }
        const double rate = it->second.counters["bytes_per_second"];
        std::printf("%-40s %14s %14s %s\n", entry.first.c_str(), human(rate).c_str(),
                    entry.second > 0 ? (">= " + human(entry.second)).c_str() : "-",
                    entry.second > 0 ? (rate >= entry.second ? "pass" : "FAIL") : "");
    }

    // Allocations of the engine itself (output-function form into a reserved
    // string). The growth between the two sizes of a workload, divided by the
    // growth in nodes, is what each node costs; the constant rest is the render's.
    // Per render: the engine alone; render() into a new string (the engine
    // plus the string's growth and the Context); the append limit into a new
    // string; and, for scale, the text nodes and escaped variables.
    auto counted = [](const std::string& name) {
        const auto it = results.find(name);
        if (it == results.end()) {
            return std::string("-");
        }
        const auto counter = it->second.counters.find("allocs");
        return counter == it->second.counters.end() ? std::string("-")
                                                    : std::to_string(static_cast<long long>(counter->second + 0.5));
    };
    std::printf("\n%-40s %10s %10s %10s %10s %10s\n", "allocations per render", "engine", "render()", "limit",
                "text nodes", "escaped");
    for (const auto& w : workloads) {
        std::printf("%-40s %10llu %10s %10s %10zu %10zu\n", w->name.c_str(),
                    static_cast<unsigned long long>(engineAllocs[w->name]), counted(w->name + "/render/ours").c_str(),
                    counted(w->name + "/render/append-limit").c_str(), w->textNodes, w->escapedVariables);
    }
    const double perTextNode =
        (static_cast<double>(engineAllocs[text1m.name]) - static_cast<double>(engineAllocs[text100k.name])) /
        static_cast<double>(text1m.textNodes - text100k.textNodes);
    const double perEscaped =
        (static_cast<double>(engineAllocs[dense20k.name]) - static_cast<double>(engineAllocs[dense2k.name])) /
        static_cast<double>(dense20k.escapedVariables - dense2k.escapedVariables);
    std::printf("%-40s %14.3f %14s %s\n", "per text node and unescaped string", perTextNode, "0",
                perTextNode <= 0 ? "pass" : "FAIL");
    std::printf("%-40s %14.3f %14s %s\n", "per escaped variable", perEscaped, "<= 1",
                perEscaped <= 1 ? "pass" : "FAIL");

#if defined(QORV_BENCH_HAVE_FRONTEND)
    // Where the time of RenderMustacheToStream goes.
    for (const auto& f : fileWorkloads) {
        const std::string base = "e2e/" + f->name;
        const double call = seconds(base + "/call");
        if (call == 0) {
            continue; // filtered out
        }
        const double parseTemplate = seconds(base + "/step/parse-template");
        const double parsePartials = seconds(base + "/step/parse-partials");
        struct Step {
            const char* label;
            double seconds;
        };
        const double renderWithParse = seconds(base + "/step/render+partial-parse");
        std::vector<Step> steps = {
            {"reading files", seconds(base + "/step/read")},
            {"partial scan + registration", seconds(base + "/step/scan+register")},
            {"conversion", seconds(base + "/step/conversion")},
            {"parsing the template", parseTemplate},
            {"parsing the partial at each use", parsePartials},
            {"rendering (without partial parses)", std::max(0.0, renderWithParse - parsePartials)},
            {"blank-line clean-up", seconds(base + "/step/cleanup")},
            {"writing", seconds(base + "/step/write")},
        };
        double sum = 0;
        for (const Step& s : steps) {
            sum += s.seconds;
        }
        std::printf("\nend-to-end %s: call %s, steps add up to %s\n", f->name.c_str(), perRender(call).c_str(),
                    perRender(sum).c_str());
        double largest = 0;
        const char* largestLabel = "";
        for (const Step& s : steps) {
            const double share = sum > 0 ? s.seconds / sum : 0;
            std::printf("  %-38s %12s %6.1f%%\n", s.label, perRender(s.seconds).c_str(), share * 100);
            if (share > largest && std::string(s.label) != "reading files") {
                largest = share;
                largestLabel = s.label;
            }
        }
        std::printf("  (reading the same files at the least cost, open + one read: %s)\n",
                    perRender(seconds(base + "/step/read-minimal")).c_str());
        std::printf("  largest step other than reading: %s, %.1f%% (target <= 50%%): %s\n", largestLabel, largest * 100,
                    largest <= 0.5 ? "pass" : "FAIL");
    }
    for (const char* name : {"page.mustache", "href.mustache", "list.mustache", "item.mustache"}) {
        std::remove(name);
    }
    if (chdir("/") == 0) {
        rmdir(workDir.c_str());
    }
#endif
    if (!allSame) {
        std::printf("\nThe outputs of this library and mstch differ on some workload (see the checks above).\n");
    }
    benchmark::Shutdown();
    return allSame ? 0 : 1;
}
