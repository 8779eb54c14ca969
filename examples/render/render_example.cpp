// SPDX-License-Identifier: MIT
// Renders the device configuration through the library's exported function,
// as a program on the device does: factory defaults first, then the site's
// overrides. Run it in examples/device, where the template and data live.
#include <fstream>
#include <iostream>
#include <vector>

#include <json/json.h>
#include <qorvmustache/qorvmustache.hpp>

static bool load(const char* path, std::vector<Json::Value>& contexts) {
    std::ifstream in(path, std::ios::binary);
    Json::CharReaderBuilder builder;
    Json::Value document;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &document, &errors)) {
        std::cerr << path << ": " << errors;
        return false;
    }
    contexts.push_back(document);
    return true;
}

int main() {
    std::vector<Json::Value> contexts;
    if (!load("defaults.json", contexts) || !load("site.json", contexts)) {
        return 2;
    }
    // False after a line in the system log: the template is missing, or it or
    // one of its partials does not parse. Nothing is written then.
    return QORV::RenderMustacheToStream("device.xml.mustache", contexts, std::cout) ? 0 : 1;
}
