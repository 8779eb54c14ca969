// SPDX-License-Identifier: MIT
// The atomic file output (output_file.hpp): resolving the output, the new
// file beside it with the old file's attributes, the rename, and the writes
// in place and through a descriptor.
#include "output_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace QORV {
namespace detail {
namespace {

// Links followed before the kernel gives up with ELOOP.
constexpr int max_link_hops = 40;

// How many times commit() takes the attributes of a file that a concurrent
// writer renamed over the output before it gives up with EAGAIN.
constexpr int max_retakes = 8;

// Up to and including the last '/' of `path`; empty for a bare name.
std::string directory_prefix(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The target of the symbolic link `name` in `dir`; false, with errno set,
// when it cannot be read or is longer than PATH_MAX.
bool read_link(int dir, const char* name, std::string& target) {
    char link[PATH_MAX];
    const ssize_t size = ::readlinkat(dir, name, link, sizeof link);
    if (size < 0) {
        return false;
    }
    if (static_cast<std::size_t>(size) == sizeof link) {
        errno = ENAMETOOLONG;
        return false;
    }
    target.assign(link, static_cast<std::size_t>(size));
    return true;
}

// Blocks SIGPIPE while a pipe, FIFO or socket is written, so that a reader
// that went away fails the write with EPIPE instead of ending the process.
// A SIGPIPE that the write raised is consumed, unless one was pending
// already; the signal mask is restored.
class sigpipe_blocked {
public:
    sigpipe_blocked() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
        was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    sigpipe_blocked(const sigpipe_blocked&) = delete;
    sigpipe_blocked& operator=(const sigpipe_blocked&) = delete;
    ~sigpipe_blocked() {
        const int error = errno;
        if (raised_ && !was_pending_) {
            const timespec now{};
            while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
        errno = error;
    }
    // Notes that a write failed with EPIPE, which raises SIGPIPE.
    void raised() { raised_ = true; }

private:
    sigset_t pipe_{};
    sigset_t saved_{};
    bool was_pending_ = false;
    bool raised_ = false;
};

// Writes all of `text` to `fd`, waiting while a non-blocking descriptor is
// full. False, with errno set, when a write fails.
bool write_all(int fd, const std::string& text, sigpipe_blocked* pipe = nullptr) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written >= 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd wait{fd, POLLOUT, 0};
            if (::poll(&wait, 1, -1) >= 0 || errno == EINTR) {
                continue;
            }
            return false;
        }
        if (errno == EPIPE && pipe != nullptr) {
            pipe->raised();
        }
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Writes `text` to `fd` of kind `info`, blocking SIGPIPE where the kind can
// raise it.
bool write_text(int fd, const struct stat& info, const std::string& text) {
    if (S_ISREG(info.st_mode)) {
        return write_all(fd, text);
    }
    sigpipe_blocked pipe;
    return write_all(fd, text, &pipe);
}

// fsync(2) of `fd` of kind `info`; devices, FIFOs and sockets that have
// nothing to sync refuse with EINVAL, which is no failure.
bool sync_file(int fd, const struct stat& info) {
    return ::fsync(fd) == 0 || (!S_ISREG(info.st_mode) && errno == EINVAL);
}

// False, with errno EFBIG, when a file that ends at `end` would pass the
// process's file size limit: writing beyond it raises SIGXFSZ, which ends
// the process unless it is handled.
bool within_size_limit(std::uintmax_t end) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && end > limit.rlim_cur) {
        errno = EFBIG;
        return false;
    }
    return true;
}

// The descriptor that `path` names through /proc/self/fd or
// /proc/thread-self/fd (as /dev/stdout and /dev/fd/N do), following
// symbolic links; -1 when it names none. Only a symbolic link can name one,
// so any other path costs one lstat.
int descriptor_named(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return -1;
    }
    struct stat fds[2] = {};
    const bool have[2] = {::stat("/proc/self/fd", &fds[0]) == 0, ::stat("/proc/thread-self/fd", &fds[1]) == 0};
    std::string name = path;
    for (int hops = 0; hops <= max_link_hops; ++hops) {
        const std::string prefix = directory_prefix(name);
        const std::string base = name.substr(prefix.size());
        struct stat dir {};
        if (!base.empty() && base.size() < 10 && base.find_first_not_of("0123456789") == std::string::npos &&
            ::stat(prefix.empty() ? "." : prefix.c_str(), &dir) == 0 &&
            ((have[0] && same_file(dir, fds[0])) || (have[1] && same_file(dir, fds[1])))) {
            return std::stoi(base);
        }
        std::string target;
        if (::lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) || !read_link(AT_FDCWD, name.c_str(), target) ||
            target.empty()) {
            return -1;
        }
        name = target[0] == '/' ? target : prefix + target;
    }
    return -1;
}

