// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_SRC_FILE_TEXT_HPP
#define QORVMUSTACHE_SRC_FILE_TEXT_HPP

// Reading template, partial and data files, and quoting outside text in
// messages: shared by the front end and the qorvmustache program, which must
// find files and report failures the same way.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>

#include "limits.hpp"
#include "unique_fd.hpp"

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

// `text` for a log line as log_safe makes it, cut after log_name_bytes (or
// before, so as not to split a UTF-8 character) and then followed by
// log_cut_mark: a long name used many times cannot multiply the log.
inline std::string log_name(const std::string& text) {
    if (text.size() <= log_name_bytes) {
        return log_safe(text);
    }
    std::size_t cut = log_name_bytes;
    for (int back = 0; back < 3 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80; ++back) {
        --cut;
    }
    return log_safe(text.substr(0, cut)) + log_cut_mark;
}

// stat(2) of `path`: 0, or the errno value. A name with a NUL byte names no
// file (the system would see only the bytes before it): EINVAL.
inline int stat_path(const std::string& path, struct stat& info) {
    if (path.find('\0') != std::string::npos) {
        return EINVAL;
    }
    return ::stat(path.c_str(), &info) == 0 ? 0 : errno;
}

// One read(2) of up to `size` bytes appended to `out`: the bytes read (0 at
// the end), or -1 with errno set. The bytes go straight into the string: a
// buffer on the stack would sit below the deepest level of a render.
inline ssize_t read_into(int fd, std::string& out, std::size_t size) {
    const std::size_t start = out.size();
    out.resize(start + size);
    ssize_t n;
    do {
        n = ::read(fd, &out[start], size);
    } while (n < 0 && errno == EINTR);
    const int error = errno;
    out.resize(start + (n > 0 ? static_cast<std::size_t>(n) : 0));
    errno = error;
    return n;
}

// The largest chunk that read_all reads at once.
constexpr std::size_t max_read_chunk = std::size_t{1} << 20;

// Appends the rest of `fd` to `out`: 0, or the errno value of the failing
// read; EFBIG once `out` would hold more than `limit` bytes. Reads go on in
// whole chunks (some /proc files take reads of whole records only), so the
// last may pass the limit by one chunk. The string grows by doubling until
// it would reach a quarter of the limit, and then at once to the limit and a
// chunk: a text without end then costs about the limit at its peak, not the
// twice that a last doubling and its copy would.
inline int read_all(int fd, std::string& out, std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    std::size_t chunk = std::size_t{64} << 10;
    for (;;) {
        if (out.capacity() - out.size() < chunk) {
            const std::size_t doubled = out.capacity() * 2;
            if (doubled >= limit / 4) {
                // A new string for the exact size: reserve() on a full one
                // would double past it.
                std::string larger;
                larger.reserve(limit + max_read_chunk);
                larger.append(out);
                out.swap(larger);
            } else {
                out.reserve(std::max(out.size() + chunk, doubled));
            }
        }
        const ssize_t n = read_into(fd, out, chunk);
        if (n == 0) {
            return 0;
        }
        if (n < 0) {
            return errno;
        }
        if (out.size() > limit) {
            return EFBIG;
        }
        chunk = std::min(chunk * 2, max_read_chunk);
    }
}

// The error for a file of kind `mode` that must be a regular file.
inline int regular_file_error(mode_t mode) {
    if (S_ISREG(mode)) {
        return 0;
    }
    return S_ISDIR(mode) ? EISDIR : not_regular_file;
}

// Reads the whole regular file `path` (symbolic links followed) into
// `content`: 0, or the error; EFBIG for more than max_file_bytes. Anything
// else is refused by its stat before it is opened, since opening a device
// can have effects of its own (a watchdog starts) and reading a FIFO or a
// device can block or never end; the open does not block either
// (O_NONBLOCK), and its fstat refuses a file that was swapped in after the
// stat. O_NONBLOCK stays on for reading: a regular file ignores it, and a
// /proc file that would wait for data fails with EAGAIN instead. The first
// read asks for the size plus one byte, so a file that kept its size ends
// there; a size of 0, as /proc gives, is read on to its end within the limit.
inline int read_regular_file(const std::string& path, std::string& content) {
    struct stat info {};
    int error = stat_path(path, info);
    if (error == 0) {
        error = regular_file_error(info.st_mode);
    }
    if (error != 0) {
        return error;
    }
    const unique_fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) {
        return errno;
    }
    error = ::fstat(file.get(), &info) == 0 ? regular_file_error(info.st_mode) : errno;
    if (error != 0) {
        return error;
    }
    if (info.st_size > 0) {
        const auto size = static_cast<unsigned long long>(info.st_size);
        if (size > max_file_bytes) {
            return EFBIG;
        }
        const ssize_t n = read_into(file.get(), content, static_cast<std::size_t>(size) + 1);
        if (n < 0) {
            return errno;
        }
        // Short of the size only when the file shrank, or a read was cut
        // short: read on to the end then.
        if (n == 0 || static_cast<unsigned long long>(n) == size) {
            return 0;
        }
    }
    return read_all(file.get(), content, max_file_bytes);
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
