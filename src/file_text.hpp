// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_SRC_FILE_TEXT_HPP
#define QORVMUSTACHE_SRC_FILE_TEXT_HPP

// Reading template, partial and data files, and quoting outside text in
// messages: shared by the front end and the qorvmustache program, which must
// find files and report failures the same way.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "limits.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace QORV {
namespace detail {

// The error of a file that exists but is neither a regular file nor a
// directory (a FIFO, a device, a socket): no errno value says that.
constexpr int not_regular_file = -1;

// The text of an error that the functions below return.
inline const char* error_text(int error) {
    return error == not_regular_file ? "Not a regular file" : std::strerror(error);
}

// `text` for a message line: every control byte (below 0x20, and 0x7f)
// becomes '#' and three octal digits, as rsyslog shows them, so that a name
// or a path cannot forge a second line or reach a terminal as a control
// sequence.
inline std::string log_safe(const std::string& text) {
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

// stat(2) of `path`: 0, or the errno value. A name with a NUL byte names no
// file (the system would see only the bytes before it): EINVAL.
inline int stat_path(const std::string& path, struct stat& info) {
    if (path.find('\0') != std::string::npos) {
        return EINVAL;
    }
    return ::stat(path.c_str(), &info) == 0 ? 0 : errno;
}

// Appends the rest of `fd` to `out`: 0, or the errno value of the failing
// read; EFBIG once `out` would hold more than `limit` bytes.
inline int read_all(int fd, std::string& out, std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            return 0;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (static_cast<std::size_t>(n) > limit - out.size()) {
            return EFBIG;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// Owns an open descriptor and closes it, also when a read throws
// std::bad_alloc.
class open_file {
public:
    explicit open_file(int fd) : fd_(fd) {}
    open_file(const open_file&) = delete;
    open_file& operator=(const open_file&) = delete;
    ~open_file() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// The error for a file of kind `mode` that must be a regular file.
inline int regular_file_error(mode_t mode) {
    if (S_ISREG(mode)) {
        return 0;
    }
    return S_ISDIR(mode) ? EISDIR : not_regular_file;
}

// Reads the whole regular file `path` (symbolic links followed) into
// `content`: 0, or the error. Anything else is refused by its stat before it
// is opened, since opening or reading a FIFO or a device can block or never
// end; the open does not block either (O_NONBLOCK), and its fstat refuses a
// file that was swapped in after the stat. O_NONBLOCK stays on for reading:
// a regular file ignores it, and a /proc file that would wait for data
// fails with EAGAIN instead.
inline int read_regular_file(const std::string& path, std::string& content) {
    struct stat info {};
    int error = stat_path(path, info);
    if (error == 0) {
        error = regular_file_error(info.st_mode);
    }
    if (error != 0) {
        return error;
    }
    const open_file file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd() < 0) {
        return errno;
    }
    error = ::fstat(file.fd(), &info) == 0 ? regular_file_error(info.st_mode) : errno;
    if (error != 0) {
        return error;
    }
    // Room for the size the file has now, so that a file longer than one
    // read's buffer is not copied again as the text grows; sizes past a
    // stream's limit get none (a sparse file, say), and grow as they are read.
    if (info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) <= max_stream_bytes) {
        content.reserve(content.size() + static_cast<std::size_t>(info.st_size) + 1);
    }
    return read_all(file.fd(), content);
}

// Calls `attempt` with `path` and, when that fails, with `path` followed by
// ".mustache"; each returns 0 or an error. The result is 0 when one of them
// succeeded, otherwise the first attempt's error, unless that only says that
// there is no such file: then the second's.
template <typename Attempt> int with_mustache_suffix(const std::string& path, Attempt attempt) {
    const int first = attempt(path);
    if (first == 0) {
        return 0;
    }
    const int second = attempt(path + ".mustache");
    return second == 0 ? 0 : first == ENOENT ? second : first;
}

// Finds the template file `path` names: `path` itself or, when nothing
// exists there, `path` followed by ".mustache". 0, with `found` the name and
// `info` its stat, or the error as with_mustache_suffix reports it, with
// `found` left as `path`.
inline int find_template(const std::string& path, std::string& found, struct stat& info) {
    found = path;
    return with_mustache_suffix(path, [&found, &info](const std::string& name) {
        const int error = stat_path(name, info);
        if (error == 0) {
            found = name;
        }
        return error;
    });
}

// Reads the regular file `path`, or else `path` followed by ".mustache", into
// `content`, the way templates and partials are found; `found` receives the
// name that was tried last. 0, or the error as with_mustache_suffix reports it.
inline int read_with_suffix(const std::string& path, std::string& content, std::string* found = nullptr) {
    return with_mustache_suffix(path, [&content, found](const std::string& name) {
        content.clear();
        if (found != nullptr) {
            *found = name;
        }
        return read_regular_file(name, content);
    });
}

} // namespace detail
} // namespace QORV

#endif
