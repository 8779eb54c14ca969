// SPDX-License-Identifier: MIT
// Benchmarks of libqorvmustache beside its peers, bustache and mstch, on the
// same workloads in one process: each row of the table times the engines of
// one operation in interleaved rounds and reports the median per operation,
// the ratios of our time to each peer's, and the allocations and bytes that
// one operation requests. Before anything is timed, every engine's output is
// compared with ours. With --callgrind the same operations run a fixed number
// of times under callgrind's client requests instead (scripts/bench.sh
// --callgrind reads the counts); with --benchmark_* arguments each operation
// also runs as a Google Benchmark function.
#include <benchmark/benchmark.h>

#include <json/json.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#if defined(QORV_BENCH_HAVE_BUSTACHE)
#include "bustache_peer.hpp"
#endif
#if defined(QORV_BENCH_HAVE_FRONTEND)
#include "frontend.hpp"
#include "qorvmustache/qorvmustache.hpp"
#endif
#if defined(QORV_BENCH_HAVE_CALLGRIND)
#include <valgrind/callgrind.h>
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

// Our values for a JSON value, as the front end makes them.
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

#if defined(QORV_BENCH_HAVE_MSTCH)
mstch::node toMstch(const Json::Value& value) {
    switch (value.type()) {
    case Json::objectValue: {
        mstch::map object;
        for (auto it = value.begin(); it != value.end(); ++it) {
            object.emplace(it.key().asString(), toMstch(*it));
        }
        return object;
    }
    case Json::arrayValue: {
        mstch::array list;
        for (const Json::Value& element : value) {
            list.push_back(toMstch(element));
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

std::string repeatTo(const std::string& unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) {
        out += unit;
    }
    return out;
}

// ---------------------------------------------------------------- workloads

// One workload: a template and its data for this library and for the peers.
struct Workload {
    std::string name; // e.g. "page"
    std::string text; // the template
    std::map<std::string, std::string> partials;
    Json::Value json{Json::objectValue}; // the data as JSON (front end and peers)
    bool withCount = false;              // the page's count lambda
    Data data{Data::Object};
    std::shared_ptr<int> counter = std::make_shared<int>(0);
#if defined(QORV_BENCH_HAVE_MSTCH)
    mstch::node mstchData;
#endif
#if defined(QORV_BENCH_HAVE_BUSTACHE)
    std::unique_ptr<qorvbench::BustachePeer> bustache;
#endif
};

std::string pageDir() {
    return QORV_BENCH_PAGE_DIR;
}

// Builds each engine's values from the JSON, and adds what JSON cannot hold:
// the partials as Partial values, and for the page the count lambda, which
// returns 1, 2, 3, ... and is reset before each render.
void finishData(Workload& w) {
    w.data = toData(w.json);
    for (const auto& partial : w.partials) {
        const std::string text = partial.second;
        w.data.set(partial.first, Data(Data::PartialType([text] { return text; })));
    }
    if (w.withCount) {
        std::shared_ptr<int> counter = w.counter;
        w.data.set("count",
                   Data(Data::LambdaType([counter](const std::string&) { return Data(std::to_string(++*counter)); })));
    }
#if defined(QORV_BENCH_HAVE_MSTCH)
    w.mstchData = toMstch(w.json);
    if (w.withCount) {
        std::shared_ptr<int> counter = w.counter;
        boost::get<mstch::map>(w.mstchData).emplace("count", mstch::lambda([counter]() -> mstch::node {
                                                        return std::to_string(++*counter);
                                                    }));
    }
#endif
#if defined(QORV_BENCH_HAVE_BUSTACHE)
    w.bustache = std::make_unique<qorvbench::BustachePeer>(w.text, w.json, w.partials,
                                                           w.withCount ? w.counter : std::shared_ptr<int>());
#endif
}

Json::Value pageJson() {
    Json::CharReaderBuilder builder;
    std::istringstream in(readFile(pageDir() + "/data.json"));
    std::string errors;
    Json::Value json;
    if (!Json::parseFromStream(builder, in, &json, &errors)) {
        throw std::runtime_error("data.json: " + errors);
    }
    return json;
}

// The page of the shared workload; at scale k its two lists of objects hold k
// times their elements.
Workload makePage(const std::string& name, int scale) {
    Workload w;
    w.name = name;
    w.text = readFile(pageDir() + "/page.mustache");
    w.partials["href"] = readFile(pageDir() + "/href.mustache");
    w.json = pageJson();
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
    w.withCount = true;
    finishData(w);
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
    w.name = "text-heavy";
    w.text = textHeavyTemplate(bytes);
    w.json["title"] = "A title with no special characters";
    w.json["author"] = "An author written as is";
    finishData(w);
    return w;
}

// Rows of table cells, each an escaped variable whose value is full of the
// characters that escaping replaces.
Workload makeVariableDense(std::size_t variables) {
    Workload w;
    w.name = "variable-dense";
    w.text = "<table>\n";
    for (std::size_t i = 0; i < variables; ++i) {
        if (i % 8 == 0) {
            w.text += "<tr>";
        }
        w.text += "<td>{{v";
        w.text += std::to_string(i % 16);
        w.text += "}}</td>";
        if (i % 8 == 7) {
            w.text += "</tr>\n";
        }
    }
    w.text += "</table>\n";
    for (int i = 0; i < 16; ++i) {
        const std::string n = std::to_string(i);
        w.json["v" + n] = std::string("<b class=\"c") + n + "\">Tom & Jerry's \"show\"</b> <&>";
    }
    finishData(w);
    return w;
}

// A list of `rows` objects three sections deep; each row shows names found
// one to four levels up the stack and dotted names of five parts.
Workload makeDeepLookup(std::size_t rows) {
    Workload w;
    w.name = "deep-lookup";
    w.text = "{{#l1}}{{#l2}}{{#l3}}<table>\n{{#rows}}<tr><td>{{id}}</td><td>{{name3}}</td><td>{{name2}}</td>"
             "<td>{{name1}}</td><td>{{title}}</td><td>{{site.a.b.c.d}}</td><td>{{l1.l2.l3.info.text}}</td>"
             "<td>{{site.a.b.c.e}}</td></tr>\n{{/rows}}</table>\n{{/l3}}{{/l2}}{{/l1}}";
    Json::Value& root = w.json;
    root["title"] = "Deep";
    root["site"]["a"]["b"]["c"]["d"] = "five parts";
    root["site"]["a"]["b"]["c"]["e"] = "five again";
    root["l1"]["name1"] = "one";
    root["l1"]["l2"]["name2"] = "two";
    Json::Value& l3 = root["l1"]["l2"]["l3"];
    l3["name3"] = "three";
    l3["info"]["text"] = "info";
    Json::Value list(Json::arrayValue);
    for (std::size_t i = 0; i < rows; ++i) {
        Json::Value row(Json::objectValue);
        row["id"] = "row" + std::to_string(i);
        list.append(row);
    }
    l3["rows"] = list;
    finishData(w);
    return w;
}

// One partial of about 200 bytes, used once for each of `elements` objects.
Workload makePartials(std::size_t elements) {
    Workload w;
    w.name = "partials";
    w.text = "<ul>\n{{#items}}{{>item}}{{/items}}</ul>\n";
    w.partials["item"] = "  <li class=\"item\" id=\"{{id}}\">\n"
                         "    <a href=\"{{url}}\" title=\"{{name}}\">{{name}}</a>\n"
                         "    <span class=\"desc\">{{desc}}</span>{{#tag}} <em>{{tag}}</em>{{/tag}}\n"
                         "  </li>\n";
    Json::Value list(Json::arrayValue);
    for (std::size_t i = 0; i < elements; ++i) {
        Json::Value item(Json::objectValue);
        item["id"] = "item" + std::to_string(i);
        item["name"] = "Item " + std::to_string(i);
        item["url"] = "#item" + std::to_string(i);
        item["desc"] = "Fish & chips <" + std::to_string(i) + ">";
        if (i % 3 == 0) {
            item["tag"] = "new";
        }
        list.append(item);
    }
    w.json["items"] = list;
    finishData(w);
    return w;
}

// ---------------------------------------------------------------- output checks

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    std::string out;
    std::size_t done = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, done)) {
        out.append(text, done, at - done);
        out += to;
        done = at + from.size();
    }
    out.append(text, done, std::string::npos);
    text = std::move(out);
}

