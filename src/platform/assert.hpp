// MORVIK_ASSERT(condition, "what must hold"): checks of the core's own
// invariants. Live in debug builds and whenever MORVIK_ASSERTIONS is defined
// (the CI and sanitizer builds); compiled out of plain release builds, where
// the hot loops cannot afford them. A failure throws InternalError, which the
// binding raises as the internal-failure exception: never use it for input.
#pragma once

#include "platform/error.hpp"

#if !defined(NDEBUG) && !defined(MORVIK_ASSERTIONS)
#define MORVIK_ASSERTIONS 1
#endif

namespace morvik::detail {
[[noreturn]] void assertion_failed(const char* condition, const char* what, const char* file, int line);
}  // namespace morvik::detail

#if defined(MORVIK_ASSERTIONS)
#define MORVIK_ASSERT(condition, what)                                                          \
    do {                                                                                        \
        if (!(condition)) ::morvik::detail::assertion_failed(#condition, what, __FILE__, __LINE__); \
    } while (false)
#else
#define MORVIK_ASSERT(condition, what) \
    do {                               \
        (void)sizeof(!(condition));    \
    } while (false)
#endif
