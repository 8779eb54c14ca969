// SPDX-License-Identifier: MIT
#include "diagnostics.hpp"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <set>
#include <utility>

#include "file_text.hpp"
#include "qorvmustache/engine.hpp"
#include "text_position.hpp"

namespace qorvtool {

namespace {

using Engine = Mustache::Mustache<std::string>;

// Read by write for each message and set by setUpColour alone.
bool colour = false;
// Place and message of each distinct warning. warning tests and extends this set and warningCount
// returns its size, so a repeat that is not printed is not counted either.
std::set<std::pair<std::string, std::string>> warned;

// GCC's colours: bold red, bold magenta and bold cyan.
void write(const char* kind, const char* sgr, const std::string& place, const std::string& message) {
    // The place and the message are escaped separately, before and apart from the colour
    // sequences; escaping the finished line would turn the sequences' own ESC bytes into text.
    std::string line = QORV::detail::log_safe(place.empty() ? std::string("qorvmustache") : place) + ": ";
    if (colour) {
        line += std::string("\033[") + sgr + "m\033[K" + kind + ":\033[m\033[K";
    } else {
        line += std::string(kind) + ':';
    }
    // One write, so that lines of processes that share standard error do
    // not interleave.
    std::cerr << line + ' ' + QORV::detail::log_safe(message) + '\n';
}

// The engine's message without the offset that ends it ("... at 17").
std::string withoutOffset(const std::string& message, std::size_t position) {
    // At position 17 the tail is " at 17"; a message that ends in any other number is kept whole.
    const std::string tail = " at " + std::to_string(position);
    // The length test has to come before compare, since the unsigned subtraction would wrap for a
    // message shorter than the tail.
    if (position != std::string::npos && message.size() >= tail.size() &&
        message.compare(message.size() - tail.size(), tail.size(), tail) == 0) {
        return message.substr(0, message.size() - tail.size());
    }
    return message;
}

// The closing tag `closer` of the parsed `text` as written, with the
// delimiters that the set-delimiter tags before it left in force.
std::string writtenTag(Engine& engine, const std::string& text, const Engine::Component& closer) {
    Engine::DelimiterSet delimiters;
    Engine::walkChildren(
        [&](Engine::Component& node, int) {
            // A set-delimiter tag behind the closing tag must not count, so the walk ends here; of
            // those before it, the last one visited wins.
            if (node.position >= closer.position) {
                return Engine::Stop;
            }
            if (node.tag.type == Engine::Tag::SetDelimiter && node.tag.delimiterSet) {
                delimiters = *node.tag.delimiterSet;
            }
            return Engine::Continue;
        },
        engine.rootComponent());
    // The search starts behind the opening delimiter, so that a closing delimiter spelled the
    // same, such as | and |, is not found at the tag's own start. For {{/a}} at 10 it starts at 12
    // and finds }} at 14, and the length is 14 + 2 - 10 = 6.
    const std::size_t end = text.find(delimiters.end, closer.position + delimiters.begin.size());
    return end == std::string::npos ? std::string()
                                    : text.substr(closer.position, end + delimiters.end.size() - closer.position);
}

} // namespace

void setUpColour() {
    const char* noColour = std::getenv("NO_COLOR");
    // Standard error is what counts, as messages go there: redirecting standard output alone
    // leaves the colours on.
    colour = ::isatty(STDERR_FILENO) == 1 && (noColour == nullptr || noColour[0] == '\0');
}

std::string placeOf(const std::string& file, std::size_t line, std::size_t column) {
    return file + ':' + std::to_string(line) + ':' + std::to_string(column);
}

std::string placeIn(const std::string& file, const std::string& text, std::size_t position) {
    if (position == std::string::npos) {
        return file;
    }
    const auto where = lineAndColumn(text, position);
    return placeOf(file, where.first, where.second);
}

void error(const std::string& place, const std::string& message) {
    write("error", "01;31", place, message);
}

void note(const std::string& place, const std::string& message) {
    write("note", "01;36", place, message);
}

void warning(const std::string& place, const std::string& message) {
    if (warned.emplace(place, message).second) {
        write("warning", "01;35", place, message);
    }
}

std::size_t warningCount() {
    return warned.size();
}

void syntaxError(const std::string& file, const std::string& text, const std::string& message, std::size_t position) {
    error(placeIn(file, text, position), withoutOffset(message, position));
    if (position == std::string::npos) {
        return;
    }
    // Only the text is at hand here, so it is parsed again to ask the engine for the closing tag.
    Engine engine(text);
    const Engine::Component* closer = engine.unmatchedClosingTag();
    // A closing tag at the error's own offset gets no note, which would only point to the same
    // place twice.
    if (closer != nullptr && closer->position > position) {
        const std::string written = writtenTag(engine, text, *closer);
        note(placeIn(file, text, closer->position), "\"" + written + "\" closes no open section");
    }
}

} // namespace qorvtool
