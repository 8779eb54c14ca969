// SPDX-License-Identifier: MIT
// The data arguments: files, pipes and standard input read with a bound on
// streams, and JSON parsed with jsoncpp's strict reader, which a scan for the
// flaws that it lets pass (NUL bytes, comments, nesting past the library's
// bound, strings that break the rule for text in data) guards.
#include "data_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <utility>

#include "data_text.hpp"
#include "diagnostics.hpp"
#include "file_text.hpp"
#include "limits.hpp"
#include "text_position.hpp"
#include "warnings.hpp"

namespace qorvtool {

namespace {

using QORV::detail::error_text;
using QORV::detail::max_stream_bytes;

// Reads all of `fd`, which fstat describes as `info`: 0 or the error, EFBIG
// for a stream, or a regular file whose size reads as 0, past
// max_stream_bytes.
int readStream(int fd, const struct stat& info, std::string& out) {
    const bool sized = S_ISREG(info.st_mode) && info.st_size > 0;
    return QORV::detail::read_all(fd, out, sized ? std::numeric_limits<std::size_t>::max() : max_stream_bytes);
}

// The text of an error of readStream or readDataFile.
std::string dataError(int error) {
    return error == EFBIG ? "more than " + std::to_string(max_stream_bytes >> 20) + " MiB from a stream"
                          : std::string(error_text(error));
}

// Reads the data file `path`: a regular file or a pipe (a FIFO, or a shell's
// process substitution such as <(command)), which the user named and may make
// us wait for. A directory is EISDIR; a device, /dev/zero for instance, or a
// socket is refused before it is opened. 0 or the error.
int readDataFile(const std::string& path, std::string& out) {
    const auto dataKind = [](const struct stat& info) {
        return S_ISFIFO(info.st_mode) ? 0 : QORV::detail::regular_file_error(info.st_mode);
    };
    struct stat info {};
    int error = QORV::detail::stat_path(path, info);
    if (error == 0) {
        error = dataKind(info);
    }
    if (error != 0) {
        return error;
    }
    const QORV::detail::unique_fd file(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!file) {
        return errno;
    }
    error = ::fstat(file.get(), &info) == 0 ? dataKind(info) : errno;
    return error == 0 ? readStream(file.get(), info, out) : error;
}

// Stack that the program has used besides when the library converts the
// data, beyond what it has used when it reads them: the data it accepts fit
// the library's bound (json_depth_limit) there too.
constexpr std::size_t renderStackBytes = std::size_t{16} << 10;

// A place where a JSON text breaks a rule that jsoncpp's strict reader does
// not enforce; `message` is empty when there is none. The reader is given the
// text up to `cut`: the flaw's own offset, or for a flaw inside a string the
// offset of the string's opening quote, so that no token is cut short.
struct JsonFlaw {
    std::size_t position;
    std::size_t cut;
    std::string message;
};

// The first NUL byte (the reader takes one outside a string for the end of
// the text and ignores what follows), comment (the reader skips some even in
// strict mode), array or object nested deeper than `maxDepth`, or string
// that breaks the rule for text in data (find_text_flaw).
JsonFlaw firstFlaw(const std::string& text, std::size_t maxDepth) {
    std::size_t depth = 0;
    std::size_t stringStart = std::string::npos; // while inside a string
    bool escaped = false;
    const auto stringFlaw = [&text, &stringStart](std::size_t stringEnd) {
        const QORV::detail::text_flaw flaw = QORV::detail::find_text_flaw(text, stringStart + 1, stringEnd);
        return JsonFlaw{flaw.position, stringStart, flaw.message == nullptr ? std::string() : flaw.message};
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') {
            if (stringStart != std::string::npos) {
                JsonFlaw before = stringFlaw(i);
                if (!before.message.empty()) {
                    return before;
                }
            }
            return {i, stringStart == std::string::npos ? i : stringStart, "NUL byte in the JSON text."};
        }
        if (stringStart != std::string::npos) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                JsonFlaw flaw = stringFlaw(i);
                if (!flaw.message.empty()) {
                    return flaw;
                }
                stringStart = std::string::npos;
            }
            continue;
        }
        switch (c) {
        case '"': stringStart = i; break;
        case '/': return {i, i, "Comments are not allowed."};
        case '[':
        case '{':
            if (depth == maxDepth) {
                return {i, i, "Arrays and objects nested more than " + std::to_string(maxDepth) + " levels deep."};
            }
            ++depth;
            break;
        case ']':
        case '}': depth -= depth > 0 ? 1 : 0; break;
        default: break;
        }
    }
    if (stringStart != std::string::npos) {
        JsonFlaw flaw = stringFlaw(text.size());
        if (!flaw.message.empty()) {
            return flaw;
        }
    }
    return {0, text.size(), std::string()};
}