// A directory for *at calls: opened for reading, so that it can be synced,
// or, when it may not be read, as a path only. `syncable` tells which.
int open_directory_at(int at, const char* path, bool& syncable) {
    int fd = ::openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    syncable = fd >= 0;
    if (fd < 0 && errno == EACCES) {
        fd = ::openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    return fd;
}

// False, with errno EACCES, where the kernel would refuse to follow the
// symbolic link `link` in `dir` (fs.protected_symlinks): in a sticky
// world-writable directory, only for the link's owner or the directory's.
bool may_follow(int dir, const struct stat& link) {
    struct stat info {};
    if (::fstat(dir, &info) != 0) {
        return false;
    }
    if ((info.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) && link.st_uid != ::geteuid() &&
        link.st_uid != info.st_uid) {
        errno = EACCES;
        return false;
    }
    return true;
}

// Extended attributes that describe the old content or grant privilege
// rather than belong to the file: an IMA hash or signature, and EVM's
// signature over the old metadata, no longer match; file capabilities are
// carried like the set-user-ID bit, with the owner only.
bool content_bound(const char* name) {
    return std::strcmp(name, "security.ima") == 0 || std::strcmp(name, "security.evm") == 0;
}

const char* const acl_access = "system.posix_acl_access";

// The group bits for a file that had the access ACL `acl` (its extended
// attribute: a 4-byte version, then 8-byte entries of tag, permissions and
// id, little-endian) but did not get it: the owning group's entry limited by
// the mask, so that the group gets no more than it had. `fallback` when the
// ACL cannot be read.
mode_t acl_group_bits(const std::vector<char>& acl, mode_t fallback) {
    constexpr unsigned group_obj = 0x04;
    constexpr unsigned mask = 0x10;
    unsigned group = 8;
    unsigned limit = 7;
    for (std::size_t at = 4; at + 8 <= acl.size(); at += 8) {
        const auto byte = [&acl, at](std::size_t i) {
            return static_cast<unsigned>(static_cast<unsigned char>(acl[at + i]));
        };
        const unsigned tag = byte(0) | (byte(1) << 8);
        const unsigned perm = (byte(2) | (byte(3) << 8)) & 7;
        if (tag == group_obj) {
            group = perm;
        } else if (tag == mask) {
            limit = perm;
        }
    }
    return group == 8 ? fallback : static_cast<mode_t>((group & limit) << 3);
}

// The value of the extended attribute `name` of `fd`; false when it
// cannot be read.
bool read_attribute(int fd, const char* name, std::vector<char>& value) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
        if (size < 0) {
            return false;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t read = ::fgetxattr(fd, name, value.data(), value.size());
        if (read >= 0) {
            value.resize(static_cast<std::size_t>(read));
            return true;
        }
        if (errno != ERANGE) {
            return false;
        }
    }
    return false;
}

// The names of the extended attributes of `fd` (those that the process may
// see), each followed by a NUL; empty when there are none or the file
// system has none.
std::vector<char> attribute_names(int fd) {
    std::vector<char> names(1024);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const ssize_t size = ::flistxattr(fd, names.data(), names.size());
        if (size >= 0) {
            names.resize(static_cast<std::size_t>(size));
            return names;
        }
        const ssize_t needed = errno == ERANGE ? ::flistxattr(fd, nullptr, 0) : -1;
        if (needed < 0) {
            break;
        }
        names.resize(static_cast<std::size_t>(needed));
    }
    return std::vector<char>();
}

