// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_SRC_LIMITS_HPP
#define QORVMUSTACHE_SRC_LIMITS_HPP

// The bounds on input, in one place: the front end and the qorvmustache
// program apply them, and the program's messages are built from them.

#include <cstddef>

namespace QORV {
namespace detail {

// Deepest nesting of arrays and objects that the data may have: merging and
// converting recurse once per level, and this keeps them well inside a 1 MiB
// stack (jsoncpp's own reader stops at 1000 by default; callers can build
// deeper values by hand).
constexpr std::size_t max_json_depth = 512;

// The most that the program reads from standard input or a data file that
// is a pipe, so that an endless stream ends in an error (EFBIG) instead of
// exhausting memory; a regular file is read whole.
constexpr std::size_t max_stream_bytes = std::size_t{64} << 20;

} // namespace detail
} // namespace QORV

#endif