// Brings an engine's output to a common form where the engines legitimately
// differ: both peers drop the lines of standalone tags (this library keeps
// their line breaks and blanks), so all white space goes; each writes ' in
// its own way (we write &apos;, mstch &#39;, bustache leaves it), mstch also
// writes / as &#x2F; and bustache \ as &#92;; and both show a true value in a
// variable tag as "true" where this library shows nothing (the page's [a.b.c]).
std::string normalised(std::string text, const std::string& engine) {
    if (engine == "ours") {
        replaceAll(text, "&apos;", "'");
    } else if (engine == "mstch") {
        replaceAll(text, "&#39;", "'");
        replaceAll(text, "&#x2F;", "/");
    } else if (engine == "bustache") {
        replaceAll(text, "&#92;", "\\");
    }
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\n' || c == '\t'; }),
               text.end());
    if (engine != "ours") {
        replaceAll(text, "true==true", "==");
    }
    return text;
}

// ---------------------------------------------------------------- rows

// One engine's operation in a row; `run` does it once.
struct Op {
    std::string engine;
    std::function<void()> run;
    double seconds = 0; // median per operation
    double allocs = 0;  // per operation
    double bytes = 0;   // requested per operation
};

// One line of the table: the same operation done by each engine. Ratios are
// our time over the others'.
struct Row {
    std::string workload;
    std::string operation; // "render", "parse+render", "parse", ...
    std::vector<Op> ops;
    std::string target; // e.g. "bustache <= 0.8"
    std::string note;

