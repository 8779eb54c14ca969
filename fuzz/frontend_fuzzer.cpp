// SPDX-License-Identifier: MIT
// Renders a template file through the front end, with partial files and a
// JSON document from the input, in a temporary directory of its own.
//
// The input is split at NUL bytes: the template (file "t"), the JSON document
// (used as a JSON string when it does not parse), then the partial files "a",
// "b", "c", ... in turn.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "scratch_directory.hpp"
#include "split_input.hpp"
#include "qorvmustache/qorvmustache.hpp"

// The library's log lines go nowhere, but are formatted with their arguments
// so that a wrong format still shows.
extern "C" void syslog(int, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
}

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Enters a new temporary directory once (removed when the process exits),
// and returns the output file's path: beside it, so that no partial name of
// the input can reach it.
const std::string& enterScratchDirectory() {
    static const qorvbench::ScratchDirectory directory("/tmp/qorv-fuzz-XXXXXX");
    static const std::string output = directory.path() + ".out";
    return output;
}

std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

constexpr std::size_t maxPartials = 6;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string& output = enterScratchDirectory();
    const std::vector<std::string> pieces = splitInput(bytes, size);

    qorvbench::ScratchDirectory::write("t", pieces[0]);
    for (std::size_t i = 0; i < maxPartials; ++i) {
        const std::string name(1, static_cast<char>('a' + i));
        if (i + 2 < pieces.size()) {
            qorvbench::ScratchDirectory::write(name, pieces[i + 2]);
        } else {
            std::remove(name.c_str());
        }
    }

    std::vector<Json::Value> documents(1);
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const std::string& json = pieces[1];
    if (!reader->parse(json.data(), json.data() + json.size(), &documents[0], &errors)) {
        documents[0] = Json::Value(json);
    }

    std::ostringstream out;
    const bool streamed = QORV::RenderMustacheToStream("t", documents, out);
    check(streamed || out.str().empty());
    const bool filed = QORV::RenderMustacheToFile("t", documents, output);
    check(filed == streamed);
    if (filed) {
        check(readFile(output) == out.str());
    }
    return 0;
}
