// SPDX-License-Identifier: MIT
// The rendering front end's two exported functions and the log handler, the
// render of a template file behind them (render_text, render_to_stream,
// render_to_file, which also report a failure as a value), and the atomic
// output of RenderMustacheToFile; the loading of files and partials and the
// JSON conversion are in frontend.cpp.
#include "qorvmustache/qorvmustache.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>

#include <boost/optional.hpp>
#include <boost/xpressive/xpressive_static.hpp>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "frontend.hpp"
#include "qorvmustache/engine.hpp"

namespace {

namespace xp = boost::xpressive;
using namespace QORV::detail;

using Engine = Mustache::Mustache<std::string>;

// Writes all of `text` to `fd`. False, with errno set, when a write fails.
bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Up to and including the last '/' of `path`; empty for a bare name.
std::string directory_prefix(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// `path` with the symbolic links of its last component followed: the file
// that a new file must be renamed over for a link to stay a link. A dangling
// link leads to the name that it would create.
std::string follow_links(std::string path) {
    // The kernel gives up after as many links (ELOOP).
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            break;
        }
        char link[PATH_MAX];
        const ssize_t size = ::readlink(path.c_str(), link, sizeof link);
        if (size <= 0 || static_cast<std::size_t>(size) == sizeof link) {
            break;
        }
        const std::string target(link, static_cast<std::size_t>(size));
        path = target[0] == '/' ? target : directory_prefix(path) + target;
    }
    return path;
}

// How writing the output failed: creating a file (logged as "Failed to
// open") or writing, syncing and renaming it ("Failed to flush").
enum class write_failure { none, open, flush };

// A new file beside the target under a unique hidden name, removed again
// (also by an exception) unless it was renamed over the target.
class new_file {
public:
    new_file() = default;
    new_file(const new_file&) = delete;
    new_file& operator=(const new_file&) = delete;
    ~new_file() {
        const int error = errno;
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
        errno = error;
    }

    // Creates the file for `target`: with mode 0666 less the umask, or with
    // the mode, and where the process may set them the owner and group, of
    // `old`. False, with errno set, when it cannot be created.
    bool create(const std::string& target, const struct stat* old) {
        static std::atomic<unsigned long> calls{0};
        const std::string prefix = directory_prefix(target);
        // Room for the hidden name's additions within NAME_MAX.
        const std::string base = "." + target.substr(prefix.size()).substr(0, 200) + ".";
        for (int attempt = 0; attempt < 100; ++attempt) {
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            unsigned long long mix = (static_cast<unsigned long long>(::getpid()) * 1000003ULL) ^
                                     (static_cast<unsigned long long>(calls.fetch_add(1)) << 24) ^
                                     static_cast<unsigned long long>(now.tv_nsec);
            std::string name = prefix + base;
            for (int i = 0; i < 8; ++i, mix >>= 5) {
                name += "abcdefghijklmnopqrstuvwxyz012345"[mix & 31];
            }
            // Until its mode is set, a replacement is private: it will hold
            // the text of a file that others may not be allowed to read.
            fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, old ? 0600 : 0666);
            if (fd_ >= 0) {
                path_ = std::move(name);
                break;
            }
            if (errno != EEXIST) {
                return false;
            }
        }
        if (fd_ < 0 || old == nullptr) {
            return fd_ >= 0;
        }
        mode_t mode = old->st_mode & 07777;
        if (::fchown(fd_, old->st_uid, old->st_gid) != 0) {
            // Not the old owner: set-user-ID would now name us.
            mode &= ~static_cast<mode_t>(S_ISUID);
            if (::fchown(fd_, static_cast<uid_t>(-1), old->st_gid) != 0) {
                mode &= ~static_cast<mode_t>(S_ISGID);
            }
        }
        return ::fchmod(fd_, mode) == 0;
    }

    // Writes `text`, syncs it to disk and closes the file; errno tells a failure.
    bool write(const std::string& text) {
        const int fd = fd_;
        fd_ = -1;
        if (!write_all(fd, text) || ::fsync(fd) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return false;
        }
        return ::close(fd) == 0;
    }

    // Renames the written file over `target`. False, with errno set, when
    // the rename fails (the file is then still removed at the end).
    bool rename_over(const std::string& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            return false;
        }
        path_.clear();
        return true;
    }

private:
    int fd_ = -1;
    std::string path_;
};

// The output of RenderMustacheToFile. probe() runs before the render and
// creates and truncates nothing; replace() writes the rendered text.
class output_file {
public:
    output_file() = default;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    // True when `path` can take the text: an existing file that opens for
    // writing, or a new name in a directory that takes new files. Otherwise
    // false, with errno as opening `path` for writing would have set it.
    bool probe(const std::string& path) {
        // Without O_NONBLOCK a FIFO without a reader would block the open.
        fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd_ >= 0) {
            const int flags = ::fcntl(fd_, F_GETFL);
            if (::fstat(fd_, &info_) != 0 || flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
                return false;
            }
            target_ = follow_links(path);
            return true;
        }
        if (errno != ENOENT) {
            return false;
        }
        target_ = follow_links(path);
        if (target_.empty() || target_.back() == '/') {
            errno = target_.empty() ? ENOENT : EISDIR;
            return false;
        }
        const std::string prefix = directory_prefix(target_);
        return ::faccessat(AT_FDCWD, prefix.empty() ? "." : prefix.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    }

