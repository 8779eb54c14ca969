// SPDX-License-Identifier: MIT
// The watcher of a watched render of a template file (placing_watcher in
// frontend.hpp): the engine's events, placed in the files that hold the tags.
#include "frontend.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace QORV::detail {

namespace {

using Engine = Mustache::Mustache<std::string>;

// 1-based line and column of `position` in `text`, which a loader indented
// with `indentation` bytes (0: as read): the place in the file as read. The
// loader puts the indentation in front of every line after the first that
// holds a byte.
std::pair<std::size_t, std::size_t> place(const std::string& text, std::size_t position, std::size_t indentation) {
    position = std::min(position, text.size());
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < position; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    std::size_t column = position - lineStart + 1;
    if (line > 1 && lineStart < text.size() && text[lineStart] != '\n') {
        column -= std::min(indentation, column - 1);
    }
    return {line, column};
}

// Knows, for each partial loaded so far, the file its loader read and the
// indentation it gave the text.
class placer {
public:
    placer(const render_watcher& watcher, const std::string& file, const std::string& text, const load_record& last)
        : watcher_(watcher), file_(file), text_(text), last_(last) {}

    void operator()(const Engine::WatchEvent& event) {
        const std::string* file = &file_;
        const std::string* text = &text_;
        std::size_t indentation = 0;
        if (event.source != nullptr) {
            const auto found = partials_.find(event.source->value);
            if (found != partials_.end()) {
                file = &found->second.file;
                indentation = found->second.indentation;
            }
            text = event.source->text;
        }
        int error = 0;
        if (event.kind == Engine::WatchEvent::Loaded) {
            // The partial's loader has just run: its record is what it read.
            partial_file& loaded = partials_[event.value];
            loaded.file = last_.opened;
            loaded.indentation = last_.indentation.size();
            error = last_.error;
        }
        const auto where = place(*text, event.tag->position, indentation);
        watcher_(placed_event{event, *file, *text, where.first, where.second, error});
    }

private:
    struct partial_file {
        std::string file;
        std::size_t indentation = 0;
    };
    const render_watcher& watcher_;
    const std::string& file_;
    const std::string& text_;
    const load_record& last_;
    // By the Partial value, which stands for one name of the render.
    std::unordered_map<const Data*, partial_file> partials_;
};

} // namespace

Engine::Watcher placing_watcher(const render_watcher& watcher, const std::string& file, const std::string& text,
                                const load_record& last) {
    auto state = std::make_shared<placer>(watcher, file, text, last);
    return [state](const Engine::WatchEvent& event) { (*state)(event); };
}

} // namespace QORV::detail
