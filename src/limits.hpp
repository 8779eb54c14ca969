// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_SRC_LIMITS_HPP
#define QORVMUSTACHE_SRC_LIMITS_HPP

// The bounds on input that keep memory, stack and log output in proportion
// to it, in one place: the front end and the qorvmustache program apply
// them, and the program's messages are built from them.

#include <algorithm>
#include <climits>
#include <cstddef>

#include "qorvmustache/impl/stack_room.hpp"

namespace QORV {
namespace detail {

// The most that one template, partial or data file (one whose size reads as
// 0, such as a file in /proc, included) or one data stream is read to;
// beyond it the read fails with EFBIG ("File too large").
constexpr std::size_t max_file_bytes = std::size_t{64} << 20;

// What the partial files read during one render and the trees parsed from
// them may hold in all; a file beyond it is read again at its next use, a
// text parsed again, instead of being kept.
constexpr std::size_t partial_cache_bytes = std::size_t{4} << 20;

// The longest partial name that is registered: a longer one can name no file
// (open(2) fails with ENAMETOOLONG from PATH_MAX bytes on, the terminating
// NUL included), and leaving it out keeps the names that runs of "{{>"
// without "}}" make from taking the square of the text.
constexpr std::size_t max_partial_name_bytes = PATH_MAX - 1;

// The bytes of a name or path that a log line shows; a longer one is cut
// there and followed by log_cut_mark.
constexpr std::size_t log_name_bytes = 256;
constexpr const char* log_cut_mark = "...";

// Deepest nesting of arrays and objects that data may have on a large stack:
// merging and converting recurse once per level (jsoncpp's own reader stops
// at 1000 by default; callers can build deeper values by hand). On a smaller
// stack it is less (see json_depth_limit).
constexpr std::size_t max_json_depth = 512;

// The most that the program reads from standard input, a data file that is
// a pipe or a regular file whose size reads as 0 (as in /proc), so that an
// endless stream ends in an error (EFBIG) instead of exhausting memory; a
// regular file with a size is read whole. The same as the limit of files.
constexpr std::size_t max_stream_bytes = max_file_bytes;

// Stack that one level of JSON nesting may take across reading (jsoncpp),
// merging, converting and destroying, with room to spare for unoptimised and
// sanitized builds; and the stack kept free below the deepest level.
constexpr std::size_t json_stack_per_level = 640;
constexpr std::size_t json_stack_reserve = std::size_t{48} << 10;

// Deepest nesting of arrays and objects that data may have on the calling
// thread's stack at this point: max_json_depth, or less where reading,
// merging, converting and destroying them would not fit what is left of it.
// `used` is stack that the caller will have used besides before it converts
// them.
inline std::size_t json_depth_limit(std::size_t used = 0) {
    const std::size_t room = Mustache::detail::stackRoom();
    const std::size_t needed = json_stack_reserve + used;
    if (room <= needed) {
        return 0;
    }
    return std::min(max_json_depth, (room - needed) / json_stack_per_level);
}

} // namespace detail
} // namespace QORV

#endif