void reportJson(const std::string& name, std::pair<std::size_t, std::size_t> where, const std::string& message) {
    error(placeOf(name, where.first, where.second), message);
}

// Parses one JSON document. jsoncpp reports its first error as
// "* Line N, Column M\n  message\n"; that becomes "name:N:M: message". The
// reader gets only the text before the first flaw that it misses: its errors
// there come first, and it never sees more nesting than the library accepts
// on this stack.
// It reports the end of a text cut short at the cut, so an error there is
// the flaw.
bool parseJson(const std::string& name, const std::string& text, Json::Value& value) {
    const std::size_t maxDepth = QORV::detail::json_depth_limit(renderStackBytes);
    const JsonFlaw flaw = firstFlaw(text, maxDepth);
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // Any JSON value may be a document (the library merges a non-object by
    // replacing what came before), so only the root restriction is relaxed.
    builder["strictRoot"] = false;
    // The reader counts the value inside the deepest accepted array as a
    // level of its own.
    builder["stackLimit"] = static_cast<Json::UInt>(maxDepth + 1);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    bool ok = false;
    try {
        ok = reader->parse(text.data(), text.data() + flaw.cut, &value, &errors);
    } catch (const std::exception& e) {
        error(name, e.what());
        return false;
    }
    if (ok && flaw.message.empty()) {
        return true;
    }
    unsigned long line = 0;
    unsigned long column = 0;
    int consumed = 0;
    const bool located = !ok && std::sscanf(errors.c_str(), "* Line %lu, Column %lu%n", &line, &column, &consumed) == 2;
    if (located && (flaw.message.empty() ||
                    std::pair<std::size_t, std::size_t>(line, column) < lineAndColumn(text, flaw.cut, true))) {
        std::string message = errors.substr(static_cast<std::size_t>(consumed));
        const std::size_t first = message.find_first_not_of(" \n");
        const std::size_t last = message.find('\n', first == std::string::npos ? 0 : first);
        message = first == std::string::npos ? std::string("invalid JSON") : message.substr(first, last - first);
        reportJson(name, {line, column}, message);
    } else if (!flaw.message.empty()) {
        reportJson(name, lineAndColumn(text, flaw.position, true), flaw.message);
    } else {
        error(name, errors.empty() ? std::string("invalid JSON") : errors);
    }
    return false;
}

} // namespace

bool readDocuments(const std::vector<std::string>& paths, std::vector<Json::Value>& documents) {
    for (const std::string& path : paths) {
        std::string text;
        const bool fromStdin = path == "-";
        const std::string name = fromStdin ? "<stdin>" : path;
        if (fromStdin) {
            struct stat info {};
            const int error = ::fstat(STDIN_FILENO, &info) == 0 ? readStream(STDIN_FILENO, info, text) : errno;
            if (error != 0) {
                qorvtool::error(std::string(), "cannot read standard input: " + dataError(error));
                return false;
            }
        } else if (const int error = readDataFile(path, text)) {
            qorvtool::error(std::string(), "cannot read " + path + ": " + dataError(error));
            return false;
        }
        Json::Value document;
        if (!parseJson(name, text, document)) {
            return false;
        }
        numberWarnings(name, text, document);
        documents.push_back(std::move(document));
    }
    return true;
}

} // namespace qorvtool
