// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_SRC_UNIQUE_FD_HPP
#define QORVMUSTACHE_SRC_UNIQUE_FD_HPP

// The one owner of an open file descriptor in the front end: closes it when
// it goes out of scope, also when an exception (std::bad_alloc) passes.

#include <unistd.h>

#include <cerrno>

namespace QORV {
namespace detail {

class unique_fd {
public:
    unique_fd() noexcept = default;
    // Takes `fd`, which may be -1 (a failed open) for none.
    explicit unique_fd(int fd) noexcept : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd() { reset(); }

    // The descriptor, or -1.
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    // Gives up the descriptor without closing it.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes the descriptor held (keeping errno) and takes `fd`.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            const int error = errno;
            ::close(fd_);
            errno = error;
        }
        fd_ = fd;
    }

    // Closes the descriptor now: 0, or -1 with errno set, as close(2).
    int close() noexcept { return fd_ >= 0 ? ::close(release()) : 0; }

private:
    int fd_ = -1;
};

} // namespace detail
} // namespace QORV

#endif
