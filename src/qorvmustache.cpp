// The rendering front end: template files and their partials, JSON documents
// as template values, and the two exported functions.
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
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qorvmustache/engine.hpp"

namespace {

namespace xp = boost::xpressive;

using Data = Mustache::Data<std::string>;
using Engine = Mustache::Mustache<std::string>;

// The source name that starts every log line.
const char* const logName = "qorvmustache";

// The handler that takes the log lines instead of syslog; none by default.
std::atomic<QORV::LogHandler> log_handler{nullptr};

// `text` for a log line: every control byte (below 0x20, and 0x7f) becomes
// '#' and three octal digits, as rsyslog shows them, so that a name or a
// path cannot forge a second line or reach a terminal as a control sequence.
std::string log_safe(const std::string& text) {
    std::string safe;
    safe.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            const char digits[] = {'#', static_cast<char>('0' + (byte >> 6)),
                                   static_cast<char>('0' + ((byte >> 3) & 7)), static_cast<char>('0' + (byte & 7))};
            safe.append(digits, sizeof digits);
        } else {
            safe += c;
        }
    }
    return safe;
}

// `format` (a syslog format) filled with `args`, %m standing for the text of
// `error`, as syslog formats it.
template <typename... Args> std::string format_line(int error, const char* format, const Args&... args) {
    std::string expanded;
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 'm') {
            for (const char* e = std::strerror(error); *e != '\0'; ++e) {
                expanded += *e;
                if (*e == '%') {
                    expanded += '%';
                }
            }
            ++p;
        } else {
            expanded += *p;
            if (p[0] == '%' && p[1] == '%') {
                expanded += *++p;
            }
        }
    }
    const int size = std::snprintf(nullptr, 0, expanded.c_str(), args...);
    if (size <= 0) {
        return std::string();
    }
    std::string line(static_cast<std::size_t>(size), '\0');
    std::snprintf(&line[0], line.size() + 1, expanded.c_str(), args...);
    return line;
}

// Writes one log line with priority LOG_ERR: `format` starts with "%s:%d ",
// filled with the source name and `line`; the further arguments are C
// strings, which callers pass through log_safe when they come from outside.
// Goes to the installed handler, or else to syslog with the format as it is.
template <typename... Args> void log_error(const char* format, int line, const Args&... args) {
    const int error = errno;
    const QORV::LogHandler handler = log_handler.load();
    if (handler == nullptr) {
        errno = error;
        syslog(LOG_ERR, format, logName, line, args...);
    } else {
        handler(LOG_ERR, format_line(error, format, logName, line, args...).c_str());
    }
    errno = error;
}

// The whole content of `path`, byte for byte; nothing when the file cannot be
// opened or a read fails (a directory opens but cannot be read). errno is
// left as the failing call set it.
boost::optional<std::string> read_file(const std::string& path) {
    int error = 0;
    {
        std::ifstream in(path, std::ios::in | std::ios::binary);
        if (!in.good()) {
            error = errno;
        } else {
            std::string content;
            char buffer[8192];
            do {
                in.read(buffer, sizeof buffer);
                content.append(buffer, static_cast<std::size_t>(in.gcount()));
            } while (in.good());
            // The stream turns a failing read(2) into badbit; the end of the
            // file only sets eofbit and failbit.
            if (!in.bad()) {
                return content;
            }
            error = errno;
        }
    }
    errno = error;
    return boost::none;
}

// One partial tag of a text: the blanks that alone precede it on its line,
// and its trimmed name.
struct partial_info {
    std::string indentation;
    std::string name;
};

// The partial tags of `text`, in order of their "{{>". Only the default
// delimiters are known here; each search resumes one byte after the previous
// "{{>", so a "{{>" inside another tag's name is a tag of its own.
std::pair<std::string, std::vector<partial_info>> find_partials(std::string text) {
    std::vector<partial_info> found;
    auto pos = text.find("{{>");
    auto end = std::string::npos;
    while (pos != std::string::npos) {
        // The closer found for an earlier "{{>" is also the first one after
        // this "{{>" when it lies beyond pos + 3: reusing it keeps runs of
        // "{{>" without "}}" from being searched again and again.
        if (end == std::string::npos || end < pos + 3) {
            end = text.find("}}", pos + 3);
        }
        if (end == std::string::npos) {
            // No later "{{>" can have a "}}" after it either.
            break;
        }
        std::string indentation;
        if (pos > 0) {
            const auto k = text.find_last_not_of(" \t", pos - 1);
            if (k == std::string::npos) {
                indentation = text.substr(0, pos);
            } else if (text[k] == '\n') {
                indentation = text.substr(k + 1, pos - k - 1);
            }
        }
        found.push_back(partial_info{std::move(indentation), Mustache::trim(text.substr(pos + 3, end - pos - 3))});
        pos = text.find("{{>", pos + 1);
    }
    return {std::move(text), std::move(found)};
}

