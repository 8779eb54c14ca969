// SPDX-License-Identifier: MIT
// The rendering front end's two exported functions and the log handler, and
// the render of a template file behind them (render_text, render_to_stream,
// render_to_file, which also report a failure as a value); render_to_file
// writes through the atomic output of output_file.hpp. The loading of files
// and partials and the JSON conversion are in frontend.cpp.
#include "qorvmustache/qorvmustache.hpp"

#include <sys/stat.h>

#include <boost/optional.hpp>
#include <boost/xpressive/xpressive_static.hpp>

#include <cerrno>
#include <cstring>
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

// Fills in `failure`, when there is one.
void set_failure(render_failure* failure, failure_kind what, const std::string& file,
                 const std::string& message = std::string()) {
    if (failure != nullptr) {
        failure->what = what;
        failure->file = file;
        failure->message = message;
    }
}

// A syntax error at `error` of `text`, the text of `file` on disk.
void set_syntax_failure(render_failure& failure, failure_kind what, const std::string& file, std::string text,
                        const parse_error& error) {
    set_failure(&failure, what, file, error.message);
    failure.text = std::move(text);
    failure.position = error.position;
}

// After the render of `engine` stopped on its error: a partial_syntax
// failure when the partial that was loaded last holds it (a partial's text is
// parsed as soon as it is loaded, and the first error ends the render), read
// again as it is on disk so that its position is that of the file; otherwise
// a render_error.
void locate_render_error(const Engine& engine, const load_record& last, const std::string& templatePath,
                         render_failure& failure) {
    set_failure(&failure, failure_kind::render_error, templatePath, engine.errorMessage());
    std::string text;
    if (last.opened.empty() || read_regular_file(last.opened, text) != 0) {
        return;
    }
    try {
        const Engine loaded(last.indentation.empty() ? text : indented(text, last.indentation));
        if (loaded.errorMessage() != engine.errorMessage()) {
            return;
        }
    } catch (const xp::regex_error&) {
        return;
    }
    const parse_error error = engine_error(Engine(text));
    if (error.message.empty()) {
        return;
    }
    set_syntax_failure(failure, failure_kind::partial_syntax, last.opened, std::move(text), error);
}

// The render's error, after its log line: 184 names the template, whatever
// file holds the error.
bool render_stopped(const Engine& engine, const load_record& last, const std::string& templatePath,
                    render_failure* failure) {
    log_error(log_lines::render_illegal, log_name(templatePath).c_str(), log_safe(engine.errorMessage()).c_str());
    if (failure != nullptr) {
        locate_render_error(engine, last, templatePath, *failure);
    }
    return false;
}

} // namespace

