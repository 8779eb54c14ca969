// SPDX-License-Identifier: MIT
// The front end's exported functions: SetLogHandler, and the two renders,
// which share render_text (the template checked, loaded, parsed, rendered and
// cleaned up); RenderMustacheToFile writes through output_file.hpp. Loading
// files and partials, the JSON conversion and logging are in frontend.cpp.
#include "qorvmustache/qorvmustache.hpp"

#include <sys/stat.h>

#include <boost/optional.hpp>
#include <boost/xpressive/xpressive_static.hpp>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "frontend.hpp"
#include "output_file.hpp"
#include "qorvmustache/engine.hpp"

namespace {

namespace xp = boost::xpressive;
using namespace QORV::detail;

using Engine = Mustache::Mustache<std::string>;

// The whole text of one render into `text`, cleaned up. False, after one log
// line, when the template cannot be used.
bool render_text(const std::string& templatePath, std::vector<Json::Value>& contexts, std::string& text) {
    struct stat info {};
    const int error =
        with_mustache_suffix(templatePath, [&info](const std::string& name) { return stat_path(name, info); });
    if (error != 0) {
        errno = error;
        log_error("%s:%d Failed to stat file %s [%m]", 164, log_safe(templatePath).c_str());
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        log_error("%s:%d %s is not a regular file", 168, log_safe(templatePath).c_str());
        return false;
    }

    for (const auto& document : contexts) {
        if (json_too_deep(document)) {
            log_error("%s:%d Data for %s nested too deeply", 172, log_safe(templatePath).c_str());
            return false;
        }
    }
    Data root = context_data(contexts);
    // The loader registers the template's partials into root; they hold
    // copies of it and so outlive this one.
    const boost::optional<std::string> loaded = resolve_partial{&root, std::string(), templatePath}.load();
    if (!loaded) {
        return false;
    }
    Engine engine(*loaded);
    if (!engine.errorMessage().empty()) {
        log_error("%s:%d %s is illegal mustache format, %s", 180, log_safe(templatePath).c_str(),
                  log_safe(engine.errorMessage()).c_str());
        return false;
    }

    try {
        std::string rendered = engine.render(root);
        // A partial whose text does not parse stops the render early.
        if (!engine.errorMessage().empty()) {
            log_error("%s:%d %s is illegal mustache format, %s", 184, log_safe(templatePath).c_str(),
                      log_safe(engine.errorMessage()).c_str());
            return false;
        }
        text = collapse_blank_lines(std::move(rendered));
    } catch (const xp::regex_error& error) {
        log_error("%s:%d Failed to replace newline. %s", 188, log_safe(error.what()).c_str());
        const std::string rendered = engine.render(root);
        if (!engine.errorMessage().empty()) {
            log_error("%s:%d %s is illegal mustache format, %s", 184, log_safe(templatePath).c_str(),
                      log_safe(engine.errorMessage()).c_str());
            return false;
        }
        text = rendered;
    }
    return true;
}

} // namespace

namespace QORV {

LogHandler SetLogHandler(LogHandler handler) noexcept {
    return log_handler.exchange(handler);
}

bool RenderMustacheToStream(const std::string& templatePath, std::vector<Json::Value>& contexts, std::ostream& out) {
    std::string text;
    if (!render_text(templatePath, contexts, text)) {
        return false;
    }
    // A stream that failed before, or that rejects the text, does not hold
    // it; the caller would otherwise take a lost text for a rendered one.
    if (out.good()) {
        out << text;
    }
    if (!out.good()) {
        log_error("%s:%d Failed to write %s to the output stream", 192, log_safe(templatePath).c_str());
        return false;
    }
    return true;
}

bool RenderMustacheToFile(const std::string& templatePath, std::vector<Json::Value>& contexts,
                          const std::string& outputPath) {
    output_file file;
    if (!file.probe(outputPath)) {
        log_error("%s:%d Failed to open %s [%m]", 199, log_safe(outputPath).c_str());
        return false;
    }
    std::string text;
    if (!render_text(templatePath, contexts, text)) {
        return false;
    }
    output_status status = file.stage(std::move(text));
    if (status == output_status::done) {
        status = file.commit();
    }
    switch (status) {
    case output_status::done: return true;
    case output_status::open_failed:
        log_error("%s:%d Failed to open %s [%m]", 199, log_safe(outputPath).c_str());
        return false;
    case output_status::write_failed:
    case output_status::unsynced: log_error("%s:%d Failed to flush %s [%m]", 209, log_safe(outputPath).c_str()); break;
    }
    // The text is in place after a failed directory sync.
    return status == output_status::unsynced;
}

} // namespace QORV
