// SPDX-License-Identifier: MIT
// The rendering front end's internals (see frontend.hpp).
#include "frontend.hpp"

#include "partial_tags.hpp"

#include <boost/xpressive/xpressive_static.hpp>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>

namespace QORV::detail {

namespace xp = boost::xpressive;

// The handler that takes the log lines instead of syslog; none by default.
std::atomic<QORV::LogHandler> log_handler{nullptr};

namespace {

// The blanks that alone precede the tag at `pos` of `text` on its line; empty
// when anything else stands before it there.
std::string indentation_before(const std::string& text, std::size_t pos) {
    if (pos == 0) {
        return std::string();
    }
    const auto k = text.find_last_not_of(" \t", pos - 1);
    if (k == std::string::npos) {
        return text.substr(0, pos);
    }
    return text[k] == '\n' ? text.substr(k + 1, pos - k - 1) : std::string();
}

} // namespace

int partial_files::read(const std::string& path, std::string& text, std::string* opened, bool* kept) {
    const auto found = files_.find(path);
    if (kept != nullptr) {
        *kept = found != files_.end();
    }
    if (found != files_.end()) {
        text = found->second.text;
        if (opened != nullptr) {
            *opened = found->second.opened;
        }
        return found->second.error;
    }
    std::string name;
    const int error = read_with_suffix(path, text, &name);
    // The names, the text and the table's node with its hash.
    const std::size_t size = path.size() + name.size() + text.size() + 64;
    if (size <= budget_.left) {
        files_.emplace(path, file{error, name, text});
        budget_.left -= size;
    }
    if (opened != nullptr) {
        *opened = std::move(name);
    }
    return error;
}

std::string indented(const std::string& text, const std::string& indentation) {
    static const xp::sregex re = '\n' >> (xp::s1 = +~xp::as_xpr('\n'));
    return xp::regex_replace(text, re, "\n" + indentation + "$1");
}

boost::optional<std::string> resolve_partial::load() const {
    std::string text;
    std::string opened;
    std::string* const name = record != nullptr ? &opened : nullptr;
    bool kept = false;
    const int error = files != nullptr ? files->read(path, text, name, &kept) : read_with_suffix(path, text, name);
    if (record != nullptr) {
        record->opened = error == 0 ? std::move(opened) : std::string();
        record->indentation = indentation;
        record->error = error;
    }
    if (error != 0) {
        log_error(log_lines::load_failed, log_name(path).c_str(), error_text(error));
        return boost::none;
    }
    // set() keeps an existing member: data and earlier registrations win, a
    // value that is not an object takes none, and nothing is built for a name
    // that would not be added. A text that this render kept has registered
    // its names at its first use, so a later use would add nothing.
    if (!kept && partials->getType() == Data::Object) {
        for_each_partial_tag(text, [this, &text](std::size_t pos, std::string name) {
            if (partials->get(name) == nullptr) {
                resolve_partial child{partials, indentation + indentation_before(text, pos), name, record, files};
                partials->set(std::move(name), Data(Data::PartialType(std::move(child))));
            }
        });
    }
    if (indentation.empty()) {
        return text;
    }
    try {
        return indented(text, indentation);
    } catch (const xp::regex_error& error) {
        log_error(log_lines::indent_failed, log_safe(error.what()).c_str());
        return text;
    }
}

std::string resolve_partial::operator()() const {
    boost::optional<std::string> text = load();
    return text ? std::move(*text) : std::string();
}

parse_error engine_error(const Mustache::Mustache<std::string>& engine) {
    parse_error error{engine.errorMessage()};
    const std::string& message = error.message;
    std::size_t digits = message.size();
    while (digits > 0 && message[digits - 1] >= '0' && message[digits - 1] <= '9') {
        --digits;
    }
    if (digits == message.size()) {
        return error;
    }
    try {
        error.position = static_cast<std::size_t>(std::stoull(message.substr(digits)));
    } catch (const std::exception&) {
        // Past the range of size_t: no position.
    }
    return error;
}

// Merges `source` into `target`: objects member by member at every depth,
// anything else replaces what `target` held.
void merge_json(Json::Value& target, const Json::Value& source) {
    if (!target.isObject() || !source.isObject()) {
        target = source;
        return;
    }
    for (auto it = source.begin(); it != source.end(); ++it) {
        merge_json(target[it.key().asString()], *it);
    }
}

namespace {

// Arrays and objects; one call into jsoncpp where isArray() and isObject()
// make two.
bool nests(const Json::Value& value) {
    const Json::ValueType type = value.type();
    return type == Json::arrayValue || type == Json::objectValue;
}

// The text of a string value, read in place: what asString() gives for it,
// without the temporary.
std::string string_of(const Json::Value& value) {
    const char* begin = nullptr;
    const char* end = nullptr;
    return value.getString(&begin, &end) ? std::string(begin, end) : std::string();
}

// The name of the member at `it`, read in place: what key().asString() (and
// name()) gives for it, without the temporaries.
std::string name_of(const Json::Value::const_iterator& it) {
    const char* end = nullptr;
    const char* const begin = it.memberName(&end);
    return begin != nullptr ? std::string(begin, end) : std::string();
}

// json_to_data for a value below which arrays and objects may nest `room`
// more levels: one more sets `deep`, and the conversion stops with a value
// that is of no use.
Data convert(const Json::Value& value, std::size_t room, bool& deep) {
    switch (value.type()) {
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: return Data(value.asString());
    case Json::stringValue: return Data(string_of(value));
    case Json::booleanValue: return Data(value.asBool() ? Data::True : Data::False);
    case Json::arrayValue: {
        Data list(Data::List);
        if (room == 0) {
            deep = true;
            return list;
        }
        list.reserve(value.size());
        // end() is a call into jsoncpp: once per value, not per element.
        const auto end = value.end();
        for (auto it = value.begin(); it != end && !deep; ++it) {
            list.pushBack(convert(*it, room - 1, deep));
        }
        return list;
    }
    case Json::objectValue: {
        // Room for every member at once: growing the member table rehashes
        // it at each step, one allocation each time.
        Data object(Data::Object);
        if (room == 0) {
            deep = true;
            return object;
        }
        object.reserve(value.size());
        const auto end = value.end();
        for (auto it = value.begin(); it != end && !deep; ++it) {
            // The name is built once and moved into the member.
            object.set(name_of(it), convert(*it, room - 1, deep));
        }
        return object;
    }
    case Json::nullValue:
    default: return Data(Data::False);
    }
}

} // namespace

// The template value for a JSON value; numbers become their text, null false.
Data json_to_data(const Json::Value& value) {
    bool deep = false;
    return convert(value, std::numeric_limits<std::size_t>::max(), deep);
}

// True when arrays and objects nest deeper than `limit` in `value`. Walks
// with a stack of its own, so that any depth is safe to measure; only arrays
// and objects go on it, since nothing else nests.
bool json_too_deep(const Json::Value& value, std::size_t limit) {
    if (!nests(value)) {
        return false;
    }
    std::vector<std::pair<const Json::Value*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const Json::Value* current = pending.back().first;
        const std::size_t depth = pending.back().second;
        pending.pop_back();
        if (depth == limit) {
            return true;
        }
        const auto end = current->end();
        for (auto it = current->begin(); it != end; ++it) {
            if (nests(*it)) {
                pending.emplace_back(&*it, depth + 1);
            }
        }
    }
    return false;
}

