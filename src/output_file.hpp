// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_SRC_OUTPUT_FILE_HPP
#define QORVMUSTACHE_SRC_OUTPUT_FILE_HPP

// Writing a text into an output file so that a crash, a full disk or a
// concurrent reader finds the old content or the new one, never a mix: the
// output of RenderMustacheToFile, and of callers that decide whether to
// write after rendering, or that write several outputs together.

#include <sys/stat.h>

#include <string>

#include "unique_fd.hpp"

namespace QORV {
namespace detail {

// How a step of output_file ended; every value but `done` comes with errno.
enum class output_status {
    done,
    // The new file could not be created: logged as "Failed to open" (199).
    // The output is as it was.
    open_failed,
    // The text could not be written, synced or renamed into place: logged
    // as "Failed to flush" (209). The output is as it was, except after a
    // write in place that failed part of the way.
    write_failed,
    // commit() only: the output holds the new text, but syncing its
    // directory failed, so the rename may not survive a crash. Logged as
    // "Failed to flush" (209), and still a success.
    unsynced,
};

// One output, written in three steps:
//   probe(path)    resolves and opens the output before any text exists and
//                  fails where opening it for writing would; it creates and
//                  truncates nothing;
//   stage(text)    writes the text into a new file beside the output and
//                  syncs it, or, for an output that is written in place,
//                  checks the file size limit and reserves the space;
//   commit()       renames the new file over the output and syncs the
//                  directory, or writes in place.
// Destroying it before commit() removes the staged file and leaves the
// output as it was, so several outputs can all be staged first and then
// committed. commit(false) leaves the directory sync to the caller, who then
// calls sync_directory() once for each group of outputs that
// same_directory() finds in one directory. Each output holds at most two open
// descriptors from probe() to its end.
//
// The output is resolved once, by the kernel's open (so its rules on
// symbolic links hold). A regular file with one link is replaced by a new
// file in the directory where the kernel found it, learned from
// /proc/self/fd and checked by device and inode; the new file carries that
// file's mode, owner and group, extended attributes and ACL where the
// process may set them. Before the rename the name must still hold that
// file; when another file has taken its place (a concurrent writer), that
// file's attributes are taken instead, a few times at most, and a name that
// has become anything else fails with EAGAIN. A new name gets a new file in
// the directory that the kernel resolved, with symbolic links of the last
// component followed (a dangling link creates its target) under the same
// rule as the kernel's fs.protected_symlinks. A file with more than one
// link, a device, a FIFO, and a file whose directory cannot be learned are
// written in place. A name of a descriptor (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N, or a link to one) is written through a duplicate of that
// descriptor at its offset, never truncated.
class output_file {
public:
    output_file() = default;
    output_file(output_file&&) = default;
    output_file& operator=(output_file&&) = delete;
    ~output_file();

    // True when `path` can take a text. Otherwise false, with errno as
    // opening `path` for writing would have set it (EINVAL for a path that
    // holds a NUL byte).
    bool probe(const std::string& path);

    // Stages `text` (kept until commit(), which may write it in place).
    output_status stage(std::string text);

    // Puts the staged text in place; with `sync` false, the directory is not
    // synced (never unsynced then).
    output_status commit(bool sync = true);

    // Syncs the output's directory after commit(false): done or unsynced.
    output_status sync_directory();

    // True when both outputs are renamed within one directory, which
    // sync_directory() of either then syncs.
    bool same_directory(const output_file& other) const;

    // True when both outputs would put their text into one file: the same
    // existing file, or the same new name in one directory.
    bool same_output(const output_file& other) const;

private:
    enum class kind { none, replace, create, in_place, descriptor };

    bool probe_existing();
    bool probe_new_name(const std::string& path);
    bool probe_descriptor(int named);
    bool enter(int at, const std::string& path);
    output_status prepare_descriptor();
    output_status prepare_in_place();
    output_status write_in_place();
    output_status rename_into_place();
    bool retake();

    kind kind_ = kind::none;
    unique_fd out_;            // the output: opened, or the named descriptor's duplicate
    struct stat info_ {};      // what out_ was when probed
    unique_fd dir_;            // the directory of name_ (replace, create)
    bool dir_syncable_ = true; // false for a directory that may not be read
    std::string name_;         // the output's name in dir_
    std::string staged_;       // the staged file's name in dir_ until renamed
    std::string text_;         // the text to write in place
};

} // namespace detail
} // namespace QORV

#endif
