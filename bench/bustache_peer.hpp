// SPDX-License-Identifier: MIT
// bustache as a benchmark peer, behind an interface that C++17 code can use:
// bustache needs C++20, so only bustache_peer.cpp includes its headers.
#ifndef QORVMUSTACHE_BENCH_BUSTACHE_PEER_HPP
#define QORVMUSTACHE_BENCH_BUSTACHE_PEER_HPP

#include <json/json.h>

#include <map>
#include <memory>
#include <string>

namespace qorvbench {

// One template with its data, converted into bustache's values the way the
// front end converts JSON into ours: objects as unordered maps, lists as
// vectors, numbers as their text, true and false as booleans, null as false.
class BustachePeer {
public:
    // `partials` holds the partial texts by name; `counter`, when set, is
    // the page's count lambda: "count" returns ++*counter as text.
    BustachePeer(const std::string& text, const Json::Value& data, const std::map<std::string, std::string>& partials,
                 std::shared_ptr<int> counter);
    ~BustachePeer();
    BustachePeer(const BustachePeer&) = delete;
    BustachePeer& operator=(const BustachePeer&) = delete;

    // Renders the template and partials parsed at construction, with HTML escaping.
    std::string render() const;
    // Parses the template and the partials again, then renders.
    std::string parseAndRender() const;
    // Parses `text` and drops the result; throws when it does not parse.
    static void parse(const std::string& text);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace qorvbench

#endif