// Gives the new file `to` the owner, group, mode, extended attributes and
// ACL of `from`, described by `old`, where the process may set them. The
// set-user-ID and set-group-ID bits and file capabilities are carried only
// with the owner; an attribute that the process may not set, or that the
// file system does not take, is left off. False, with errno set, when the
// mode cannot be set.
bool carry_attributes(int from, const struct stat& old, int to) {
    mode_t mode = old.st_mode & 07777;
    const bool owner = ::fchown(to, old.st_uid, old.st_gid) == 0;
    if (!owner) {
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
        static_cast<void>(::fchown(to, static_cast<uid_t>(-1), old.st_gid));
    }
    const std::vector<char> names = attribute_names(from);
    bool had_acl = false;
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
        const char* name = &names[at];
        if (content_bound(name) || (!owner && std::strcmp(name, "security.capability") == 0) ||
            !read_attribute(from, name, value)) {
            continue;
        }
        const bool acl = std::strcmp(name, acl_access) == 0;
        had_acl = had_acl || acl;
        if (::fsetxattr(to, name, value.data(), value.size(), 0) != 0 && acl) {
            mode = (mode & ~static_cast<mode_t>(S_IRWXG)) | acl_group_bits(value, mode & S_IRWXG);
        }
    }
    if (!had_acl) {
        // A default ACL of the directory would otherwise give the new file
        // rights that the old one did not have.
        static_cast<void>(::fremovexattr(to, acl_access));
    }
    return ::fchmod(to, mode) == 0;
}

// Removes the extended attributes of `fd` that the process may remove.
void strip_attributes(int fd) {
    const std::vector<char> names = attribute_names(fd);
    for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
        static_cast<void>(::fremovexattr(fd, &names[at]));
    }
}

