// SPDX-License-Identifier: MIT
#include "workloads.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "frontend.hpp"

namespace qorvbench {

namespace {

std::string repeatTo(const std::string& unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) {
        out += unit;
    }
    return out;
}

std::string pageDir() {
    return QORV_BENCH_PAGE_DIR;
}

// Builds each engine's values from the JSON, and adds what JSON cannot hold:
// the partials as Partial values, and for the page the count lambda, which
// returns 1, 2, 3, ... and is reset before each render.
void finishData(Workload& w) {
    w.data = QORV::detail::json_to_data(w.json);
    for (const auto& partial : w.partials) {
        const std::string text = partial.second;
        w.data.set(partial.first, Data(Data::PartialType([text] { return text; })));
    }
    if (w.withCount) {
        std::shared_ptr<int> counter = w.counter;
        w.data.set("count",
                   Data(Data::LambdaType([counter](const std::string&) { return Data(std::to_string(++*counter)); })));
    }
#if defined(QORV_BENCH_HAVE_BUSTACHE)
    w.bustache =
        std::make_unique<BustachePeer>(w.text, w.json, w.partials, w.withCount ? w.counter : std::shared_ptr<int>());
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

// About `bytes` of prose with a variable every kilobyte: escaped ones whose
// values need no escaping, and unescaped ones.
std::string textHeavyTemplate(std::size_t bytes) {
    std::string out;
    unsigned seed = 0;
    while (out.size() < bytes) {
        ++seed;
        out += prose(1000, seed * 2654435761u + 1, 72);
        out += (seed % 2 == 0) ? "{{title}}" : "{{{author}}}";
    }
    return out;
}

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
// differ: the peer drops the lines of standalone tags (this library keeps
// their line breaks and blanks), so all white space goes; we write ' as
// &apos; where bustache leaves it, and bustache writes \ as &#92;; and it
// shows a true value in a variable tag as "true" where this library shows
// nothing (the page's [a.b.c]).
std::string normalised(std::string text, const std::string& engine) {
    if (engine == "ours") {
        replaceAll(text, "&apos;", "'");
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

} // namespace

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

Row partialInPlaceRow(Workload& partials, const Row& render) {
    std::string inPlace = partials.text;
    replaceAll(inPlace, "{{>item}}", partials.partials["item"]);
    auto engine = std::make_shared<Engine>(inPlace);
    Row cost{partials.name, "render vs text", {}, "", ""};
    cost.ops.push_back(render.ops.front());
    cost.ops.push_back({"in place", [&partials, engine] {
                            std::string out = engine->render(partials.data);
                            benchmark::DoNotOptimize(out.data());
                        }});
    return cost;
}

// The page followed by a tag that restores the default delimiters, so that
// every copy parses like the first.
Row parseRow(const std::string& name, const std::string& unit, const std::string& target) {
    auto source = std::make_shared<const std::string>(repeatTo(unit, 1 << 20));
    Row parse{name, "parse", {}, target, ""};
    parse.ops.push_back({"ours", [source] {
                             Engine engine(*source);
                             benchmark::DoNotOptimize(&engine);
                         }});
#if defined(QORV_BENCH_HAVE_BUSTACHE)
    parse.ops.push_back({"bustache", [source] { BustachePeer::parse(*source); }});
#endif
    return parse;
}

Row appendLimitRow(Workload& text, const Row& render) {
    auto pieces = std::make_shared<std::vector<std::string>>();
    Engine engine(text.text);
    Engine::Context ctx;
    ctx.push(&text.data);
    engine.render([&pieces](const std::string& piece) { pieces->push_back(piece); }, ctx);
    Row limit{text.name, "render vs app", {}, "append <= 1.15", ""};
    limit.ops.push_back(render.ops.front());
    limit.ops.push_back({"append", [pieces] {
                             std::string out;
                             for (const std::string& piece : *pieces) {
                                 out.append(piece);
                             }
                             benchmark::DoNotOptimize(out.data());
                         }});
    return limit;
}

} // namespace qorvbench
