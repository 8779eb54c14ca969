// SPDX-License-Identifier: MIT
// qorvmustache --check. Files are found and read as the library finds them
// (src/file_text.hpp), and which partial tags load a file is the library's
// model (src/partial_tags.hpp).
#include "check.hpp"

#include <sys/stat.h>

#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "diagnostics.hpp"
#include "file_text.hpp"
#include "frontend.hpp"
#include "partial_tags.hpp"
#include "options.hpp"
#include "render.hpp"
#include "warnings.hpp"

namespace qorvtool {

namespace {

using Engine = Mustache::Mustache<std::string>;
using QORV::detail::data_names;
using QORV::detail::error_text;
using QORV::detail::log_safe;
using QORV::detail::partial_load;
using QORV::detail::partial_tag;

// Loads the template as the library does: the path as given or, when nothing
// exists there, the path followed by ".mustache"; the file found must be a
// regular file. `opened` receives the name of the file that was read.
bool loadTemplate(const std::string& path, std::string& text, std::string& opened, std::string& error) {
    struct stat st {};
    const int code = QORV::detail::find_template(path, opened, st);
    if (code != 0) {
        error = error_text(code);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return false;
    }
    const int readError = QORV::detail::read_regular_file(opened, text);
    if (readError != 0) {
        error = error_text(readError);
    }
    return readError == 0;
}

// Loads a partial as the library does: the name as written, relative to the
// working directory, and when that cannot be read the name followed by
// ".mustache"; only a regular file is read.
bool loadPartial(const std::string& name, std::string& text, std::string& opened, std::string& error) {
    const int code = QORV::detail::read_with_suffix(name, text, &opened);
    if (code != 0) {
        error = error_text(code);
    }
    return code == 0;
}

// One line of a check's report: a warning at a place, the parse error of a
// file, or a template that cannot be read.
struct Finding {
    enum Kind { warning, syntax, unread } kind;
    std::string file;
    const std::string* text; // the file's text, for a warning or a syntax error
    std::size_t position;
    std::string message;
};

// Reads the template and, depth first, every partial file that rendering
// with the given data would load, and reports what it finds: the first
// parse error of each file, and as warnings the partial tags that load
// nothing and the partial files that cannot be read. Each file is read
// once, so partials that include each other end the search.
class Checker {
public:
    Checker(std::string templatePath, data_names data)
        : templatePath_(std::move(templatePath)), data_(std::move(data)) {
        // A name written "{{>name}}" only in a partial counts for the whole
        // template: which one the render reaches first is not known here.
        // The last walk registered no new name, so it judged every tag with
        // all the names and its findings stand.
        std::size_t known;
        do {
            known = registered_.size();
            walk();
        } while (registered_.size() != known);
    }

    const std::vector<Finding>& findings() const { return findings_; }

private:
    struct File {
        bool loaded = false;
        std::string opened;
        std::string error;
        std::string text;
        QORV::detail::parse_error parseError;
        std::vector<partial_tag> tags;
    };

    struct Pending {
        std::string name;     // as written in the tag (or the template path)
        const File* includer; // the file of the tag, for reporting
        std::size_t position;
    };

    const File& load(const std::string& name, bool isTemplate) {
        auto found = files_.find(name);
        if (found != files_.end()) {
            return found->second;
        }
        File& file = files_[name];
        file.loaded = isTemplate ? loadTemplate(name, file.text, file.opened, file.error)
                                 : loadPartial(name, file.text, file.opened, file.error);
        if (file.loaded) {
            const std::vector<std::string> names = QORV::detail::registered_names(file.text);
            registered_.insert(names.begin(), names.end());
            Engine engine(file.text);
            file.parseError = QORV::detail::engine_error(engine);
            if (file.parseError.message.empty()) {
                file.tags = QORV::detail::partial_tags(engine);
            }
        }
        return file;
    }

    // Why the tag loads no file; empty when it loads one.
    std::string loadsNothing(const partial_tag& tag) const {
        return partialWarning(QORV::detail::partial_load_of(tag, data_, registered_), tag.name);
    }

    void walk() {
        findings_.clear();
        std::vector<Pending> pending{{templatePath_, nullptr, std::string::npos}};
        std::set<std::string> seen{templatePath_};
        while (!pending.empty()) {
            const Pending item = std::move(pending.back());
            pending.pop_back();
            const File& file = load(item.name, item.includer == nullptr);
            if (!file.loaded) {
                if (item.includer == nullptr) {
                    findings_.push_back({Finding::unread, file.opened, nullptr, std::string::npos,
                                         "cannot read template " + file.opened + ": " + file.error});
                } else {
                    warn(*item.includer, item.position, "cannot read partial \"" + item.name + "\": " + file.error);
                }
                continue;
            }
            if (!file.parseError.message.empty()) {
                findings_.push_back(
                    {Finding::syntax, file.opened, &file.text, file.parseError.position, file.parseError.message});
                continue;
            }
            std::vector<Pending> found;
            for (const partial_tag& tag : file.tags) {
                const std::string reason = loadsNothing(tag);
                if (!reason.empty()) {
                    warn(file, tag.position, reason);
                } else if (seen.insert(tag.name).second) {
                    found.push_back({tag.name, &file, tag.position});
                }
            }
            // Pushed in reverse so that partials are checked in document order.
            pending.insert(pending.end(), std::make_move_iterator(found.rbegin()),
                           std::make_move_iterator(found.rend()));
        }
    }

    void warn(const File& file, std::size_t position, const std::string& message) {
        findings_.push_back({Finding::warning, file.opened, &file.text, position, message});
    }

    std::string templatePath_;
    data_names data_;
    // Keyed by the name as written; std::map keeps the references that
    // Pending holds valid while files are added.
    std::map<std::string, File> files_;
    std::set<std::string> registered_;
    std::vector<Finding> findings_;
};

} // namespace

int check(const std::string& templatePath, std::vector<Json::Value>& documents, bool withData, bool strict) {
    const Checker checker(templatePath, QORV::detail::data_names_of(documents));
    bool errors = false;
    for (const Finding& finding : checker.findings()) {
        switch (finding.kind) {
        case Finding::warning: warning(placeIn(finding.file, *finding.text, finding.position), finding.message); break;
        case Finding::syntax:
            syntaxError(finding.file, *finding.text, finding.message, finding.position);
            errors = true;
            break;
        case Finding::unread:
            error(std::string(), finding.message);
            errors = true;
            break;
        }
    }
    // With data, the render itself, which says what a render says about the
    // tags that it reaches; after an error it would only fail on it again.
    if (withData && !errors && !renderChecked(templatePath, documents)) {
        errors = true;
    }
    return errors || (strict && warningCount() != 0) ? exitFailed : exitRendered;
}

} // namespace qorvtool
