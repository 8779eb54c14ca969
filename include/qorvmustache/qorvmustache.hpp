// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_QORVMUSTACHE_HPP
#define QORVMUSTACHE_QORVMUSTACHE_HPP

#include <json/json.h>

#include <ostream>
#include <string>
#include <vector>

#include "qorvmustache/export.hpp"

namespace QORV {

/// Renders the Mustache template file `templatePath` into `out`.
///
/// The file is `templatePath` itself or, when that does not exist,
/// `templatePath` followed by ".mustache"; relative names (also those of
/// partials, {{>name}}) are taken relative to the current working directory.
/// The documents of `contexts` are merged in order, later members over
/// earlier ones, into one object that the template is rendered against; they
/// are not changed. Runs of two or more line breaks with only white space
/// between them are collapsed into one empty line.
///
/// Returns true when the whole text was rendered and inserted into `out` in
/// one piece. Returns false, after one syslog line and without writing to
/// `out`, when the template file is missing, not a regular file, cannot be
/// read, or does not parse, or when a partial's text does not parse. Returns
/// false, after one syslog line, when `out` is not good before the insertion
/// (it then receives nothing) or after it (it did not take the whole text).
QORV_EXPORT bool RenderMustacheToStream(const std::string& templatePath, std::vector<Json::Value>& contexts,
                                        std::ostream& out);

/// Renders the Mustache template file `templatePath` into the file
/// `outputPath`, as RenderMustacheToStream does.
///
/// Nothing under `outputPath` is created or changed before the render has
/// succeeded. An output that cannot be opened for writing fails first,
/// before the template is examined; the check creates and truncates nothing.
/// A path that holds a NUL byte fails there too ("Invalid argument").
///
/// The output is resolved once, by the system's open, so that its rules on
/// symbolic links hold (fs.protected_symlinks). The text goes into a new file
/// in the directory of the file that was opened (for a symbolic link, its
/// target's, so that the link stays a link), which is synced to disk and
/// renamed over that file; then the directory is synced. A crash, a full file
/// system or a concurrent reader therefore finds the old content or the new
/// one, never a mix. Just before the rename the name must still hold the
/// file that was opened; another regular file that a concurrent writer put
/// there is replaced in the same way, and anything else fails the call
/// ("Failed to flush", "Resource temporarily unavailable") with nothing
/// replaced. A new output gets mode 0666 less the umask. A replaced one keeps
/// its mode, its owner and group, its ACL and its extended attributes where
/// the process may set them: the set-user-ID and set-group-ID bits and a file
/// capability only where the owner is kept too, never an IMA or EVM
/// signature (they describe the old content). An attribute that the process
/// may not set or that the file system refuses (a security label without the
/// right to set it) is left off; where the ACL is left off, the owning
/// group gets its own entry of the ACL limited by the mask, never more than
/// before. A process killed during the call can leave the new file, named
/// `.NAME.` and 8 characters, behind.
///
/// Where a rename would lose what callers rely on, the file is written in
/// place and synced instead: an output with more than one hard link (every
/// name sees the new text), one that is not a regular file (a device or a
/// FIFO, opened without blocking: a FIFO without a reader fails at once),
/// one whose directory cannot be learned (no /proc), and one whose directory
/// takes no new file, or that cannot be renamed over (a mount point), while
/// the file itself is writable. Space for a longer text is reserved first
/// where the file system can, but a write that fails part of the way in
/// place can leave a part of the new text. An output that names a descriptor
/// of the process (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, or
/// a symbolic link to one) is written through that descriptor at its
/// offset, never truncated or replaced; one open for appending is appended
/// to. A text beyond the process's file size limit (RLIMIT_FSIZE) fails
/// before anything is written ("File too large"), so SIGXFSZ is not raised;
/// SIGPIPE is blocked while a pipe, FIFO or socket is written, so that a
/// reader that went away fails the call ("Broken pipe") instead of ending
/// the process, and the signal mask is restored afterwards.
///
/// Returns true when the text is in place. Returns false, after one syslog
/// line, when the output cannot be opened, when the render fails, or when
/// the text cannot be written, synced or renamed into place; except after a
/// failed write in place, the output then stays exactly as it was, and no
/// new file is left behind. When the rename has succeeded but syncing the
/// directory fails, the output holds the new text and the result is true,
/// after a "Failed to flush" line: the rename may then not survive a crash.
QORV_EXPORT bool RenderMustacheToFile(const std::string& templatePath, std::vector<Json::Value>& contexts,
                                      const std::string& outputPath);

/// Receives a log line of the library: `priority` is the syslog priority
/// (LOG_ERR), `line` the whole line as syslog would get it, for example
/// "qorvmustache:88 Failed to load header [No such file or directory]".
using LogHandler = void (*)(int priority, const char* line);

/// Sends every later log line of the library, from any thread, to `handler`
/// instead of syslog; nullptr restores syslog, the default. Returns the
/// handler installed before. The handler may be called from any thread that
/// renders, and must not call back into the library.
QORV_EXPORT LogHandler SetLogHandler(LogHandler handler) noexcept;

} // namespace QORV

#endif
