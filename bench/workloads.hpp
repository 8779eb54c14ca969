// SPDX-License-Identifier: MIT
// The workloads of qorvmustache_bench, each a template with its data for this
// library and for the peer, bustache; the check that every
// engine's output matches ours; and the rows that time the engines on them.
#ifndef QORVMUSTACHE_BENCH_WORKLOADS_HPP
#define QORVMUSTACHE_BENCH_WORKLOADS_HPP

#include <json/json.h>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.hpp"
#include "qorvmustache/engine.hpp"

#if defined(QORV_BENCH_HAVE_BUSTACHE)
#include "bustache_peer.hpp"
#endif

namespace qorvbench {

using Data = Mustache::Data<std::string>;
using Engine = Mustache::Mustache<std::string>;

// One workload: a template and its data for this library and for the peers.
struct Workload {
    std::string name; // e.g. "page"
    std::string text; // the template
    std::map<std::string, std::string> partials;
    Json::Value json{Json::objectValue}; // the data as JSON (front end and peers)
    bool withCount = false;              // the page's count lambda
    Data data{Data::Object};
    std::shared_ptr<int> counter = std::make_shared<int>(0);
#if defined(QORV_BENCH_HAVE_BUSTACHE)
    std::unique_ptr<BustachePeer> bustache;
#endif
};

// The page of the shared workload; at scale k its two lists of objects hold k
// times their elements.
Workload makePage(const std::string& name, int scale);
// About `bytes` of prose with a variable every kilobyte.
Workload makeTextHeavy(std::size_t bytes);
// Table cells, each an escaped variable full of what escaping replaces.
Workload makeVariableDense(std::size_t variables);
// A list of `rows` objects three sections deep, with names found further up.
Workload makeDeepLookup(std::size_t rows);
// One partial of about 200 bytes, used once for each of `elements` objects.
Workload makePartials(std::size_t elements);

// Renders the workload with each engine, compares the outputs with ours and
// prints the result; false when they differ.
bool checkOutputs(Workload& w);

// Adds the "render" and "parse+render" rows of our engine on `w`, beside the
// peers'.
void addEngineRows(std::vector<Row>& rows, Workload& w, const std::string& renderTarget,
                   const std::string& parseRenderTarget);
// What the partial tag itself costs: the render of `render` (the partials
// workload's render row) beside the same render with the partial's text
// written in place of the tag.
Row partialInPlaceRow(Workload& partials, const Row& render);
// Parse only: `unit` repeated to 1 MiB, beside bustache.
Row parseRow(const std::string& name, const std::string& unit, const std::string& target);
// The limit for text-heavy rendering: the render of `render` (the text-heavy
// render row) beside appending the same output pieces to a new string.
Row appendLimitRow(Workload& text, const Row& render);

} // namespace qorvbench

#endif
