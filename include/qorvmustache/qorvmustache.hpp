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
/// read, or does not parse, or when a partial's text does not parse.
QORV_EXPORT bool RenderMustacheToStream(const std::string& templatePath, std::vector<Json::Value>& contexts,
                                        std::ostream& out);

/// Renders the Mustache template file `templatePath` into the file
/// `outputPath`, as RenderMustacheToStream does.
///
/// The output file is opened (and created when it is missing) before the
/// template is examined. Its content is replaced only when the render
/// succeeds; the file keeps its inode and permissions, and a symbolic link is
/// followed. Returns false, after one syslog line, when the output cannot be
/// opened, when the render fails (the file then stays as it was), or when the
/// text cannot be written or the file cannot be closed.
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
