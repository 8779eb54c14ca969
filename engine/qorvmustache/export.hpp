// SPDX-License-Identifier: MIT
#ifndef QORVMUSTACHE_EXPORT_HPP
#define QORVMUSTACHE_EXPORT_HPP

// Marks what libqorvmustache exports: the library is built with hidden
// visibility, so only declarations carrying this macro reach its symbol table.
#if defined(__GNUC__) || defined(__clang__)
#define QORV_EXPORT __attribute__((visibility("default")))
#else
#define QORV_EXPORT
#endif

// Marks functions off the hot paths (diagnostics): the compiler keeps them
// small and spends its inlining budget elsewhere.
#if defined(__GNUC__) || defined(__clang__)
#define QORV_COLD __attribute__((cold))
#else
#define QORV_COLD
#endif

#endif
