// The checks of the native tests: CHECK(condition) records a failure with
// its place and carries on; a test's main returns failures() so that ctest
// sees any of them.
#pragma once

#include <cstdio>

namespace morvik::test {

inline int& failure_count() {
    static int count = 0;
    return count;
}

inline int failures() {
    if (failure_count() != 0) std::fprintf(stderr, "%d check(s) failed\n", failure_count());
    return failure_count() == 0 ? 0 : 1;
}

}  // namespace morvik::test

#define CHECK(condition)                                                              \
    do {                                                                              \
        if (!(condition)) {                                                           \
            std::fprintf(stderr, "%s:%d: CHECK(%s) failed\n", __FILE__, __LINE__, #condition); \
            ++::morvik::test::failure_count();                                        \
        }                                                                             \
    } while (false)
