// SPDX-License-Identifier: MIT
// One render of a template file into its text (see render_file in
// frontend.hpp), watched or not, with its failure as a value.
#include "frontend.hpp"

#include <sys/stat.h>

#include <boost/xpressive/xpressive_static.hpp>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace QORV::detail {

namespace {

namespace xp = boost::xpressive;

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

// The engine message without the offset that ends each one ("... at 17"),
// and that offset; npos when there is none.
std::pair<std::string, std::size_t> split_offset(const std::string& message) {
    const std::size_t at = message.rfind(" at ");
    if (at == std::string::npos || at + 4 == message.size() ||
        message.find_first_not_of("0123456789", at + 4) != std::string::npos || message.size() - at - 4 > 18) {
        return {message, std::string::npos};
    }
    return {message.substr(0, at), static_cast<std::size_t>(std::stoull(message.substr(at + 4)))};
}

// The closing tag at `closer` as written in `text`, with the delimiters that
// the set-delimiter tags before it left in force.
std::string written_tag(Engine& engine, const std::string& text, const Engine::Component& closer) {
    Engine::DelimiterSet delimiters;
    Engine::walkChildren(
        [&](Engine::Component& node, int) {
            if (node.position >= closer.position) {
                return Engine::Stop;
            }
            if (node.tag.type == Engine::Tag::SetDelimiter && node.tag.delimiterSet) {
                delimiters = *node.tag.delimiterSet;
            }
            return Engine::Continue;
        },
        engine.rootComponent());
    const std::size_t end = text.find(delimiters.end, closer.position + delimiters.begin.size());
    return end == std::string::npos ? std::string() : text.substr(closer.position, end + delimiters.end.size() - closer.position);
}

// Fills in where the parse error of `engine`, made from `text` (which its
// loader indented with `indentation` bytes) lies in the file `file`.
void locate(render_failure& failure, Engine& engine, const std::string& file, const std::string& text,
            std::size_t indentation) {
    const auto split = split_offset(engine.errorMessage());
    failure.file = file;
    failure.what = split.first;
    if (split.second == std::string::npos) {
        return;
    }
    const auto where = place(text, split.second, indentation);
    failure.error_line = where.first;
    failure.error_column = where.second;
    const Engine::Component* closer = engine.unmatchedClosingTag();
    if (closer != nullptr && closer->position > split.second) {
        failure.closer = written_tag(engine, text, *closer);
        const auto at = place(text, closer->position, indentation);
        failure.closer_line = at.first;
        failure.closer_column = at.second;
    }
}

// Turns the engine's events into placed ones: it knows, for each partial
// loaded so far, the file its loader read and the indentation it added, and
// keeps each distinct text loaded, to find the one whose parse failed.
class placer {
public:
    placer(const render_watcher& watcher, const std::string& file, const std::string& text, load_record& record)
        : watcher_(watcher), file_(file), text_(text), record_(record) {}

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
            // The loader has just run for this value: its record is what it read.
            const auto* loader = event.value->getPartial().target<resolve_partial>();
            partial_file& loaded = partials_[event.value];
            loaded.file = record_.opened;
            loaded.indentation = loader == nullptr ? 0 : loader->indentation.size();
            error = record_.error;
            if (error == 0) {
                auto& use = texts_[*event.text];
                use.value = event.value;
                use.last = ++uses_;
            }
        }
        const auto where = place(*text, event.tag->position, indentation);
        watcher_(placed_event{event, *file, *text, where.first, where.second, error});
    }

    // After a render that stopped with `message`: where the partial text
    // that fails with it lies, looked for among the texts loaded, the latest
    // used first.
    void locate_partial_error(render_failure& failure, const std::string& message) const {
        std::vector<std::pair<std::size_t, const std::pair<const std::string, text_use>*>> order;
        for (const auto& entry : texts_) {
            order.emplace_back(entry.second.last, &entry);
        }
        std::sort(order.begin(), order.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        for (const auto& candidate : order) {
            Engine engine(candidate.second->first);
            if (engine.errorMessage() == message) {
                const partial_file& loaded = partials_.at(candidate.second->second.value);
                locate(failure, engine, loaded.file, candidate.second->first, loaded.indentation);
                return;
            }
        }
    }

private:
    struct partial_file {
        std::string file;
        std::size_t indentation = 0;
    };
    struct text_use {
        const Data* value = nullptr;
        std::size_t last = 0;
    };
    const render_watcher& watcher_;
    const std::string& file_;
    const std::string& text_;
    load_record& record_;
    std::unordered_map<const Data*, partial_file> partials_;
    std::unordered_map<std::string, text_use> texts_;
    std::size_t uses_ = 0;
};

} // namespace

bool render_file(const std::string& templatePath, const std::vector<Json::Value>& contexts, std::string& text,
                 render_failure& failure, const render_watcher* watcher) {
    struct stat info {};
    const int error =
        with_mustache_suffix(templatePath, [&info](const std::string& name) { return stat_path(name, info); });
    if (error != 0) {
        errno = error;
        log_failure(failure, "%s:%d Failed to stat file %s [%m]", 164, log_safe(templatePath).c_str());
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        log_failure(failure, "%s:%d %s is not a regular file", 168, log_safe(templatePath).c_str());
        return false;
    }

    for (const auto& document : contexts) {
        if (json_too_deep(document)) {
            log_failure(failure, "%s:%d Data for %s nested too deeply", 172, log_safe(templatePath).c_str());
            return false;
        }
    }
    Data root = context_data(contexts);
    // The loader registers the template's partials into root; they hold
    // copies of it and so outlive this one. A watched render's loaders tell
    // `record` what they read.
    load_record record;
    const boost::optional<std::string> loaded =
        resolve_partial{&root, std::string(), templatePath, watcher == nullptr ? nullptr : &record}.load();
    if (!loaded) {
        return false;
    }
    const std::string templateFile = record.opened;
    Engine engine(*loaded);
    if (!engine.errorMessage().empty()) {
        log_failure(failure, "%s:%d %s is illegal mustache format, %s", 180, log_safe(templatePath).c_str(),
             log_safe(engine.errorMessage()).c_str());
        if (watcher != nullptr) {
            locate(failure, engine, templateFile, *loaded, 0);
        }
        return false;
    }

    std::unique_ptr<placer> placing;
    Engine::Watcher watch;
    if (watcher != nullptr) {
        placing = std::make_unique<placer>(*watcher, templateFile, *loaded, record);
        watch = [&placing](const Engine::WatchEvent& event) { (*placing)(event); };
    }
    // A partial whose text does not parse stops the render early.
    const auto rendered = [&](std::string& out) {
        out = watcher == nullptr ? engine.render(root) : engine.renderWatched(root, watch);
        if (engine.errorMessage().empty()) {
            return true;
        }
        log_failure(failure, "%s:%d %s is illegal mustache format, %s", 184, log_safe(templatePath).c_str(),
             log_safe(engine.errorMessage()).c_str());
        if (placing) {
            placing->locate_partial_error(failure, engine.errorMessage());
        }
        return false;
    };
    try {
        std::string out;
        if (!rendered(out)) {
            return false;
        }
        text = collapse_blank_lines(std::move(out));
    } catch (const xp::regex_error& error) {
        log_error("%s:%d Failed to replace newline. %s", 188, log_safe(error.what()).c_str());
        // Rendered again without a watcher, which has seen every tag once.
        placing.reset();
        watcher = nullptr;
        std::string out;
        if (!rendered(out)) {
            return false;
        }
        text = std::move(out);
    }
    return true;
}

} // namespace QORV::detail
