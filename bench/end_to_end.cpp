// SPDX-License-Identifier: MIT
#include "end_to_end.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "frontend.hpp"
#include "qorvmustache/qorvmustache.hpp"

namespace qorvbench {

namespace {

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

} // namespace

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

namespace {

// RenderMustacheToStream beside the same file reads done bare (the template,
// and at each use of the partial the failing open of its name and the read of
// its ".mustache" file) plus the engine's parse and render of the text, and
// beside the engine's parse and render alone.
void addCallRows(std::vector<Row>& rows, const std::string& name, FileWorkload& f) {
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

} // namespace

EndToEnd::EndToEnd() = default;
EndToEnd::~EndToEnd() = default;

void EndToEnd::addRows(std::vector<Row>& rows, std::vector<Row>& stepRows, const std::vector<Workload*>& pages) {
    const Workload& page = *pages.front();
    ScratchDirectory::write("page.mustache", page.text);
    ScratchDirectory::write("href.mustache", page.partials.at("href"));
    for (Workload* w : pages) {
        auto f = std::make_unique<FileWorkload>();
        f->templatePath = "page.mustache";
        f->partialName = "href";
        // Each element of items with link set uses the partial once.
        for (const Json::Value& item : w->json["items"]) {
            f->partialUses += item.isMember("link") ? 1 : 0;
        }
        f->documents.push_back(w->json);
        f->data = QORV::detail::json_to_data(w->json);
        const std::string partialText = w->partials["href"];
        f->data.set("href", Data(Data::PartialType([partialText] { return partialText; })));
        addCallRows(rows, w->name, *f);
        stepRows.push_back(endToEndSteps(w->name, *f));
        workloads_.push_back(std::move(f));
    }
}

} // namespace qorvbench