// Creates a new file for the output `name` in `dir` under a unique hidden
// name, stored into `staged`: mode 0600 when it will take an old file's
// mode (it will hold a text that others may not be allowed to read), else
// 0666 less the umask. The descriptor, or -1 with errno set.
int create_staged(int dir, const std::string& name, bool private_mode, std::string& staged) {
    static std::atomic<unsigned long> calls{0};
    // Room for the hidden name's additions within NAME_MAX.
    const std::string base = "." + name.substr(0, 200) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        unsigned long long mix = (static_cast<unsigned long long>(::getpid()) * 1000003ULL) ^
                                 (static_cast<unsigned long long>(calls.fetch_add(1)) << 24) ^
                                 static_cast<unsigned long long>(now.tv_nsec);
        std::string candidate = base;
        for (int i = 0; i < 8; ++i, mix >>= 5) {
            candidate += "abcdefghijklmnopqrstuvwxyz012345"[mix & 31];
        }
        const int fd = ::openat(dir, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                                private_mode ? 0600 : 0666);
        if (fd >= 0) {
            staged = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

} // namespace

output_file::~output_file() {
    if (dir_ && !staged_.empty()) {
        const int error = errno;
        ::unlinkat(dir_.get(), staged_.c_str(), 0);
        errno = error;
    }
}

bool output_file::probe(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    const int named = descriptor_named(path);
    if (named >= 0) {
        return probe_descriptor(named);
    }
    // Without O_NONBLOCK a FIFO without a reader would block the open.
    out_.reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (out_) {
        return probe_existing();
    }
    return errno == ENOENT && probe_new_name(path);
}

// The output that the kernel opened: replaced when it is a regular file with
// one link whose directory can be learned, otherwise written in place.
bool output_file::probe_existing() {
    const int flags = ::fcntl(out_.get(), F_GETFL);
    if (::fstat(out_.get(), &info_) != 0 || flags < 0 || ::fcntl(out_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return false;
    }
    kind_ = kind::in_place;
    if (!S_ISREG(info_.st_mode) || info_.st_nlink > 1) {
        return true;
    }
    // The kernel's path of the open file; " (deleted)" after it, or a path
    // outside our root, fails the check of the name below.
    std::string path;
    const std::string link = "/proc/self/fd/" + std::to_string(out_.get());
    if (!read_link(AT_FDCWD, link.c_str(), path) || path.empty() || path[0] != '/') {
        return true;
    }
    if (!enter(AT_FDCWD, path)) {
        // Out of descriptors or memory: writing in place would hide it.
        return errno != EMFILE && errno != ENFILE && errno != ENOMEM;
    }
    struct stat now {};
    if (::fstatat(dir_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(now, info_)) {
        dir_.reset();
        return true;
    }
    kind_ = kind::replace;
    return true;
}

// A name that does not exist yet: the directory that the kernel resolves,
// and there the last component with its symbolic links followed.
bool output_file::probe_new_name(const std::string& path) {
    if (!enter(AT_FDCWD, path)) {
        return false;
    }
    for (int hops = 0;; ++hops) {
        struct stat link {};
        if (::fstatat(dir_.get(), name_.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                return false;
            }
            break;
        }
        std::string target;
        if (!S_ISLNK(link.st_mode)) {
            // It was created after the open failed.
            errno = EAGAIN;
            return false;
        }
        if (hops == max_link_hops) {
            errno = ELOOP;
            return false;
        }
        if (!may_follow(dir_.get(), link) || !read_link(dir_.get(), name_.c_str(), target) ||
            !enter(dir_.get(), target)) {
            return false;
        }
    }
    if (::faccessat(dir_.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
        return false;
    }
    kind_ = kind::create;
    return true;
}

// Takes the last component of `path` as the name and opens the directory
// before it, relative to `at` (the directory of a link); a bare name stays in
// the current directory, or in that of the link.
bool output_file::enter(int at, const std::string& path) {
    const std::string prefix = directory_prefix(path);
    name_ = path.substr(prefix.size());
    if (name_.empty()) {
        errno = path.empty() ? ENOENT : EISDIR;
        return false;
    }
    if (prefix.empty() && at != AT_FDCWD) {
        return true;
    }
    const int fd = open_directory_at(at, prefix.empty() ? "." : prefix.c_str(), dir_syncable_);
    if (fd < 0) {
        return false;
    }
    dir_.reset(fd);
    return true;
}

// An output that names one of the process's descriptors.
bool output_file::probe_descriptor(int named) {
    out_.reset(::fcntl(named, F_DUPFD_CLOEXEC, 0));
    if (!out_) {
        return false;
    }
    const int flags = ::fcntl(out_.get(), F_GETFL);
    if (flags < 0 || ::fstat(out_.get(), &info_) != 0) {
        return false;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return false;
    }
    kind_ = kind::descriptor;
    return true;
}

output_status output_file::stage(std::string text) {
    text_ = std::move(text);
    switch (kind_) {
    case kind::none: errno = EBADF; return output_status::open_failed;
    case kind::in_place: return prepare_in_place();
    case kind::descriptor: return prepare_descriptor();
    case kind::replace:
    case kind::create: break;
    }
    if (!within_size_limit(text_.size())) {
        return output_status::write_failed;
    }
    const bool replacing = kind_ == kind::replace;
    unique_fd staged(create_staged(dir_.get(), name_, replacing, staged_));
    if (!staged) {
        if (replacing && (errno == EACCES || errno == EPERM)) {
            kind_ = kind::in_place;
            return prepare_in_place();
        }
        return output_status::open_failed;
    }
    // Attributes after the text: a write clears file capabilities, and the
    // set-user-ID bit for a writer without CAP_FSETID.
    if (!write_all(staged.get(), text_) || (replacing && !carry_attributes(out_.get(), info_, staged.get())) ||
        ::fsync(staged.get()) != 0 || staged.close() != 0) {
        return output_status::write_failed;
    }
    // Kept for an in-place write after a refused rename, also for a new name:
    // a file that takes the name before the commit may refuse the rename.
    return output_status::done;
}

// Checks the file size limit for the text written at the descriptor's
// offset; appending writes at the end, wherever the offset is.
output_status output_file::prepare_descriptor() {
    if (!S_ISREG(info_.st_mode)) {
        return output_status::done;
    }
    const int flags = ::fcntl(out_.get(), F_GETFL);
    struct stat now {};
    const off_t offset = flags < 0                        ? -1
                         : (flags & O_APPEND) == 0        ? ::lseek(out_.get(), 0, SEEK_CUR)
                         : ::fstat(out_.get(), &now) == 0 ? now.st_size
                                                          : -1;
    if (offset < 0) {
        return output_status::write_failed;
    }
    return within_size_limit(static_cast<std::uintmax_t>(offset) + text_.size()) ? output_status::done
                                                                                 : output_status::write_failed;
}

// Checks the file size limit and reserves the space for a longer text, so
// that a full file system fails before the old content is touched, where the
// file system can tell.
output_status output_file::prepare_in_place() {
    const auto size = static_cast<off_t>(text_.size());
    if (!S_ISREG(info_.st_mode)) {
        return output_status::done;
    }
    // Also for a shorter text: an old file may already pass the limit.
    if (!within_size_limit(text_.size())) {
        return output_status::write_failed;
    }
    if (size <= info_.st_size) {
        return output_status::done;
    }
    if (::fallocate(out_.get(), FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        return output_status::write_failed;
    }
    return output_status::done;
}

// Overwrites the open output with the text; a regular file is cut to its
// length, a descriptor's file is written at its offset and never cut.
output_status output_file::write_in_place() {
    const bool cut = kind_ == kind::in_place && S_ISREG(info_.st_mode);
    if (!write_text(out_.get(), info_, text_) ||
        (cut && ::ftruncate(out_.get(), static_cast<off_t>(text_.size())) != 0) || !sync_file(out_.get(), info_) ||
        out_.close() != 0) {
        return output_status::write_failed;
    }
    return output_status::done;
}

output_status output_file::commit(bool sync) {
    switch (kind_) {
    case kind::none: errno = EBADF; return output_status::write_failed;
    case kind::in_place:
    case kind::descriptor: return write_in_place();
    case kind::replace:
    case kind::create: break;
    }
    if (staged_.empty()) {
        errno = EBADF;
        return output_status::write_failed;
    }
    const output_status renamed = rename_into_place();
    if (renamed != output_status::done || kind_ == kind::in_place || !sync) {
        return renamed;
    }
    return sync_directory();
}

// Renames the staged file over the name, provided that it still holds the
// file whose attributes the staged file carries (or, for a new name,
// nothing).
output_status output_file::rename_into_place() {
    for (int retakes = 0;; ++retakes) {
        struct stat now {};
        const bool present = ::fstatat(dir_.get(), name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
        if (!present && errno != ENOENT) {
            return output_status::write_failed;
        }
        bool matches = kind_ == kind::replace ? present && same_file(now, info_) : !present;
        if (matches) {
            int result = 0;
            if (kind_ == kind::create) {
                result = ::renameat2(dir_.get(), staged_.c_str(), dir_.get(), name_.c_str(), RENAME_NOREPLACE);
                if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
                    // A file system without RENAME_NOREPLACE.
                    result = ::renameat(dir_.get(), staged_.c_str(), dir_.get(), name_.c_str());
                }
            } else {
                result = ::renameat(dir_.get(), staged_.c_str(), dir_.get(), name_.c_str());
            }
            if (result == 0) {
                staged_.clear();
                return output_status::done;
            }
            matches = kind_ == kind::create && errno == EEXIST;
            if (!matches) {
                // Refused over a mount point, or without the right to
                // replace the name: the file itself may still be written.
                if (kind_ == kind::replace && (errno == EACCES || errno == EPERM || errno == EBUSY || errno == EXDEV)) {
                    kind_ = kind::in_place;
                    const output_status prepared = prepare_in_place();
                    return prepared == output_status::done ? write_in_place() : prepared;
                }
                return output_status::write_failed;
            }
        }
        if (retakes == max_retakes || !retake()) {
            errno = EAGAIN;
            return output_status::write_failed;
        }
    }
}

// The name now holds another file than the one probed: a regular file with
// one link, opened for writing as probe() would, has its attributes put on
// the staged file and becomes the file that the rename replaces.
bool output_file::retake() {
    unique_fd other(::openat(dir_.get(), name_.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!other || ::fstat(other.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink > 1) {
        return false;
    }
    if (info.st_nlink == 0) {
        // Replaced again since the open: look at the name once more.
        return true;
    }
    // A concurrent writer's file usually has the owner, group and mode that
    // the staged file carries already; re-carrying (and syncing) each time
    // would let further writers overtake this one.
    const bool carried = kind_ == kind::replace && info.st_uid == info_.st_uid && info.st_gid == info_.st_gid &&
                         info.st_mode == info_.st_mode;
    if (!carried) {
        const unique_fd staged(::openat(dir_.get(), staged_.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
        if (!staged) {
            return false;
        }
        strip_attributes(staged.get());
        if (!carry_attributes(other.get(), info, staged.get()) || ::fsync(staged.get()) != 0) {
            return false;
        }
    }
    out_ = std::move(other);
    info_ = info;
    kind_ = kind::replace;
    return true;
}

output_status output_file::sync_directory() {
    if (!dir_ || !dir_syncable_ || ::fsync(dir_.get()) == 0 || errno == EINVAL) {
        return output_status::done;
    }
    return output_status::unsynced;
}

bool output_file::same_directory(const output_file& other) const {
    struct stat mine {};
    struct stat theirs {};
    return dir_ && other.dir_ && ::fstat(dir_.get(), &mine) == 0 && ::fstat(other.dir_.get(), &theirs) == 0 &&
           same_file(mine, theirs);
}

bool output_file::same_output(const output_file& other) const {
    if (kind_ == kind::create || other.kind_ == kind::create) {
        return kind_ == other.kind_ && name_ == other.name_ && same_directory(other);
    }
    return kind_ != kind::none && kind_ != kind::descriptor && other.kind_ != kind::none &&
           other.kind_ != kind::descriptor && same_file(info_, other.info_);
}

} // namespace detail
} // namespace QORV