    const Op* find(const std::string& engine) const {
        for (const Op& op : ops) {
            if (op.engine == engine) {
                return &op;
            }
        }
        return nullptr;
    }
};

using Clock = std::chrono::steady_clock;

double timeBatch(const Op& op, std::size_t count) {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        op.run();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times the row's operations in `rounds` interleaved rounds (the order turns
// each round, so no engine always runs first); each round runs a batch of
// about `batchSeconds` of each. Allocations come from one further call.
void measure(Row& row, int rounds, double batchSeconds) {
    std::vector<std::size_t> counts;
    for (Op& op : row.ops) {
        op.run(); // warm up: first-use statics, caches
        std::size_t count = 1;
        while (timeBatch(op, count) < batchSeconds / 4 && count < (std::size_t{1} << 30)) {
            count *= 2;
        }
        counts.push_back(count * 4);
        const std::uint64_t allocs = qorvbench::allocationCount();
        const std::uint64_t bytes = qorvbench::allocatedByteCount();
        op.run();
        op.allocs = static_cast<double>(qorvbench::allocationCount() - allocs);
        op.bytes = static_cast<double>(qorvbench::allocatedByteCount() - bytes);
    }
    std::vector<std::vector<double>> samples(row.ops.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < row.ops.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(round)) % row.ops.size();
            samples[i].push_back(timeBatch(row.ops[i], counts[i]) / static_cast<double>(counts[i]));
        }
    }
    for (std::size_t i = 0; i < row.ops.size(); ++i) {
        std::vector<double>& s = samples[i];
        std::sort(s.begin(), s.end());
        row.ops[i].seconds = s.size() % 2 == 1 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    }
}

#if defined(QORV_BENCH_HAVE_CALLGRIND)
// Runs each operation `count` times with callgrind collecting, and dumps the
// counts under the name "workload|operation|engine|count".
void countInstructions(const Row& row, int count) {
    for (const Op& op : row.ops) {
        op.run();
        CALLGRIND_ZERO_STATS;
        CALLGRIND_TOGGLE_COLLECT;
        for (int i = 0; i < count; ++i) {
            op.run();
        }
        CALLGRIND_TOGGLE_COLLECT;
        const std::string name = row.workload + "|" + row.operation + "|" + op.engine + "|" + std::to_string(count);
        CALLGRIND_DUMP_STATS_AT(name.c_str());
    }
}
#endif