boost::optional<Data> context_data(const std::vector<Json::Value>& contexts, std::size_t limit) {
    // Merging one document into the empty object gives a copy of it: an
    // object member by member (each into a new null member, which the copy
    // replaces), anything else replacing the object whole. Its conversion is
    // the conversion of the document itself, which also measures its depth.
    bool deep = false;
    if (contexts.size() == 1) {
        Data root = convert(contexts.front(), limit, deep);
        if (deep) {
            return boost::none;
        }
        return boost::optional<Data>(std::move(root));
    }
    // Merging recurses too: each document is measured before.
    for (const auto& document : contexts) {
        if (json_too_deep(document, limit)) {
            return boost::none;
        }
    }
    Json::Value merged(Json::objectValue);
    for (const auto& document : contexts) {
        merge_json(merged, document);
    }
    return boost::optional<Data>(convert(merged, limit, deep));
}

// The caller's documents merged in order and converted.
Data context_data(const std::vector<Json::Value>& contexts) {
    return std::move(*context_data(contexts, std::numeric_limits<std::size_t>::max()));
}

const xp::sregex& blank_lines_expression() {
    static const xp::sregex blank_lines = (*xp::space >> '\n') >> +(*xp::space >> '\n');
    return blank_lines;
}

namespace {

// False for the bytes that no locale's white space holds: the printable
// ASCII characters other than the blank.
bool may_be_space(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte >= 0x7f;
}

// The first line feed in [from, last), or `last`.
std::size_t find_feed(const char* data, std::size_t from, std::size_t last) {
    const void* feed = std::memchr(data + from, '\n', last - from);
    return feed == nullptr ? last : static_cast<std::size_t>(static_cast<const char*>(feed) - data);
}

// The collapsed text of collapse_blank_lines into `out`, which starts empty.
// False, with `out` still empty, when `text` holds no run of blank lines.
bool collapse_into(const std::string& text, std::string& out) {
    const xp::sregex& blank_lines = blank_lines_expression();
    // A match holds white space and line feeds only, and the expression looks
    // at nothing outside it: within a run of bytes that may be white space,
    // bounded by bytes that cannot be or by the ends of the text, it matches
    // exactly as within the whole text. So only the runs that hold two line
    // feeds go through the expression, and the rest is copied.
    xp::smatch match;
    const char* const data = text.data();
    const std::size_t size = text.size();
    std::size_t copied = 0;
    // Whether the bytes between two line feeds may all be white space: read
    // from the second back, so that a line that ends in text (most lines)
    // costs one byte.
    const auto blank_between = [data](std::size_t feed, std::size_t next) {
        std::size_t k = next;
        while (k > feed + 1 && may_be_space(data[k - 1])) {
            --k;
        }
        return k == feed + 1;
    };
    std::size_t feed = find_feed(data, 0, size);
    while (feed != size) {
        std::size_t next = find_feed(data, feed + 1, size);
        if (next == size) {
            break;
        }
        if (!blank_between(feed, next)) {
            feed = next;
            continue;
        }
        std::size_t begin = feed;
        while (begin > copied && may_be_space(data[begin - 1])) {
            --begin;
        }
        // Every match ends with a line feed, and no path of the expression
        // through the bytes after the run's last one can reach another: the
        // search stops after that feed, with the same matches. The run goes
        // on over each further line that may be blank.
        std::size_t after = find_feed(data, next + 1, size);
        while (after != size && blank_between(next, after)) {
            next = after;
            after = find_feed(data, next + 1, size);
        }
        const std::size_t searched = next + 1;
        // A run of just two line feeds is one match, which its replacement
        // writes back as it was: the text is the same without the search.
        // Between lines that end and start in text, as a template's lines
        // around a partial that ends in a line feed leave them, these are the
        // most common runs by far.
        if (searched - begin == 2) {
            feed = after;
            continue;
        }
        // What regex_replace does, with one match_results for all runs. The
        // leftmost match most often starts where the run does, so the first
        // search is anchored there; only when that fails do the later starts
        // get tried. What is left of the run after a match is searched again
        // only when it holds two line feeds, which every match needs: its
        // last byte is one.
        auto from = text.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto last = text.begin() + static_cast<std::ptrdiff_t>(searched);
        bool found = xp::regex_search(from, last, match, blank_lines, xp::regex_constants::match_continuous) ||
                     xp::regex_search(from, last, match, blank_lines);
        while (found) {
            const auto& whole = match[0];
            if (copied == 0) {
                // No longer than the text: each match becomes two bytes.
                out.reserve(size);
            }
            out.append(data + copied, static_cast<std::size_t>(whole.first - text.begin()) - copied);
            out.push_back('\n');
            out.push_back('\n');
            from = whole.second;
            copied = static_cast<std::size_t>(from - text.begin());
            found = from != last && std::find(from, last - 1, '\n') != last - 1 &&
                    xp::regex_search(from, last, match, blank_lines);
        }
        feed = after;
    }
    if (copied == 0) {
        return false;
    }
    out.append(data + copied, size - copied);
    return true;
}

} // namespace

std::string collapse_blank_lines(const std::string& text) {
    std::string out;
    if (!collapse_into(text, out)) {
        return text;
    }
    return out;
}

std::string collapse_blank_lines(std::string&& text) {
    std::string out;
    if (!collapse_into(text, out)) {
        return std::move(text);
    }
    return out;
}

} // namespace QORV::detail