namespace QORV::detail {

bool render_text(const std::string& templatePath, std::vector<Json::Value>& contexts, std::string& text,
                 render_failure* failure, const render_watcher* watcher) {
    std::string opened;
    struct stat info {};
    const int error = find_template(templatePath, opened, info);
    if (error != 0) {
        errno = error;
        log_error(log_lines::stat_failed, log_name(templatePath).c_str());
        set_failure(failure, failure_kind::template_missing, templatePath, error_text(error));
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        log_error(log_lines::not_regular, log_name(templatePath).c_str());
        set_failure(failure, failure_kind::template_kind, templatePath, error_text(regular_file_error(info.st_mode)));
        return false;
    }

    // The files that the render reads, kept until it ends; they outlive
    // root, whose partials point to them. They and the trees that the
    // engine parses from them share one bound.
    Mustache::detail::CacheBudget budget{partial_cache_bytes};
    const Mustache::detail::CacheBudgetScope sharedBudget(budget);
    partial_files files(budget);
    boost::optional<Data> converted = context_data(contexts, json_depth_limit());
    if (!converted) {
        log_error(log_lines::data_too_deep, log_name(templatePath).c_str());
        set_failure(failure, failure_kind::data_too_deep, templatePath);
        return false;
    }
    Data& root = *converted;
    // The loader registers the template's partials into root; they hold
    // copies of it and so outlive this one. With a failure to fill in, each
    // load tells `last` what it read.
    load_record last;
    load_record* record = failure != nullptr || watcher != nullptr ? &last : nullptr;
    const boost::optional<std::string> loaded =
        resolve_partial{&root, std::string(), templatePath, record, &files}.load();
    if (!loaded) {
        set_failure(failure, failure_kind::template_unread, templatePath);
        return false;
    }
    Engine engine(*loaded);
    if (!engine.errorMessage().empty()) {
        log_error(log_lines::template_illegal, log_name(templatePath).c_str(), log_safe(engine.errorMessage()).c_str());
        if (failure != nullptr) {
            set_syntax_failure(*failure, failure_kind::template_syntax, last.opened, *loaded, engine_error(engine));
        }
        return false;
    }

    // A watched render places the tags of the top text in the template file
    // as read, and those of partials as `last` tells at each load.
    const std::string templateFile = last.opened;
    Engine::Watcher watch;
    if (watcher != nullptr) {
        watch = placing_watcher(*watcher, templateFile, *loaded, last);
    }
    try {
        std::string rendered = watcher != nullptr ? engine.renderWatched(root, watch) : engine.render(root);
        // A partial whose text does not parse stops the render early.
        if (!engine.errorMessage().empty()) {
            return render_stopped(engine, last, templatePath, failure);
        }
        text = collapse_blank_lines(std::move(rendered));
    } catch (const xp::regex_error& error) {
        log_error(log_lines::collapse_failed, log_safe(error.what()).c_str());
        // Rendered again without the watcher, which has seen every tag.
        const std::string rendered = engine.render(root);
        if (!engine.errorMessage().empty()) {
            return render_stopped(engine, last, templatePath, failure);
        }
        text = rendered;
    }
    return true;
}

bool render_to_stream(const std::string& templatePath, std::vector<Json::Value>& contexts, std::ostream& out,
                      render_failure* failure, const render_watcher* watcher, const render_verdict& verdict) {
    std::string text;
    if (!render_text(templatePath, contexts, text, failure, watcher)) {
        return false;
    }
    if (verdict && !verdict()) {
        return true;
    }
    // A stream that failed before, or that rejects the text, does not hold
    // it; the caller would otherwise take a lost text for a rendered one.
    if (out.good()) {
        out << text;
    }
    if (!out.good()) {
        log_error(log_lines::stream_failed, log_name(templatePath).c_str());
        set_failure(failure, failure_kind::stream_write, templatePath);
        return false;
    }
    return true;
}

bool render_to_file(const std::string& templatePath, std::vector<Json::Value>& contexts, const std::string& outputPath,
                    render_failure* failure, const render_watcher* watcher, const render_verdict& verdict) {
    output_file file;
    if (!file.probe(outputPath)) {
        log_error(log_lines::open_failed, log_name(outputPath).c_str());
        set_failure(failure, failure_kind::output_open, outputPath, std::strerror(errno));
        return false;
    }
    std::string text;
    if (!render_text(templatePath, contexts, text, failure, watcher)) {
        return false;
    }
    // Decided before anything is staged: a refused text leaves no trace.
    if (verdict && !verdict()) {
        return true;
    }
    output_status status = file.stage(std::move(text));
    if (status == output_status::done) {
        status = file.commit();
    }
    switch (status) {
    case output_status::done: return true;
    case output_status::open_failed:
        log_error(log_lines::open_failed, log_name(outputPath).c_str());
        set_failure(failure, failure_kind::output_open, outputPath, std::strerror(errno));
        return false;
    case output_status::write_failed:
        log_error(log_lines::flush_failed, log_name(outputPath).c_str());
        set_failure(failure, failure_kind::output_flush, outputPath, std::strerror(errno));
        return false;
    case output_status::unsynced:
        // The output holds the new text: logged, and still a success.
        log_error(log_lines::flush_failed, log_name(outputPath).c_str());
        return true;
    }
    return false;
}

} // namespace QORV::detail

namespace QORV {

LogHandler SetLogHandler(LogHandler handler) noexcept {
    return log_handler.exchange(handler);
}

bool RenderMustacheToStream(const std::string& templatePath, std::vector<Json::Value>& contexts, std::ostream& out) {
    return render_to_stream(templatePath, contexts, out);
}

bool RenderMustacheToFile(const std::string& templatePath, std::vector<Json::Value>& contexts,
                          const std::string& outputPath) {
    return render_to_file(templatePath, contexts, outputPath);
}

} // namespace QORV
