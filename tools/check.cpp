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

#include "file_text.hpp"
#include "frontend.hpp"
#include "partial_tags.hpp"
#include "options.hpp"
#include "text_position.hpp"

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

// One line of a check's report.
struct Finding {
    bool warning;
    std::string line;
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
        const std::string quoted = "partial \"" + tag.name + "\"";
        switch (QORV::detail::partial_load_of(tag, data_, registered_)) {
        case partial_load::loads: break;
        case partial_load::hidden_by_data:
            return quoted + " renders nothing: the data member \"" + tag.name + "\" hides it";
        case partial_load::data_not_object:
            return quoted + " loads nothing: the data are not an object, so no partial is registered";
        case partial_load::other_delimiters:
            return quoted + " loads nothing: only {{>" + tag.name +
                   "}} written with the default delimiters loads a file";
        case partial_load::blank_after_opener:
            return quoted + " loads nothing: a blank after \"{{\" keeps it from loading a file; write {{>" + tag.name +
                   "}}";
        case partial_load::name_too_long:
            return "partial \"" + QORV::detail::log_name(tag.name) + "\" loads nothing: a name longer than " +
                   std::to_string(QORV::detail::max_partial_name_bytes) + " bytes names no file";
        }
        return std::string();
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
                    findings_.push_back(
                        {false, "qorvmustache: cannot read template " + file.opened + ": " + file.error});
                } else {
                    warn(*item.includer, item.position, "cannot read partial \"" + item.name + "\": " + file.error);
                }
                continue;
            }
            if (!file.parseError.message.empty()) {
                findings_.push_back(
                    {false, lineAt(file.opened, file.text, file.parseError.position, file.parseError.message)});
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
        findings_.push_back({true, lineAt(file.opened, file.text, position, "warning: " + message)});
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

int check(const std::string& templatePath, const std::vector<Json::Value>& documents, bool strict) {
    const Checker checker(templatePath, QORV::detail::data_names_of(documents));
    bool errors = false;
    bool warnings = false;
    for (const Finding& finding : checker.findings()) {
        std::cerr << log_safe(finding.line) << "\n";
        (finding.warning ? warnings : errors) = true;
    }
    return errors || (warnings && strict) ? exitFailed : exitRendered;
}

} // namespace qorvtool