std::string timeText(double s) {
    char buffer[32];
    if (s >= 1e-3) {
        std::snprintf(buffer, sizeof buffer, "%.2f ms", s * 1e3);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.2f us", s * 1e6);
    }
    return buffer;
}

std::string ratioText(const Row& row, const std::string& engine) {
    const Op* ours = row.find("ours");
    const Op* other = row.find(engine);
    if (ours == nullptr || other == nullptr || other->seconds == 0) {
        return "-";
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", ours->seconds / other->seconds);
    return buffer;
}

std::string opText(const Row& row, const std::string& engine) {
    const Op* op = row.find(engine);
    return op == nullptr ? "-" : timeText(op->seconds);
}

std::string allocText(const Row& row, const std::string& engine) {
    const Op* op = row.find(engine);
    if (op == nullptr) {
        return "-";
    }
    char buffer[48];
    if (op->bytes >= 1e6) {
        std::snprintf(buffer, sizeof buffer, "%.0f/%.2fMB", op->allocs, op->bytes / 1e6);
    } else if (op->bytes >= 1e4) {
        std::snprintf(buffer, sizeof buffer, "%.0f/%.1fkB", op->allocs, op->bytes / 1e3);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.0f/%.0fB", op->allocs, op->bytes);
    }
    return buffer;
}

// The third engine of a row besides ours and the two peers, if any (the
// append limit, the bare reads plus engine).
std::string otherEngine(const Row& row) {
    for (const Op& op : row.ops) {
        if (op.engine != "ours" && op.engine != "bustache" && op.engine != "mstch") {
            return op.engine;
        }
    }
    return "";
}

void printTable(const std::vector<Row>& rows) {
    std::printf("\n%-16s %-14s %10s %10s %10s %8s %8s  %-26s %s\n", "workload", "operation", "ours", "bustache",
                "mstch", "/bustache", "/mstch", "allocs/bytes ours | bustache", "other");
    for (const Row& row : rows) {
        const std::string other = otherEngine(row);
        std::string otherText;
        if (!other.empty()) {
            otherText = other + " " + opText(row, other) + ", ours/it " + ratioText(row, other);
        }
        const std::string allocs = allocText(row, "ours") + " | " + allocText(row, "bustache");
        std::printf("%-16s %-14s %10s %10s %10s %8s %8s  %-26s %s%s%s\n", row.workload.c_str(), row.operation.c_str(),
                    opText(row, "ours").c_str(), opText(row, "bustache").c_str(), opText(row, "mstch").c_str(),
                    ratioText(row, "bustache").c_str(), ratioText(row, "mstch").c_str(), allocs.c_str(),
                    otherText.c_str(), row.target.empty() ? "" : "  target ", row.target.c_str());
    }
    for (const Row& row : rows) {
        if (!row.note.empty()) {
            std::printf("  %s %s: %s\n", row.workload.c_str(), row.operation.c_str(), row.note.c_str());
        }
    }
}

// One line per engine and row: workload,operation,engine,seconds,allocs,bytes.
void writeCsv(const std::vector<Row>& rows, const std::string& path) {
    std::ofstream out(path, std::ios::trunc);
    out << "workload,operation,engine,seconds,allocs,bytes\n";
    for (const Row& row : rows) {
        for (const Op& op : row.ops) {
            out << row.workload << ',' << row.operation << ',' << op.engine << ',' << op.seconds << ',' << op.allocs
                << ',' << op.bytes << '\n';
        }
    }
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Our engine's two forms of an operation for a workload, beside the peers'.
void addEngineRows(std::vector<Row>& rows, Workload& w, const std::string& renderTarget,
                   const std::string& parseRenderTarget) {
    auto engine = std::make_shared<Engine>(w.text);
    if (!engine->isValid()) {
        throw std::runtime_error(w.name + ": " + engine->errorMessage());
    }
    Row render{w.name, "render", {}, renderTarget, ""};
    Row both{w.name, "parse+render", {}, parseRenderTarget, ""};
    render.ops.push_back({"ours", [&w, engine] {
                              *w.counter = 0;
                              std::string out = engine->render(w.data);
                              benchmark::DoNotOptimize(out.data());
                          }});
    both.ops.push_back({"ours", [&w] {
                            *w.counter = 0;
                            Engine local(w.text);
                            std::string out = local.render(w.data);
                            benchmark::DoNotOptimize(out.data());
                        }});
#if defined(QORV_BENCH_HAVE_BUSTACHE)
    render.ops.push_back({"bustache", [&w] {
                              *w.counter = 0;
                              std::string out = w.bustache->render();
                              benchmark::DoNotOptimize(out.data());
                          }});
    both.ops.push_back({"bustache", [&w] {
                            *w.counter = 0;
                            std::string out = w.bustache->parseAndRender();
                            benchmark::DoNotOptimize(out.data());
                        }});
#endif
#if defined(QORV_BENCH_HAVE_MSTCH)
    // mstch has one entry point, which parses and renders: it stands in both rows.
    Op mstchOp{"mstch", [&w] {
                   *w.counter = 0;
                   std::string out = mstch::render(w.text, w.mstchData, w.partials);
                   benchmark::DoNotOptimize(out.data());
               }};
    render.ops.push_back(mstchOp);
    both.ops.push_back(mstchOp);
    render.note = "mstch parses at every render: its figure is parse+render";
#endif
    rows.push_back(std::move(render));
    rows.push_back(std::move(both));
}

// Renders the workload with each engine and compares the outputs with ours.
bool checkOutputs(Workload& w) {
    Engine engine(w.text);
    *w.counter = 0;
    const std::string ours = engine.render(w.data);
    if (!engine.isValid()) {
        std::printf("check %-16s ours failed: %s\n", w.name.c_str(), engine.errorMessage().c_str());
        return false;
    }
    std::vector<std::pair<std::string, std::string>> peers;
#if defined(QORV_BENCH_HAVE_BUSTACHE)
    *w.counter = 0;
    peers.emplace_back("bustache", w.bustache->render());
#endif
#if defined(QORV_BENCH_HAVE_MSTCH)
    *w.counter = 0;
    peers.emplace_back("mstch", mstch::render(w.text, w.mstchData, w.partials));
#endif
    bool same = true;
    for (const auto& peer : peers) {
        const bool equal = normalised(ours, "ours") == normalised(peer.second, peer.first);
        std::printf("check %-16s ours %8zu bytes, %-8s %8zu bytes: %s\n", w.name.c_str(), ours.size(),
                    peer.first.c_str(), peer.second.size(),
                    equal ? "same output (see normalised())" : "OUTPUTS DIFFER");
        same = same && equal;
    }
    return same;
}

// ---------------------------------------------------------------- end to end

#if defined(QORV_BENCH_HAVE_FRONTEND)

// The least that reading a file costs: open, one read into a buffer of the
// file's size, close; empty when it cannot be opened.
std::string readBare(const std::string& path) {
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
}

// A workload of the front end: the template and its partial as files in the
// working directory, the data as one JSON document.
struct FileWorkload {
    std::string templatePath;
    std::string partialName;
    std::size_t partialUses = 0;
    std::vector<Json::Value> documents;
    // The data as the engine alone sees it: the JSON converted, the partial
    // held in memory; no lambda, which JSON cannot give the front end.
    Data data{Data::Object};
};

// RenderMustacheToStream beside the same file reads done bare (the template,
// and at each use of the partial the failing open of its name and the read of
// its ".mustache" file) plus the engine's parse and render of the text, and
// beside the engine's parse and render alone.
void addEndToEndRows(std::vector<Row>& rows, const std::string& name, FileWorkload& f) {
    std::ostringstream probe;
    if (!QORV::RenderMustacheToStream(f.templatePath, f.documents, probe)) {
        throw std::runtime_error(name + ": RenderMustacheToStream failed");
    }
    Op call{"ours", [&f] {
                std::ostringstream out;
                QORV::RenderMustacheToStream(f.templatePath, f.documents, out);
                benchmark::DoNotOptimize(out);
            }};
    Op bare{"reads+engine", [&f] {
                const std::string text = readBare(f.templatePath);
                for (std::size_t i = 0; i < f.partialUses; ++i) {
                    std::string missing = readBare(f.partialName);
                    std::string partial = readBare(f.partialName + ".mustache");
                    benchmark::DoNotOptimize(missing.data());
                    benchmark::DoNotOptimize(partial.data());
                }
                Engine engine(text);
                std::string out = engine.render(f.data);
                benchmark::DoNotOptimize(out.data());
            }};
    const std::string text = readFile(f.templatePath);
    Op engineOnly{"engine", [&f, text] {
                      Engine engine(text);
                      std::string out = engine.render(f.data);
                      benchmark::DoNotOptimize(out.data());
                  }};
    rows.push_back(Row{name, "stream vs bare", {call, bare}, "reads+engine <= 2", ""});
    rows.push_back(Row{name, "stream vs eng", {call, engineOnly}, "engine <= 2", ""});
}

// The steps of RenderMustacheToStream, each done on its own with the front
// end's internals; "call" is the whole function.
Row endToEndSteps(const std::string& name, FileWorkload& f) {
    namespace qd = QORV::detail;
    auto root = std::make_shared<Data>(qd::context_data(f.documents));
    const std::string text = *qd::resolve_partial{root.get(), std::string(), f.templatePath}.load();
    auto engine = std::make_shared<Engine>(text);
    auto rendered = std::make_shared<const std::string>(engine->render(*root));
    auto cleaned = std::make_shared<const std::string>(qd::collapse_blank_lines(*rendered));
    Row steps{name, "steps", {}, "", ""};
    steps.ops.push_back({"call", [&f] {
                             std::ostringstream out;
                             QORV::RenderMustacheToStream(f.templatePath, f.documents, out);
                             benchmark::DoNotOptimize(out);
                         }});
    steps.ops.push_back({"conversion (merge + values)", [&f] {
                             Data data = qd::context_data(f.documents);
                             benchmark::DoNotOptimize(&data);
                         }});
    steps.ops.push_back({"loading the template", [&f] {
                             Data registry(Data::Object);
                             auto loaded = qd::resolve_partial{&registry, std::string(), f.templatePath}.load();
                             benchmark::DoNotOptimize(&loaded);
                         }});
    steps.ops.push_back({"parsing the template", [text] {
                             Engine parsed(text);
                             benchmark::DoNotOptimize(&parsed);
                         }});
    steps.ops.push_back({"rendering (partials loaded)", [engine, root] {
                             std::string out = engine->render(*root);
                             benchmark::DoNotOptimize(out.data());
                         }});
    steps.ops.push_back({"blank-line clean-up", [rendered] {
                             std::string out = qd::collapse_blank_lines(*rendered);
                             benchmark::DoNotOptimize(out.data());
                         }});
    steps.ops.push_back({"writing to the stream", [cleaned] {
                             std::ostringstream out;
                             out << *cleaned;
                             benchmark::DoNotOptimize(out);
                         }});
    // Part of loading and rendering: the reads, through the loader's reader.
    steps.ops.push_back({"(of which file reads)", [&f] {
                             std::string text;
                             benchmark::DoNotOptimize(qd::read_with_suffix(f.templatePath, text));
                             for (std::size_t i = 0; i < f.partialUses; ++i) {
                                 std::string partial;
                                 benchmark::DoNotOptimize(qd::read_with_suffix(f.partialName, partial));
                                 benchmark::DoNotOptimize(&partial);
                             }
                         }});
    return steps;
}

void printSteps(const Row& steps) {
    double sum = 0;
    for (const Op& op : steps.ops) {
        if (op.engine != "call" && op.engine.front() != '(') {
            sum += op.seconds;
        }
    }
    const Op* call = steps.find("call");
    std::printf("\nRenderMustacheToStream, %s: call %s, its steps on their own add up to %s\n", steps.workload.c_str(),
                timeText(call->seconds).c_str(), timeText(sum).c_str());
    for (const Op& op : steps.ops) {
        if (op.engine != "call") {
            std::printf("  %-30s %10s %6.1f%%  %s\n", op.engine.c_str(), timeText(op.seconds).c_str(),
                        sum > 0 ? 100 * op.seconds / sum : 0.0, allocText(steps, op.engine).c_str());
        }
    }
}

#endif

bool hasArgument(int argc, char** argv, const std::string& prefix) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            return true;
        }
    }
    return false;
}

