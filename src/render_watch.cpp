// SPDX-License-Identifier: MIT
// The watcher of a watched render of a template file (placing_watcher in
// frontend.hpp): the engine's events, placed in the files that hold the tags.
#include "frontend.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace QORV::detail {

namespace {

using Engine = Mustache::Mustache<std::string>;

// The offsets of the line feeds of `text`, in order.
std::vector<std::size_t> line_feeds(const std::string& text) {
    std::vector<std::size_t> feeds;
    const char* const data = text.data();
    const char* const end = data + text.size();
    for (const char* p = data; p != end;) {
        const void* feed = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (feed == nullptr) {
            break;
        }
        feeds.push_back(static_cast<std::size_t>(static_cast<const char*>(feed) - data));
        p = static_cast<const char*>(feed) + 1;
    }
    return feeds;
}

// 1-based line and column of `position` in `text`, whose line feeds before
// it number `feeds` and the last of them stands at `lastFeed` (if any), and
// which a loader indented with `indentation` bytes (0: as read): the place
// in the file as read. The loader puts the indentation in front of every
// line after the first that holds a byte.
std::pair<std::size_t, std::size_t> place_after(const std::string& text, std::size_t position, std::size_t feeds,
                                                std::size_t lastFeed, std::size_t indentation) {
    const std::size_t line = feeds + 1;
    const std::size_t lineStart = feeds == 0 ? 0 : lastFeed + 1;
    std::size_t column = position - lineStart + 1;
    if (line > 1 && lineStart < text.size() && text[lineStart] != '\n') {
        column -= std::min(indentation, column - 1);
    }
    return {line, column};
}

// The same, counting the line feeds of `text` before `position`.
std::pair<std::size_t, std::size_t> place(const std::string& text, std::size_t position, std::size_t indentation) {
    position = std::min(position, text.size());
    std::size_t feeds = 0;
    std::size_t lastFeed = 0;
    for (std::size_t i = 0; i < position; ++i) {
        if (text[i] == '\n') {
            ++feeds;
            lastFeed = i;
        }
    }
    return place_after(text, position, feeds, lastFeed, indentation);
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
        const auto where = event.source == nullptr ? place_in_top(event.tag->position)
                                                   : place(*text, event.tag->position, indentation);
        watcher_(placed_event{event, *file, *text, where.first, where.second, error});
    }

private:
    // place() in the top text, which lives as long as the render: its line
    // feeds are found once, and each place is a binary search, so that a
    // text with many tags does not cost the square of its length.
    std::pair<std::size_t, std::size_t> place_in_top(std::size_t position) {
        if (!topFeedsFound_) {
            topFeeds_ = line_feeds(text_);
            topFeedsFound_ = true;
        }
        position = std::min(position, text_.size());
        const auto before = std::lower_bound(topFeeds_.begin(), topFeeds_.end(), position);
        const auto feeds = static_cast<std::size_t>(before - topFeeds_.begin());
        return place_after(text_, position, feeds, feeds == 0 ? 0 : *(before - 1), 0);
    }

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
    std::vector<std::size_t> topFeeds_;
    bool topFeedsFound_ = false;
};

} // namespace

Engine::Watcher placing_watcher(const render_watcher& watcher, const std::string& file, const std::string& text,
                                const load_record& last) {
    auto state = std::make_shared<placer>(watcher, file, text, last);
    return [state](const Engine::WatchEvent& event) { (*state)(event); };
}

} // namespace QORV::detail
