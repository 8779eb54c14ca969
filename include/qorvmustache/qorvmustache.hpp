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
///
/// The text goes into a new file in the output's directory (for a symbolic
/// link, its target's directory, so that the link stays a link), which is
/// synced to disk and renamed over the output; then the directory is synced.
/// A crash, a full file system or a concurrent reader therefore finds the
/// old content or the new one, never a mix. A new output gets mode 0666 less
/// the umask; a replaced one keeps its mode, and its owner and group where
/// the process may set them. A process killed during the call can leave the
/// new file, named `.NAME.` and 8 characters, behind.
///
/// Where a rename would lose what callers rely on, the file is written in
/// place and synced instead: an output with more than one hard link (every
/// name sees the new text), one that is not a regular file (a device or a
/// FIFO, opened without blocking: a FIFO without a reader fails at once), and
/// one whose directory takes no new file, or that cannot be renamed over (a
/// mount point), while the file itself is writable. Space for a longer text
/// is reserved first where the file system can, but a write that fails part
/// of the way in place can leave a part of the new text.
///
/// Returns true when the text is on disk. Returns false, after one syslog
/// line, when the output cannot be opened, when the render fails, or when
/// the text cannot be written, synced or renamed into place; except after a
/// failed write in place, the output then stays exactly as it was, and no
/// new file is left behind.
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