std::string argumentValue(int argc, char** argv, const std::string& prefix, const std::string& fallback) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            return argv[i] + prefix.size();
        }
    }
    return fallback;
}

} // namespace

int main(int argc, char** argv) {
    // Our own options; whatever starts with --benchmark_ goes to Google Benchmark.
    const bool callgrind = hasArgument(argc, argv, "--callgrind");
    const int rounds = std::atoi(argumentValue(argc, argv, "--rounds=", "15").c_str());
    const double batchSeconds = std::atof(argumentValue(argc, argv, "--batch-ms=", "4").c_str()) / 1e3;
    std::string csvPath = argumentValue(argc, argv, "--csv=", "");
    if (!csvPath.empty() && csvPath[0] != '/') {
        // The file workloads change the working directory before the table
        // is written.
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr) {
            csvPath = std::string(cwd) + "/" + csvPath;
        }
    }
    const std::string only = argumentValue(argc, argv, "--only=", "");
    const bool googleBenchmark = hasArgument(argc, argv, "--benchmark_");
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--benchmark_", 12) == 0) {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());

    // Workloads live for the whole run: the operations hold references to them.
    std::vector<std::unique_ptr<Workload>> workloads;
    auto add = [&workloads](Workload w) -> Workload& {
        workloads.push_back(std::make_unique<Workload>(std::move(w)));
        return *workloads.back();
    };
    Workload& page = add(makePage("page", 1));
    Workload& partials = add(makePartials(200));
    Workload& dense = add(makeVariableDense(2000));
    Workload& deep = add(makeDeepLookup(1000));
    Workload& text = add(makeTextHeavy(100000));
    Workload& large = add(makePage("large page", 100));

    bool allSame = true;
    for (auto& w : workloads) {
        allSame = checkOutputs(*w) && allSame;
    }

    std::vector<Row> rows;
    std::vector<Row> stepRows; // breakdowns, printed after the table
    addEngineRows(rows, page, "bustache <= 0.8", "bustache <= 0.85");
    addEngineRows(rows, partials, "bustache <= 0.6", "bustache <= 0.6");
    {
        // What the partial tag itself costs: the same render with the
        // partial's text written in place of the tag.
        std::string inPlace = partials.text;
        replaceAll(inPlace, "{{>item}}", partials.partials["item"]);
        auto engine = std::make_shared<Engine>(inPlace);
        Row cost{partials.name, "render vs text", {}, "", ""};
        cost.ops.push_back(rows[rows.size() - 2].ops.front());
        cost.ops.push_back({"in place", [&partials, engine] {
                                std::string out = engine->render(partials.data);
                                benchmark::DoNotOptimize(out.data());
                            }});
        rows.push_back(std::move(cost));
    }
    // Parse only, of 1 MiB of text: the page followed by a tag that restores
    // the default delimiters, so that every copy parses like the first; and
    // a text dense with tags, the rows of the variable-dense workload.
    const auto addParseRow = [&rows](const std::string& name, const std::string& unit, const std::string& target) {
        auto source = std::make_shared<const std::string>(repeatTo(unit, 1 << 20));
        Row parse{name, "parse", {}, target, ""};
        parse.ops.push_back({"ours", [source] {
                                 Engine engine(*source);
                                 benchmark::DoNotOptimize(&engine);
                             }});
#if defined(QORV_BENCH_HAVE_BUSTACHE)
        parse.ops.push_back({"bustache", [source] { qorvbench::BustachePeer::parse(*source); }});
#endif
        rows.push_back(std::move(parse));
    };
    addParseRow("1 MiB template", page.text + "\n[={{ }}=]\n", "bustache <= 1.1, bytes <= 1.8x");
    addParseRow("1 MiB tag-dense template", dense.text, "bustache <= 0.8");
    addEngineRows(rows, dense, "bustache <= 0.6", "");
    addEngineRows(rows, deep, "bustache <= 0.6", "");
    addEngineRows(rows, text, "bustache <= 0.6", "");
    {
        // The limit for text-heavy rendering: the same output pieces appended
        // to a new string.
        auto pieces = std::make_shared<std::vector<std::string>>();
        Engine engine(text.text);
        Engine::Context ctx;
        ctx.push(&text.data);
        engine.render([&pieces](const std::string& piece) { pieces->push_back(piece); }, ctx);
        Row limit{text.name, "render vs app", {}, "append <= 1.15", ""};
        limit.ops.push_back(rows[rows.size() - 2].ops.front());
        limit.ops.push_back({"append", [pieces] {
                                 std::string out;
                                 for (const std::string& piece : *pieces) {
                                     out.append(piece);
                                 }
                                 benchmark::DoNotOptimize(out.data());
                             }});
        rows.push_back(std::move(limit));
    }
    addEngineRows(rows, large, "", "");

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
    writeFile("page.mustache", page.text);
    writeFile("href.mustache", page.partials["href"]);
    std::vector<std::unique_ptr<FileWorkload>> fileWorkloads;
    for (Workload* w : {&page, &large}) {
        auto f = std::make_unique<FileWorkload>();
        f->templatePath = "page.mustache";
        f->partialName = "href";
        // Each element of items with link set uses the partial once.
        for (const Json::Value& item : w->json["items"]) {
            f->partialUses += item.isMember("link") ? 1 : 0;
        }
        f->documents.push_back(w->json);
        f->data = toData(w->json);
        const std::string partialText = w->partials["href"];
        f->data.set("href", Data(Data::PartialType([partialText] { return partialText; })));
        addEndToEndRows(rows, w->name, *f);
        stepRows.push_back(endToEndSteps(w->name, *f));
        fileWorkloads.push_back(std::move(f));
    }