    // Replaces the output with `text`, synced to disk. A regular file, or a
    // new name, gets a new file renamed over it; where a rename would lose
    // what callers rely on (more than one hard link, a device or FIFO, a
    // directory that takes no new file, a mount point) the file is written
    // in place. errno tells a failure.
    write_failure replace(const std::string& text) {
        if (fd_ >= 0 && (!S_ISREG(info_.st_mode) || info_.st_nlink > 1)) {
            return in_place(text);
        }
        new_file replacement;
        if (!replacement.create(target_, fd_ >= 0 ? &info_ : nullptr)) {
            return fd_ >= 0 && (errno == EACCES || errno == EPERM) ? in_place(text) : write_failure::open;
        }
        if (!replacement.write(text)) {
            return write_failure::flush;
        }
        if (!replacement.rename_over(target_)) {
            const bool keep_in_place =
                fd_ >= 0 && (errno == EACCES || errno == EPERM || errno == EBUSY || errno == EXDEV);
            return keep_in_place ? in_place(text) : write_failure::flush;
        }
        // The rename itself reaches the disk with the directory.
        const std::string prefix = directory_prefix(target_);
        const int dir = ::open(prefix.empty() ? "." : prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) {
            // A directory that we may write but not read cannot be synced.
            return errno == EACCES ? write_failure::none : write_failure::flush;
        }
        const bool synced = ::fsync(dir) == 0 || errno == EINVAL;
        const int error = errno;
        ::close(dir);
        errno = error;
        return synced ? write_failure::none : write_failure::flush;
    }

private:
    // Overwrites the open file with `text` and cuts off the rest of the old
    // content. Space for a longer text is reserved first, so that a full
    // file system or a file size limit fails before the old content is
    // touched where the file system can tell.
    write_failure in_place(const std::string& text) {
        const bool regular = S_ISREG(info_.st_mode);
        const auto size = static_cast<off_t>(text.size());
        if (regular && size > info_.st_size) {
            struct rlimit limit {};
            if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
                static_cast<rlim_t>(size) > limit.rlim_cur) {
                errno = EFBIG;
                return write_failure::flush;
            }
            if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
                return write_failure::flush;
            }
        }
        if (!write_all(fd_, text) || (regular && ::ftruncate(fd_, size) != 0)) {
            return write_failure::flush;
        }
        // Devices and FIFOs that have nothing to sync refuse with EINVAL.
        if (::fsync(fd_) != 0 && (regular || errno != EINVAL)) {
            return write_failure::flush;
        }
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? write_failure::none : write_failure::flush;
    }

    int fd_ = -1;         // the existing output, open for writing; -1 for a new name
    struct stat info_ {}; // what fd_ is
    std::string target_;  // the output path with links followed
};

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
                 render_failure* failure) {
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

    const std::size_t depth = json_depth_limit();
    for (const auto& document : contexts) {
        if (json_too_deep(document, depth)) {
            log_error(log_lines::data_too_deep, log_name(templatePath).c_str());
            set_failure(failure, failure_kind::data_too_deep, templatePath);
            return false;
        }
    }
    // The files that the render reads, kept until it ends; they outlive
    // root, whose partials point to them. They and the trees that the
    // engine parses from them share one bound.
    Mustache::detail::CacheBudget budget{partial_cache_bytes};
    const Mustache::detail::CacheBudgetScope sharedBudget(budget);
    partial_files files(budget);
    Data root = context_data(contexts);
    // The loader registers the template's partials into root; they hold
    // copies of it and so outlive this one. With a failure to fill in, each
    // load tells `last` what it read.
    load_record last;
    load_record* record = failure != nullptr ? &last : nullptr;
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

    try {
        std::string rendered = engine.render(root);
        // A partial whose text does not parse stops the render early.
        if (!engine.errorMessage().empty()) {
            return render_stopped(engine, last, templatePath, failure);
        }
        text = collapse_blank_lines(std::move(rendered));
    } catch (const xp::regex_error& error) {
        log_error(log_lines::collapse_failed, log_safe(error.what()).c_str());
        const std::string rendered = engine.render(root);
        if (!engine.errorMessage().empty()) {
            return render_stopped(engine, last, templatePath, failure);
        }
        text = rendered;
    }
    return true;
}

bool render_to_stream(const std::string& templatePath, std::vector<Json::Value>& contexts, std::ostream& out,
                      render_failure* failure) {
    std::string text;
    if (!render_text(templatePath, contexts, text, failure)) {
        return false;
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
                    render_failure* failure) {
    output_file file;
    if (!file.probe(outputPath)) {
        log_error(log_lines::open_failed, log_name(outputPath).c_str());
        set_failure(failure, failure_kind::output_open, outputPath, std::strerror(errno));
        return false;
    }
    std::string text;
    if (!render_text(templatePath, contexts, text, failure)) {
        return false;
    }
    switch (file.replace(text)) {
    case write_failure::none: return true;
    case write_failure::open:
        log_error(log_lines::open_failed, log_name(outputPath).c_str());
        set_failure(failure, failure_kind::output_open, outputPath, std::strerror(errno));
        break;
    case write_failure::flush:
        log_error(log_lines::flush_failed, log_name(outputPath).c_str());
        set_failure(failure, failure_kind::output_flush, outputPath, std::strerror(errno));
        break;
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