// Loads one template or partial file. A copy is stored as the function of
// every registered partial; all copies of one render point to its root value.
struct resolve_partial {
    Data* partials;          // the root value of the render, not owned
    std::string indentation; // put in front of every non-empty line but the first
    std::string path;        // the file, tried as is and then with ".mustache"

    // The text of the file with the indentation applied, after registering the
    // partials that it names; nothing (after a log line) when neither file
    // can be read.
    boost::optional<std::string> load() const {
        static const xp::sregex re = '\n' >> (xp::s1 = +~xp::as_xpr('\n'));

        boost::optional<std::string> text = read_file(path);
        if (!text) {
            text = read_file(path + ".mustache");
        }
        if (!text) {
            log_error("%s:%d Failed to load %s [%m]", 88, log_safe(path).c_str());
            return boost::none;
        }
        auto scan = find_partials(std::move(*text));
        for (const auto& tag : scan.second) {
            const resolve_partial child{partials, indentation + tag.indentation, tag.name};
            // set() keeps an existing member: data and earlier registrations win.
            partials->set(tag.name, Data(Data::PartialType(child)));
        }
        if (indentation.empty()) {
            return std::move(scan.first);
        }
        try {
            return xp::regex_replace(scan.first, re, "\n" + indentation + "$1");
        } catch (const xp::regex_error& error) {
            log_error("%s:%d Failed to replace newline. %s", 110, log_safe(error.what()).c_str());
            return std::move(scan.first);
        }
    }

    // The loaded text; empty when the file cannot be read.
    std::string operator()() const {
        boost::optional<std::string> text = load();
        return text ? std::move(*text) : std::string();
    }
};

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

// The template value for a JSON value; numbers become their text, null false.
Data json_to_data(const Json::Value& value) {
    switch (value.type()) {
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::stringValue: return Data(value.asString());
    case Json::booleanValue: return Data(value.asBool() ? Data::True : Data::False);
    case Json::arrayValue: {
        Data list(Data::List);
        for (auto it = value.begin(); it != value.end(); ++it) {
            list.pushBack(json_to_data(*it));
        }
        return list;
    }
    case Json::objectValue: {
        Data object(Data::Object);
        for (auto it = value.begin(); it != value.end(); ++it) {
            object.set(it.key().asString(), json_to_data(*it));
        }
        return object;
    }
    case Json::nullValue:
    default: return Data(Data::False);
    }
}

// Deepest nesting of arrays and objects that the data may have: merging and
// converting recurse once per level, and this keeps them well inside a 1 MiB
// stack (jsoncpp's own reader stops at 1000 by default; callers can build
// deeper values by hand).
constexpr std::size_t max_json_depth = 512;

// True when arrays and objects nest deeper than max_json_depth in `value`.
// Walks with a stack of its own, so that any depth is safe to measure.
bool json_too_deep(const Json::Value& value) {
    std::vector<std::pair<const Json::Value*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const Json::Value* current = pending.back().first;
        const std::size_t depth = pending.back().second;
        pending.pop_back();
        if (!current->isArray() && !current->isObject()) {
            continue;
        }
        if (depth == max_json_depth) {
            return true;
        }
        for (auto it = current->begin(); it != current->end(); ++it) {
            pending.emplace_back(&*it, depth + 1);
        }
    }
    return false;
}

// The caller's documents merged in order and converted.
Data context_data(const std::vector<Json::Value>& contexts) {
    Json::Value merged(Json::objectValue);
    for (const auto& document : contexts) {
        merge_json(merged, document);
    }
    return json_to_data(merged);
}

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
                path_ = name;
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

} // namespace

namespace QORV {

LogHandler SetLogHandler(LogHandler handler) noexcept {
    return log_handler.exchange(handler);
}

namespace {

// The whole text of one render into `text`, cleaned up. False, after one log
// line, when the template cannot be used.
bool render_text(const std::string& templatePath, std::vector<Json::Value>& contexts, std::string& text) {
    struct stat info {};
    if (::stat(templatePath.c_str(), &info) != 0 && ::stat((templatePath + ".mustache").c_str(), &info) != 0) {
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

    static const xp::sregex blank_lines = (*xp::space >> '\n') >> +(*xp::space >> '\n');
    try {
        const std::string rendered = engine.render(root);
        // A partial whose text does not parse stops the render early.
        if (!engine.errorMessage().empty()) {
            log_error("%s:%d %s is illegal mustache format, %s", 184, log_safe(templatePath).c_str(),
                      log_safe(engine.errorMessage()).c_str());
            return false;
        }
        text = xp::regex_replace(rendered, blank_lines, "\n\n");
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
    switch (file.replace(text)) {
    case write_failure::none: return true;
    case write_failure::open: log_error("%s:%d Failed to open %s [%m]", 199, log_safe(outputPath).c_str()); break;
    case write_failure::flush: log_error("%s:%d Failed to flush %s [%m]", 209, log_safe(outputPath).c_str()); break;
    }
    return false;
}

} // namespace QORV