#endif

    if (!only.empty()) {
        for (std::vector<Row>* list : {&rows, &stepRows}) {
            list->erase(
                std::remove_if(list->begin(), list->end(),
                               [&only](const Row& row) { return row.workload.find(only) == std::string::npos; }),
                list->end());
        }
    }

    if (callgrind) {
#if defined(QORV_BENCH_HAVE_CALLGRIND)
        const int count = std::atoi(argumentValue(argc, argv, "--callgrind=", "5").c_str());
        for (const std::vector<Row>* list : {&rows, &stepRows}) {
            for (const Row& row : *list) {
                countInstructions(row, count > 0 ? count : 5);
            }
        }
#else
        std::fprintf(stderr, "built without valgrind/callgrind.h: no instruction counts\n");
        return 1;
#endif
    } else if (googleBenchmark) {
        for (const Row& row : rows) {
            for (const Op& op : row.ops) {
                const std::function<void()> run = op.run;
                benchmark::RegisterBenchmark((row.workload + "/" + row.operation + "/" + op.engine).c_str(),
                                             [run](benchmark::State& state) {
                                                 for (auto _ : state) {
                                                     run();
                                                 }
                                             });
            }
        }
        benchmark::RunSpecifiedBenchmarks();
    } else {
        for (Row& row : rows) {
            measure(row, rounds, batchSeconds);
        }
        std::printf("\nmedian time per operation over %d interleaved rounds; ratios are ours / theirs (below 1: we are "
                    "faster); allocations and bytes requested per operation\n",
                    rounds);
        printTable(rows);
        for (Row& steps : stepRows) {
            measure(steps, rounds, batchSeconds);
            printSteps(steps);
        }
        if (!csvPath.empty()) {
            writeCsv(rows, csvPath);
        }
    }

#if defined(QORV_BENCH_HAVE_FRONTEND)
    for (const char* name : {"page.mustache", "href.mustache"}) {
        std::remove(name);
    }
    if (chdir("/") == 0) {
        rmdir(workDir.c_str());
    }
#endif
    if (!allSame) {
        std::printf("\nThe outputs of the engines differ on some workload (see the checks above).\n");
    }
    benchmark::Shutdown();
    return allSame ? 0 : 1;
}
