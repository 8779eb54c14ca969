// SPDX-License-Identifier: MIT
// Uses both APIs of the installed library: the engine and the file front end.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <qorvmustache/engine.hpp>
#include <qorvmustache/qorvmustache.hpp>

// Renders one template through the engine and one through the file front end, prints both, and
// returns 1 at the first failure.
int main() {
    using Data = Mustache::Data<std::string>;
    Data root(Data::Object);
    root.set("name", Data("a & b"));
    Mustache::Mustache<std::string> engine("engine: {{name}}\n");
    if (!engine.isValid()) {
        return 1;
    }
    std::cout << engine.render(root);

    // The temporary stream is destroyed at the semicolon, which closes the file before the render
    // below looks for it.
    std::ofstream("consumer.mustache") << "file: {{name}}\n";
    Json::Value document(Json::objectValue);
    document["name"] = "c < d";
    std::vector<Json::Value> contexts{document};
    std::ostringstream out;
    if (!QORV::RenderMustacheToStream("consumer", contexts, out)) {
        return 1;
    }
    std::cout << out.str();
    return 0;
}
